// getSysParamGroups and getAllSysParam against a scripted store: the names handed out, the order,
// the paths asked for, and a listing that is handed out whole or not at all.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ArrayNewFailure.h"
#include "ScriptedBackend.h"
#include "SystemConfiguratorImpl.h"

namespace {

using vesk_test::ScriptedBackend;
using vesk_test::StoreCall;
using Veskcommon::ParamList;
using Veskcommon::StringSeq;
using Veskcommon::SystemConfiguratorImpl;

std::vector<std::string> namesOf(const StringSeq& sequence) {
  std::vector<std::string> names;
  for (CORBA::ULong i = 0; i < sequence.length(); ++i) names.emplace_back(sequence[i].in());
  return names;
}

std::vector<std::pair<std::string, std::string>> recordsOf(const ParamList& list) {
  std::vector<std::pair<std::string, std::string>> records;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    records.emplace_back(list[i].name.in(), list[i].value.in());
  }
  return records;
}

// The fixture keeps its own pointer to the installed store, so a test can script the next answer
// and look at the recorded calls.
class GroupListing : public ::testing::Test {
 protected:
  int listGroups(const char* group) {
    // out() releases the sequence held from an earlier call, so one test can list many times
    // through the same member.
    return configurator_.getSysParamGroups(group, groups_.out());
  }
  int listParams(const char* group) { return configurator_.getAllSysParam(group, params_.out()); }

  std::shared_ptr<ScriptedBackend> store_ = std::make_shared<ScriptedBackend>();
  vesk_test::ScopedBackend installed_{store_};
  SystemConfiguratorImpl configurator_;
  Veskcommon::StringSeq_var groups_;
  Veskcommon::ParamList_var params_;
};

// The final character goes first, whatever it is, and the name is what then follows the last
// slash. "/vesk/net/ip" becomes "/vesk/net/i" and gives "i"; "a/b" becomes "a/" and gives an empty
// name. In the last case the component left is "a", a NUL and "b", which ends at the NUL as "a".
TEST_F(GroupListing, SubGroupNameIsTheLastComponentWithTheFinalCharacterDropped) {
  struct Case {
    std::string entry;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/vesk/net/ip/", "ip"},
      {"/vesk/net/dns/", "dns"},
      {"/vesk/net/ip", "i"},
      {"ip/", "ip"},
      {"abc", "ab"},
      {"x", ""},
      {"/", ""},
      {"", ""},
      {"//", ""},
      {"/vesk/", "vesk"},
      {"a/b", ""},
      {"/vesk//", ""},
      {std::string("/vesk/a\0b/", 10), "a"},
  };
  std::list<std::string> entries;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    entries.push_back(c.entry);
    expected.push_back(c.name);
  }
  // All cases go into one listing, so the comparison also shows that empty names keep their place
  // instead of being skipped.
  store_->script(vesk_test::scriptListing(0, entries));
  ASSERT_EQ(listGroups("net"), 0);
  EXPECT_EQ(namesOf(groups_.in()), expected);
}

TEST_F(GroupListing, StoreOrderIsKeptWithDuplicates) {
  store_->script(vesk_test::scriptListing(0, {"/vesk/g/b/", "/vesk/g/a/", "/vesk/g/b/"}));
  ASSERT_EQ(listGroups("g"), 0);
  EXPECT_EQ(namesOf(groups_.in()), (std::vector<std::string>{"b", "a", "b"}));
  // Both "z" records must survive with their own values, 1 and 3; collecting them in a map keyed
  // by name would lose one and change the order.
  store_->script(vesk_test::scriptListing(0, {"z", "a", "z"}, {"1", "2", "3"}));
  ASSERT_EQ(listParams("g"), 0);
  EXPECT_EQ(recordsOf(params_.in()),
            (std::vector<std::pair<std::string, std::string>>{{"z", "1"}, {"a", "2"}, {"z", "3"}}));
}

TEST_F(GroupListing, GroupNamesAreNormalisedBeforeTheStoreIsAsked) {
  store_->script(vesk_test::scriptValue(0));
  for (const char* group : {"net", "/vesk/net/", "/net", "vesk/net"}) {
    ASSERT_EQ(listGroups(group), 0);
    ASSERT_EQ(listParams(group), 0);
  }
  for (const StoreCall& call : store_->calls()) EXPECT_EQ(call.path, "/vesk/net/");
  // Four spellings times two listings make eight: each listing asks the store exactly once.
  EXPECT_EQ(store_->calls().size(), 8u);
}

TEST_F(GroupListing, NullGroupGives5003AnEmptySequenceAndNoStoreCall) {
  // The script holds an entry, so an empty result can't have come from the store's answer.
  store_->script(vesk_test::scriptListing(0, {"/vesk/a/"}, {"v"}));
  EXPECT_EQ(listGroups(nullptr), 5003);
  ASSERT_NE(groups_.ptr(), nullptr);
  EXPECT_EQ(groups_->length(), 0u);
  EXPECT_EQ(listParams(nullptr), 5003);
  ASSERT_NE(params_.ptr(), nullptr);
  EXPECT_EQ(params_->length(), 0u);
  EXPECT_TRUE(store_->calls().empty());
}

TEST_F(GroupListing, StoreFailureGivesTheTranslatedCodeAndAnEmptySequence) {
  for (int code : {8, 1004, 2, 99}) {
    // The failing answer carries entries as well, to show that they are dropped and not handed out
    // beside an error code.
    store_->script(vesk_test::scriptListing(code, {"/vesk/a/", "/vesk/b/"}, {"1", "2"}));
    const int expected = configurator_.transformRetCode(code);
    EXPECT_EQ(listGroups("net"), expected);
    EXPECT_EQ(groups_->length(), 0u) << code;
    EXPECT_EQ(listParams("net"), expected);
    EXPECT_EQ(params_->length(), 0u) << code;
  }
}

TEST_F(GroupListing, EmptyGroupGivesAnEmptySequence) {
  store_->script(vesk_test::scriptValue(0));
  EXPECT_EQ(listGroups("net"), 0);
  EXPECT_EQ(groups_->length(), 0u);
  EXPECT_EQ(listParams("net"), 0);
  EXPECT_EQ(params_->length(), 0u);
}

// The names decide the length of the list. Three names with one value give three records, the last
// two with empty values; a third value for two names is left out.
TEST_F(GroupListing, ValuesArePairedWithNamesSurplusIgnoredMissingEmpty) {
  using Records = std::vector<std::pair<std::string, std::string>>;
  store_->script(vesk_test::scriptListing(0, {"port", "host"}, {"80", "a"}));
  ASSERT_EQ(listParams("net"), 0);
  EXPECT_EQ(recordsOf(params_.in()), (Records{{"port", "80"}, {"host", "a"}}));
  store_->script(vesk_test::scriptListing(0, {"port", "host"}, {"80", "a", "surplus"}));
  ASSERT_EQ(listParams("net"), 0);
  EXPECT_EQ(recordsOf(params_.in()), (Records{{"port", "80"}, {"host", "a"}}));
  store_->script(vesk_test::scriptListing(0, {"port", "host", "mode"}, {"80"}));
  ASSERT_EQ(listParams("net"), 0);
  EXPECT_EQ(recordsOf(params_.in()), (Records{{"port", "80"}, {"host", ""}, {"mode", ""}}));
}

TEST_F(GroupListing, NamesAndValuesEndAtTheirFirstNul) {
  store_->script(
      vesk_test::scriptListing(0, {std::string("na\0me", 5), ""}, {std::string("va\0lue", 6), ""}));
  ASSERT_EQ(listParams("net"), 0);
  EXPECT_EQ(recordsOf(params_.in()),
            (std::vector<std::pair<std::string, std::string>>{{"na", "va"}, {"", ""}}));
}

TEST_F(GroupListing, StoreExceptionPassesThroughAndTheCallerOwnsAnEmptySequence) {
  store_->script(vesk_test::scriptThrow());
  // Starts as null, so a pointer found after the throw was set by the call itself. No _var owns it
  // here, hence the delete below.
  StringSeq* groups = nullptr;
  EXPECT_THROW(configurator_.getSysParamGroups("net", groups), vesk_test::ScriptedStoreError);
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(groups->length(), 0u);
  delete groups;
  ParamList* params = nullptr;
  EXPECT_THROW(configurator_.getAllSysParam("net", params), vesk_test::ScriptedStoreError);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->length(), 0u);
  delete params;
}

// An allocation failure while copying leaves the caller a sequence of full length: the entries
// copied so far, then empty strings. Each allocation after the store's answer is made to fail in
// turn, until the listing completes.
TEST_F(GroupListing, AllocationFailureWhileCopyingLeavesAWholeReleasableSequence) {
  const std::vector<std::string> names = {"alpha", "beta", "gamma"};
  bool sawPartial = false;
  // The loop has no end condition of its own: it stops at the first k for which the listing
  // completes without a failure.
  for (long k = 0;; ++k) {
    auto script =
        vesk_test::scriptListing(0, {"/vesk/g/alpha/", "/vesk/g/beta/", "/vesk/g/gamma/"});
    script.before = [k] { vesk_test::failArrayNewAfter(k); };
    store_->script(script);
    StringSeq* groups = nullptr;
    bool threw = false;
    try {
      EXPECT_EQ(configurator_.getSysParamGroups("g", groups), 0);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Runs whether or not the call threw. In the last round the listing completes with the failure
    // still armed, and it must not strike the code that follows.
    vesk_test::disarmArrayNewFailure();
    ASSERT_NE(groups, nullptr);
    // Copied out so that the sequence is deleted before the assertions below, which may leave the
    // test early.
    const std::vector<std::string> got = namesOf(*groups);
    delete groups;
    if (!threw) {
      EXPECT_EQ(got, names);
      break;
    }
    if (got.empty()) continue;  // the failure hit the sequence's own buffer
    ASSERT_EQ(got.size(), names.size()) << "k=" << k;
    // Counts the leading names that arrived; the rest must be empty. A failure while "beta" is
    // copied leaves "alpha" and two empty strings, so copied is 1 and entries 1 and 2 are checked.
    std::size_t copied = 0;
    while (copied < got.size() && got[copied] == names[copied]) ++copied;
    for (std::size_t i = copied; i < got.size(); ++i) EXPECT_EQ(got[i], "") << "k=" << k;
    sawPartial = sawPartial || copied > 0;
    ASSERT_LT(k, 100) << "the listing never completed";
  }
  // Without this the test would also pass if no failure ever struck between two entries, which is
  // the case it is for.
  EXPECT_TRUE(sawPartial);
}

TEST_F(GroupListing, AllocationFailureWhileCopyingParamsLeavesAWholeReleasableList) {
  bool sawPartial = false;
  for (long k = 0;; ++k) {
    auto script = vesk_test::scriptListing(0, {"port", "host"}, {"80", "example"});
    script.before = [k] { vesk_test::failArrayNewAfter(k); };
    store_->script(script);
    ParamList* params = nullptr;
    bool threw = false;
    try {
      EXPECT_EQ(configurator_.getAllSysParam("g", params), 0);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    vesk_test::disarmArrayNewFailure();
    ASSERT_NE(params, nullptr);
    const auto got = recordsOf(*params);
    delete params;
    if (!threw) break;
    if (got.empty()) continue;
    ASSERT_EQ(got.size(), 2u);
    // The name "port" arriving shows that the failure came after the first copy and not before it.
    sawPartial = sawPartial || got[0].first == "port";
    // The value of the last record is expected to be copied last, so whichever allocation fails,
    // it must still be empty.
    EXPECT_TRUE(got[1].second.empty()) << "k=" << k;
    ASSERT_LT(k, 100) << "the listing never completed";
  }
  EXPECT_TRUE(sawPartial);
}

}  // namespace
