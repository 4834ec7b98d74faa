// The behaviour every settings backend shares: paths, codes, creation of groups, listings.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BackendFactories.h"
#include "Setting.h"
#include "SettingBackend.h"

namespace {

using VeskSetting::Precondition;
using VeskSetting::SettingBackend;
using Strings = std::list<std::string>;

// How long a call of another thread may wait for the store before the test takes it for stuck.
constexpr std::chrono::seconds kPatience{20};

// Runs work on a thread of its own and waits for it. Work held up beyond kPatience fails the test,
// and then release (what may be holding it up) runs; work still held up after that ends the test
// program, which cannot go on with a thread stuck in its store.
void runElsewhere(const char* what, const std::function<void()>& work,
                  const std::function<void()>& release = {}) {
  // std::thread::join() has no time limit, so the end of the work is signalled through a future,
  // which can be waited for with one.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing by reference is sound because this function does not return before the thread is
  // joined. An exception that escaped from `work` would end the program.
  std::thread thread([&] {
    work();
    done.set_value();
  });
  if (finished.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << what << ": held up for " << kPatience.count() << " s";
    if (release) release();
    // A second full wait, so a call that stays stuck costs up to 40 seconds before the program
    // ends.
    if (finished.wait_for(kPatience) != std::future_status::ready) {
      std::fprintf(stderr, "%s: still held up; the test program ends here\n", what);
      std::fflush(stderr);
      // Leaving normally would destroy a thread that is still joinable, which calls
      // std::terminate. _Exit also skips static destructors, which might wait on the same store,
      // and need not flush streams, hence the fflush above.
      std::_Exit(1);
    }
  }
  thread.join();
}

// Each entry of a history read as "POSITION.INDEX PATH".
std::vector<std::string> entriesOf(const std::vector<VeskSetting::HistoryEntry>& entries) {
  // Position, index and path as one string make two histories comparable with ==, and a mismatch
  // readable in the test output.
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    out.push_back(std::to_string(entry.position) + "." + std::to_string(entry.index) + " " +
                  entry.path);
  }
  return out;
}

// Runs each test once for each backend. The helpers return the code together with what was read,
// so that a single comparison checks both. Tests that expect a failure look at the code alone and
// leave open what the output holds.
class BackendContract : public ::testing::TestWithParam<vesk_test::BackendFactory> {
 protected:
  // Each test gets a fixture of its own and with it a new store. Tests reuse paths such as
  // /vesk/a/ and some expect an empty root, so a store carried over would break them.
  void SetUp() override { store_ = GetParam().make(); }

  // The reads and writes below go to the backend itself, outside any batch or snapshot; those
  // that take a batch or snapshot first go to it.
  VeskSetting::Status set(const std::string& path, const std::string& value) {
    return set(*store_, path, value);
  }
  std::pair<int, std::string> get(const std::string& path) { return get(*store_, path); }
  std::pair<int, Strings> groups(const std::string& path) { return groups(*store_, path); }
  std::pair<int, std::pair<Strings, Strings>> params(const std::string& path) {
    return params(*store_, path);
  }

  // Templates, because backend, batch and snapshot are used through the same method names. Being
  // static, they can also be called from a lambda that captures nothing.
  template <typename Writer>
  static VeskSetting::Status set(Writer& writer, const std::string& path,
                                 const std::string& value) {
    return writer.modParam(path, {{"value", value}});
  }
  template <typename Reader>
  static std::pair<int, std::string> get(Reader& reader, const std::string& path) {
    std::string value;
    const int code = reader.getParamValue(path, value).code();
    return {code, value};
  }
  template <typename Reader>
  static std::pair<int, Strings> groups(Reader& reader, const std::string& path) {
    Strings subGroups;
    const int code = reader.getGroupSubGroups(path, subGroups).code();
    return {code, subGroups};
  }
  template <typename Reader>
  static std::pair<int, std::pair<Strings, Strings>> params(Reader& reader,
                                                            const std::string& path) {
    Strings names, values;
    const int code = reader.getGroupParams(path, names, values).code();
    return {code, {names, values}};
  }

  // Whether the backend hands out batches at all.
  bool hasBatches() {
    std::unique_ptr<SettingBackend::Batch> batch;
    // The probe batch is destroyed uncommitted on return, so it holds nothing by the time the test
    // begins its own.
    return store_->beginBatch(batch) == 0;
  }

  std::shared_ptr<SettingBackend> store_;
};

TEST_P(BackendContract, FreshStoreHasAnEmptyRootAndNothingElse) {
  // The root exists without ever being written: an empty listing with code 0, while a group nobody
  // made answers kStoreNoSuchGroup.
  EXPECT_EQ(groups("/vesk/"), std::make_pair(0, Strings{}));
  EXPECT_EQ(params("/vesk/").first, 0);
  EXPECT_TRUE(params("/vesk/").second.first.empty());
  EXPECT_EQ(groups("/vesk/net/").first, VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(params("/vesk/net/").first, VeskSetting::kStoreNoSuchGroup);
}

TEST_P(BackendContract, WriteThenReadAndOverwrite) {
  ASSERT_EQ(set("/vesk/net/port", "443"), 0);
  EXPECT_EQ(get("/vesk/net/port"), std::make_pair(0, std::string("443")));
  ASSERT_EQ(set("/vesk/net/port", "80"), 0);
  EXPECT_EQ(get("/vesk/net/port"), std::make_pair(0, std::string("80")));
  // Writing an empty value is not a removal: the parameter still reads with code 0.
  ASSERT_EQ(set("/vesk/net/port", ""), 0);
  EXPECT_EQ(get("/vesk/net/port"), std::make_pair(0, std::string()));
}

TEST_P(BackendContract, MissingParameterAndMissingGroupHaveCodesOfTheirOwn) {
  ASSERT_EQ(set("/vesk/net/port", "443"), 0);
  EXPECT_EQ(get("/vesk/net/host").first, VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(get("/vesk/nett/port").first, VeskSetting::kStoreNoSuchGroup);
  // `port` is a parameter, which does not make a group of that name: /vesk/net/port/ is missing,
  // so the answer concerns the group and not `x`.
  EXPECT_EQ(get("/vesk/net/port/x").first, VeskSetting::kStoreNoSuchGroup);
}

TEST_P(BackendContract, WriteCreatesEveryMissingGroupAbove) {
  ASSERT_EQ(set("/vesk/a/b/c/leaf", "1"), 0);
  EXPECT_EQ(groups("/vesk/"), std::make_pair(0, Strings{"/vesk/a/"}));
  EXPECT_EQ(groups("/vesk/a/"), std::make_pair(0, Strings{"/vesk/a/b/"}));
  EXPECT_EQ(groups("/vesk/a/b/"), std::make_pair(0, Strings{"/vesk/a/b/c/"}));
  EXPECT_EQ(groups("/vesk/a/b/c/"), std::make_pair(0, Strings{}));
  EXPECT_EQ(params("/vesk/a/b/c/"),
            std::make_pair(0, std::make_pair(Strings{"leaf"}, Strings{"1"})));
  // The intermediate groups exist, and hold no parameters.
  EXPECT_EQ(params("/vesk/a/"), std::make_pair(0, std::make_pair(Strings{}, Strings{})));
  // The group /vesk/a/ was made on the way to the leaf, so the missing thing is the parameter. Had
  // it not been recorded, the code would be kStoreNoSuchGroup.
  EXPECT_EQ(get("/vesk/a/leaf").first, VeskSetting::kStoreNoSuchParam);
}

TEST_P(BackendContract, PathsThatAreNotOfTheRightKindAreRefused) {
  // A parameter path starts with exactly "/vesk/" and ends in a name. "/veskx/a" fails since the
  // slash is part of the prefix, "/Vesk/a" since case counts, and "/vesk/net/" since it names a
  // group.
  for (const char* path : {"", "/", "/vesk", "/vesk/", "/vesk/net/", "vesk/net/port", "/Vesk/a",
                           "/other/a", "/veskx/a"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(set(path, "x"), VeskSetting::kStoreBadPath);
    EXPECT_EQ(get(path).first, VeskSetting::kStoreBadPath);
  }
  // Group paths need their closing slash, so "/vesk/net" is refused as malformed and not reported
  // as missing.
  for (const char* path : {"", "/", "/vesk", "/vesk/net", "/other/", "vesk/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(groups(path).first, VeskSetting::kStoreBadPath);
    EXPECT_EQ(params(path).first, VeskSetting::kStoreBadPath);
  }
  // The refused writes must not have made groups on their way, /vesk/net/ for example.
  EXPECT_EQ(groups("/vesk/"), std::make_pair(0, Strings{}));
}

TEST_P(BackendContract, PathsAreOpaqueKeys) {
  // Nothing is normalised: ".." and "." are ordinary group names, and two slashes in a row enclose
  // a group with an empty name.
  ASSERT_EQ(set("/vesk/../etc/passwd", "a"), 0);
  ASSERT_EQ(set("/vesk//x", "b"), 0);
  ASSERT_EQ(set("/vesk/./y", "c"), 0);
  EXPECT_EQ(get("/vesk/../etc/passwd").second, "a");
  EXPECT_EQ(get("/vesk/etc/passwd").first, VeskSetting::kStoreNoSuchGroup);
  // The order is that of the names "", "." and "..". Sorting whole paths would put "/vesk/../"
  // first and "/vesk//" last, because '.' is a lower byte than '/'.
  EXPECT_EQ(groups("/vesk/"), std::make_pair(0, Strings{"/vesk//", "/vesk/./", "/vesk/../"}));
  EXPECT_EQ(params("/vesk//"), std::make_pair(0, std::make_pair(Strings{"x"}, Strings{"b"})));
  EXPECT_EQ(groups("/vesk/../"), std::make_pair(0, Strings{"/vesk/../etc/"}));
}

TEST_P(BackendContract, ListingsAreInAscendingByteOrderSideBySide) {
  const std::vector<std::string> names = {"b", "a", "B", "\xc3\xa9", "a b", "_", "%", "10", "9"};
  // Each name is used both for a parameter and for a group beside it, which must neither clash nor
  // turn up in each other's listing.
  for (const auto& name : names) {
    ASSERT_EQ(set("/vesk/g/" + name, "v:" + name), 0);
    ASSERT_EQ(set("/vesk/g/" + name + "/p", "x"), 0);
  }
  // "10" comes before "9" because bytes are compared, not numbers. The name starting with byte
  // 0xc3 comes last, which takes an unsigned comparison: as signed chars its bytes would be
  // negative and sort first.
  const Strings sorted = {"%", "10", "9", "B", "_", "a", "a b", "b", "\xc3\xa9"};
  Strings values, subGroups;
  for (const auto& name : sorted) {
    values.push_back("v:" + name);
    subGroups.push_back("/vesk/g/" + name + "/");
  }
  EXPECT_EQ(params("/vesk/g/"), std::make_pair(0, std::make_pair(sorted, values)));
  // Group order leaves out the closing slash: "a" stands before "a b", while "a/" would stand
  // after "a b/", a space being lower than '/'.
  EXPECT_EQ(groups("/vesk/g/"), std::make_pair(0, subGroups));
}

TEST_P(BackendContract, NamesAndValuesKeepEveryByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quote'", "it's \"quoted\""},
      {"drop", "x'); DROP TABLE params; --"},
      {"like%_", "100%_"},
      {"nul", std::string("a\0b", 3)},
      {std::string("n\0ul", 4), "named with a NUL"},
      {"bytes", "\x01\x7f\x80\xff"},
      {"unicode\xe2\x82\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"big", std::string(3 << 20, 'x')},
  };
  // Everything is written before anything is read, so that a name which overwrote another would be
  // noticed. The cases with a NUL give their length, since a std::string made from a bare literal
  // stops at the first NUL.
  for (const auto& [name, value] : cases) {
    ASSERT_EQ(set("/vesk/odd/" + name, value), 0) << name;
  }
  for (const auto& [name, value] : cases) {
    const auto [code, read] = get("/vesk/odd/" + name);
    EXPECT_EQ(code, 0) << name;
    // Compared inside EXPECT_TRUE so that a failure prints the name and not the value, which is 3
    // MiB in the last case.
    EXPECT_TRUE(read == value) << name;
  }
  const auto listed = params("/vesk/odd/");
  ASSERT_EQ(listed.first, 0);
  EXPECT_EQ(listed.second.first.size(), cases.size());
  EXPECT_EQ(listed.second.second.size(), cases.size());
}

TEST_P(BackendContract, OtherAttributesAreKeptApartFromTheValue) {
  // A parameter can exist without a value: it then reads as an empty string with code 0, not as
  // missing.
  ASSERT_EQ(store_->modParam("/vesk/a/p", {{"unit", "ms"}}), 0);
  EXPECT_EQ(get("/vesk/a/p"), std::make_pair(0, std::string()));
  ASSERT_EQ(store_->modParam("/vesk/a/p", {{"value", "5"}, {"unit", "s"}}), 0);
  EXPECT_EQ(get("/vesk/a/p"), std::make_pair(0, std::string("5")));
  // A write changes the attributes it names and keeps the others, so the value 5 survives a write
  // of the unit alone.
  ASSERT_EQ(store_->modParam("/vesk/a/p", {{"unit", "h"}}), 0);
  EXPECT_EQ(get("/vesk/a/p"), std::make_pair(0, std::string("5")));
  EXPECT_EQ(params("/vesk/a/"), std::make_pair(0, std::make_pair(Strings{"p"}, Strings{"5"})));
}

TEST_P(BackendContract, DeepPathsAreHandledUpToTheLimitsAndRefusedBeyond) {
  std::string path = "/vesk/";
  // Builds a group path exactly at the depth limit. With the 1024 groups the message below names,
  // it has 6 + 2 * 1024 = 2054 bytes, far from the limit of 8192, so the next refusal is about
  // depth alone.
  for (std::size_t i = 0; i < VeskSetting::kMaxPathDepth; ++i) path += "d/";
  ASSERT_EQ(set(path + "leaf", "deep"), 0);
  EXPECT_EQ(get(path + "leaf"), std::make_pair(0, std::string("deep")));
  EXPECT_EQ(groups("/vesk/d/d/"), std::make_pair(0, Strings{"/vesk/d/d/d/"}));

  const VeskSetting::Status tooDeep = set(path + "d/leaf", "deeper");
  EXPECT_EQ(tooDeep, VeskSetting::kStoreBadPath);
  EXPECT_NE(tooDeep.text().find("1024 groups below the root"), std::string::npos);
  // The refused write must not have made the group one level too deep before it gave up.
  EXPECT_EQ(groups(path), std::make_pair(0, Strings{}));
  // "/vesk/" takes 6 bytes, so the path comes to kMaxPathBytes exactly and is accepted. One more
  // "n" is over the limit.
  const std::string longest = "/vesk/" + std::string(VeskSetting::kMaxPathBytes - 6, 'n');
  EXPECT_EQ(set(longest, "1"), 0);
  const VeskSetting::Status tooLong = set(longest + "n", "1");
  EXPECT_EQ(tooLong, VeskSetting::kStoreBadPath);
  EXPECT_NE(tooLong.text().find("8192 bytes"), std::string::npos);
  // Reads take any path, and find nothing beyond the limits.
  EXPECT_EQ(get(path + "d/leaf").first, VeskSetting::kStoreNoSuchGroup);
}

TEST_P(BackendContract, GroupNamesThatLookLikeQueriesOrPatternsAreData) {
  const std::vector<std::string> names = {"it's",
                                          "'; DROP TABLE setting_group; --",
                                          "\" OR 1=1 --",
                                          "%",
                                          "_",
                                          std::string("a\0b", 3),
                                          "\xff\xfe",
                                          "\xe2\x82\xac"};
  // Each value is the group's own name, so a read that landed in the wrong group returns the wrong
  // text.
  for (const auto& name : names) ASSERT_EQ(set("/vesk/sql/" + name + "/p", name), 0);
  std::vector<std::string> sorted = names;
  // std::string compares its characters as unsigned bytes, which is the order listings promise:
  // "\xff\xfe" ends up last.
  std::sort(sorted.begin(), sorted.end());
  Strings expected;
  for (const auto& name : sorted) expected.push_back("/vesk/sql/" + name + "/");
  EXPECT_EQ(groups("/vesk/sql/"), std::make_pair(0, expected));
  for (const auto& name : names)
    EXPECT_EQ(get("/vesk/sql/" + name + "/p"), std::make_pair(0, name));
  // Pattern characters match only themselves, and a NUL does not end a name.
  EXPECT_EQ(get("/vesk/sql/x/p").first, VeskSetting::kStoreNoSuchGroup);
  // Read as a pattern, the stored "%" would match this name, and "%" or "_" the "x" above. Below,
  // "a" would be found if "a\0b" had been cut at its NUL.
  EXPECT_EQ(get("/vesk/sql/anything/p").first, VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(get("/vesk/sql/a/p").first, VeskSetting::kStoreNoSuchGroup);
}

TEST_P(BackendContract, ConcurrentCallsLoseNoWriteAndListingsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (set("/vesk/many/" + name, name) != 0) ++failures;
        // A thread has to see its own write at once, whatever the other seven are doing.
        if (get("/vesk/many/" + name) != std::make_pair(0, name)) ++failures;
        // Each listing is whole: sorted, and every value beside its own name.
        const auto [code, listing] = params("/vesk/many/");
        // Names equal values, so a value beside the wrong name, or a list cut short, makes the two
        // lists differ. Other threads add an unknown number of entries, hence the lower bound:
        // after round i, this thread's own i + 1 writes must be there.
        const bool whole = code == 0 && listing.first == listing.second &&
                           std::is_sorted(listing.first.begin(), listing.first.end()) &&
                           listing.first.size() >= static_cast<std::size_t>(i + 1);
        if (!whole) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const auto [code, listing] = params("/vesk/many/");
  EXPECT_EQ(code, 0);
  // 8 threads with 40 writes each leave 320 parameters. Fewer would mean that one write undid
  // another.
  EXPECT_EQ(listing.first.size(), static_cast<std::size_t>(kThreads * kWrites));
  EXPECT_EQ(listing.first, listing.second);
}

TEST_P(BackendContract, BatchesAreAllOrNothingWhereSupported) {
  std::unique_ptr<SettingBackend::Batch> batch;
  const int begun = store_->beginBatch(batch).code();
  // A backend may do without batches, but then it has to say kStoreFailed, leave the pointer empty
  // and go on taking plain writes.
  if (begun == VeskSetting::kStoreFailed) {
    EXPECT_FALSE(batch);
    EXPECT_EQ(set("/vesk/b/after", "1"), 0);
    GTEST_SKIP() << "this backend has no batches";
  }
  ASSERT_EQ(begun, 0);
  ASSERT_TRUE(batch);
  ASSERT_EQ(set(*batch, "/vesk/b/x/one", "1"), 0);
  ASSERT_EQ(set(*batch, "/vesk/b/two", "2"), 0);
  // The batch reads its own uncommitted step, while the thread below, outside the batch, does not
  // even find the group.
  EXPECT_EQ(get(*batch, "/vesk/b/x/one"), std::make_pair(0, std::string("1")));
  std::pair<int, std::string> elsewhere;
  std::thread([&] { elsewhere = get("/vesk/b/x/one"); }).join();
  EXPECT_EQ(elsewhere.first, VeskSetting::kStoreNoSuchGroup);
  // Destroying the batch without a commit discards it, including the groups its writes made: the
  // root is empty again.
  batch.reset();
  EXPECT_EQ(get("/vesk/b/x/one").first, VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(groups("/vesk/"), std::make_pair(0, Strings{}));

  ASSERT_EQ(store_->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/b/x/one", "1"), 0);
  ASSERT_EQ(set(*batch, "/vesk/b/two", "2"), 0);
  EXPECT_EQ(batch->commit(), 0);
  EXPECT_EQ(batch->commit(), VeskSetting::kStoreFailed);  // it has ended
  // Read while the batch object still exists, so it is the commit that publishes the steps and not
  // the end of the object.
  std::thread([&] { elsewhere = get("/vesk/b/x/one"); }).join();
  EXPECT_EQ(elsewhere, std::make_pair(0, std::string("1")));
  EXPECT_EQ(params("/vesk/b/"), std::make_pair(0, std::make_pair(Strings{"two"}, Strings{"2"})));
}

TEST_P(BackendContract, RemovingAParameterLeavesItsGroupAndNeighbours) {
  ASSERT_EQ(set("/vesk/net/port", "443"), 0);
  ASSERT_EQ(store_->modParam("/vesk/net/host", {{"value", "h"}, {"unit", "name"}}), 0);
  EXPECT_EQ(store_->delParam("/vesk/net/host"), 0);
  EXPECT_EQ(get("/vesk/net/host").first, VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(params("/vesk/net/"),
            std::make_pair(0, std::make_pair(Strings{"port"}, Strings{"443"})));
  // Removing twice is told apart from removing in a group that never existed: the first lacks the
  // parameter, the second the group.
  EXPECT_EQ(store_->delParam("/vesk/net/host"), VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(store_->delParam("/vesk/nett/host"), VeskSetting::kStoreNoSuchGroup);
  // Written again, it starts without the attributes it had.
  ASSERT_EQ(store_->modParam("/vesk/net/host", {{"unit", "ms"}}), 0);
  EXPECT_EQ(get("/vesk/net/host"), std::make_pair(0, std::string()));
  EXPECT_EQ(store_->delParam("/vesk/net/port"), 0);
  EXPECT_EQ(store_->delParam("/vesk/net/host"), 0);
  EXPECT_EQ(params("/vesk/net/"), std::make_pair(0, std::make_pair(Strings{}, Strings{})));
  // A group outlives its last parameter. It takes delGroup to remove it.
  EXPECT_EQ(groups("/vesk/"), std::make_pair(0, Strings{"/vesk/net/"}));
}

TEST_P(BackendContract, RemovingAGroupRemovesEverythingBelowItAndNothingElse) {
  // The neighbours are chosen to catch a loose match: "/vesk/netx/" starts with "/vesk/net",
  // "/vesk/ne/" is a prefix of it, and "/vesk/other/net/" has the same name elsewhere.
  for (const char* path : {"/vesk/net/port", "/vesk/net/tls/cert", "/vesk/net/tls/ca/root",
                           "/vesk/netx/p", "/vesk/ne/p", "/vesk/other/net/p"}) {
    ASSERT_EQ(set(path, path), 0) << path;
  }
  // Gives a parameter below the group a second attribute, so the removal has more than values to
  // clear.
  ASSERT_EQ(store_->modParam("/vesk/net/tls/cert", {{"unit", "file"}}), 0);
  EXPECT_EQ(store_->delGroup("/vesk/net/"), 0);
  EXPECT_EQ(groups("/vesk/"),
            std::make_pair(0, Strings{"/vesk/ne/", "/vesk/netx/", "/vesk/other/"}));
  for (const char* gone : {"/vesk/net/", "/vesk/net/tls/", "/vesk/net/tls/ca/"}) {
    EXPECT_EQ(groups(gone).first, VeskSetting::kStoreNoSuchGroup) << gone;
    EXPECT_EQ(params(gone).first, VeskSetting::kStoreNoSuchGroup) << gone;
  }
  EXPECT_EQ(get("/vesk/net/tls/cert").first, VeskSetting::kStoreNoSuchGroup);
  for (const char* kept : {"/vesk/netx/p", "/vesk/ne/p", "/vesk/other/net/p"}) {
    EXPECT_EQ(get(kept), std::make_pair(0, std::string(kept)));
  }
  EXPECT_EQ(store_->delGroup("/vesk/net/"), VeskSetting::kStoreNoSuchGroup);
  // A removed group can be made again, and holds only what is written anew.
  ASSERT_EQ(set("/vesk/net/tls/key", "k"), 0);
  EXPECT_EQ(groups("/vesk/net/"), std::make_pair(0, Strings{"/vesk/net/tls/"}));
  // `ca` must not come back with its parent: an empty list shows that the levels below were
  // removed too, not merely cut off from the top.
  EXPECT_EQ(groups("/vesk/net/tls/"), std::make_pair(0, Strings{}));
  EXPECT_EQ(params("/vesk/net/tls/"),
            std::make_pair(0, std::make_pair(Strings{"key"}, Strings{"k"})));
  EXPECT_EQ(params("/vesk/net/"), std::make_pair(0, std::make_pair(Strings{}, Strings{})));
}

TEST_P(BackendContract, RemovalTakesOnlyPathsOfItsKindAndNeverTheRoot) {
  ASSERT_EQ(set("/vesk/a/p", "1"), 0);
  // The root is a well-formed group path and exists, yet removing it is refused as a bad path.
  EXPECT_EQ(store_->delGroup("/vesk/"), VeskSetting::kStoreBadPath);
  for (const char* path : {"", "/vesk", "/vesk/a", "/other/", "vesk/a/"}) {
    EXPECT_EQ(store_->delGroup(path), VeskSetting::kStoreBadPath) << path;
  }
  for (const char* path : {"", "/vesk/", "/vesk/a/", "/other/p"}) {
    EXPECT_EQ(store_->delParam(path), VeskSetting::kStoreBadPath) << path;
  }
  // The refused removals, among them those for "/vesk/a" and "/vesk/a/", left the parameter alone.
  EXPECT_EQ(get("/vesk/a/p"), std::make_pair(0, std::string("1")));
}

TEST_P(BackendContract, ARemovalIsWholeForAListingBesideIt) {
  constexpr int kGroups = 10;
  constexpr std::size_t kParams = 40;
  const auto group = [](int g) { return "/vesk/whole/g" + std::to_string(g) + "/"; };
  for (int g = 0; g < kGroups; ++g) {
    for (std::size_t i = 0; i < kParams; ++i) {
      ASSERT_EQ(set(group(g) + "p" + std::to_string(i), "x"), 0);
    }
  }
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::thread lister([&] {
    // Lists the groups over and over until the last removal is done, so that listings fall before,
    // during and after removals.
    while (!done.load()) {
      for (int g = 0; g < kGroups; ++g) {
        const auto [code, listing] = params(group(g));
        // A listing finds either all 40 parameters or no group. Any count from 0 to 39 with code 0
        // means it saw a removal half done.
        const bool whole =
            code == 0 ? listing.first.size() == kParams : code == VeskSetting::kStoreNoSuchGroup;
        if (!whole) ++partial;
      }
      // Gives the remover its turn where threads run one at a time (valgrind).
      std::this_thread::yield();
    }
  });
  for (int g = 0; g < kGroups; ++g) EXPECT_EQ(store_->delGroup(group(g)), 0);
  done = true;
  lister.join();
  EXPECT_EQ(partial.load(), 0);
  // The parent group stays, now without subgroups.
  EXPECT_EQ(groups("/vesk/whole/"), std::make_pair(0, Strings{}));
}

TEST_P(BackendContract, RemovalsInABatchAreKeptOrDiscardedWithIt) {
  if (!hasBatches()) GTEST_SKIP() << "no batches";
  ASSERT_EQ(set("/vesk/b/keep", "1"), 0);
  ASSERT_EQ(set("/vesk/b/g/p", "2"), 0);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store_->beginBatch(batch), 0);
  EXPECT_EQ(batch->delParam("/vesk/b/keep"), 0);
  EXPECT_EQ(batch->delGroup("/vesk/b/g/"), 0);
  // `keep` was a parameter of a group that stays, hence this code. The batch's listing no longer
  // shows g, while another thread still reads the parameter in it.
  EXPECT_EQ(get(*batch, "/vesk/b/keep").first, VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(groups(*batch, "/vesk/b/"), std::make_pair(0, Strings{}));
  std::pair<int, std::string> elsewhere;
  std::thread([&] { elsewhere = get("/vesk/b/g/p"); }).join();
  EXPECT_EQ(elsewhere, std::make_pair(0, std::string("2")));
  // Dropping the batch brings both back, the group with its contents included.
  batch.reset();
  EXPECT_EQ(get("/vesk/b/keep"), std::make_pair(0, std::string("1")));
  EXPECT_EQ(get("/vesk/b/g/p"), std::make_pair(0, std::string("2")));

  ASSERT_EQ(store_->beginBatch(batch), 0);
  // The order matters: the group goes first and is made again by the write after it. After the
  // commit it holds q alone, so the removal of p was kept although the group exists.
  EXPECT_EQ(batch->delGroup("/vesk/b/g/"), 0);
  ASSERT_EQ(set(*batch, "/vesk/b/g/q", "3"), 0);  // made again inside the same batch
  EXPECT_EQ(batch->delParam("/vesk/b/keep"), 0);
  // The second removal is judged by the batch's own state, where the first has already taken
  // effect, and not by the store, where the parameter still exists.
  EXPECT_EQ(batch->delParam("/vesk/b/keep"), VeskSetting::kStoreNoSuchParam);
  ASSERT_EQ(batch->commit(), 0);
  EXPECT_EQ(params("/vesk/b/"), std::make_pair(0, std::make_pair(Strings{}, Strings{})));
  EXPECT_EQ(params("/vesk/b/g/"), std::make_pair(0, std::make_pair(Strings{"q"}, Strings{"3"})));
}

TEST_P(BackendContract, ABatchsListingsShowItsOwnStepsOverTheStore) {
  if (!hasBatches()) GTEST_SKIP() << "no batches";
  ASSERT_EQ(set("/vesk/l/a", "1"), 0);
  ASSERT_EQ(set("/vesk/l/c", "3"), 0);
  ASSERT_EQ(set("/vesk/l/g/x", "x"), 0);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store_->beginBatch(batch), 0);
  // The steps cover the ways a listing can change: b is new, c overwritten, a removed, h a new
  // group, and g removed and made again.
  ASSERT_EQ(set(*batch, "/vesk/l/b", "2"), 0);
  ASSERT_EQ(set(*batch, "/vesk/l/c", "33"), 0);
  ASSERT_EQ(batch->delParam("/vesk/l/a"), 0);
  ASSERT_EQ(set(*batch, "/vesk/l/h/y", "y"), 0);
  ASSERT_EQ(batch->delGroup("/vesk/l/g/"), 0);
  ASSERT_EQ(set(*batch, "/vesk/l/g/z", "z"), 0);  // the group made again, without what it held
  // The same expectations run against the batch and then the store, so a commit has to produce
  // exactly what the batch showed. The parameter is auto& because the two are different types.
  const auto check = [](auto& reader, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(params(reader, "/vesk/l/"),
              std::make_pair(0, std::make_pair(Strings{"b", "c"}, Strings{"2", "33"})));
    EXPECT_EQ(groups(reader, "/vesk/l/"), std::make_pair(0, Strings{"/vesk/l/g/", "/vesk/l/h/"}));
    EXPECT_EQ(params(reader, "/vesk/l/g/"),
              std::make_pair(0, std::make_pair(Strings{"z"}, Strings{"z"})));
    // The group exists again, so what is missing is its old parameter and not the group.
    EXPECT_EQ(get(reader, "/vesk/l/g/x").first, VeskSetting::kStoreNoSuchParam);
    EXPECT_EQ(get(reader, "/vesk/l/a").first, VeskSetting::kStoreNoSuchParam);
  };
  check(*batch, "inside the batch");
  ASSERT_EQ(batch->commit(), 0);
  check(*store_, "after its commit");
}

TEST_P(BackendContract, ASnapshotSeesOneStateWhileOthersWrite) {
  ASSERT_EQ(set("/vesk/s/a", "1"), 0);
  ASSERT_EQ(set("/vesk/s/g/b", "2"), 0);
  std::unique_ptr<SettingBackend::Snapshot> snapshot;
  ASSERT_EQ(store_->beginSnapshot(snapshot), 0);
  ASSERT_TRUE(snapshot);
  // A first read before the writer starts. The same read is repeated below once the writer is
  // running or done.
  EXPECT_EQ(get(*snapshot, "/vesk/s/a"), std::make_pair(0, std::string("1")));
  // Another thread writes, and sees its writes, while the snapshot holds.
  std::thread writer([&] {
    EXPECT_EQ(set("/vesk/s/a", "changed"), 0);
    EXPECT_EQ(set("/vesk/s/new/c", "3"), 0);
    EXPECT_EQ(store_->delGroup("/vesk/s/g/"), 0);
    EXPECT_EQ(get("/vesk/s/a"), std::make_pair(0, std::string("changed")));
  });
  // A plain read of a third thread sees the writes once they have been made.
  const auto readElsewhere = [&] {
    std::pair<int, std::string> read;
    std::thread([&] { read = get("/vesk/s/a"); }).join();
    return read;
  };
  // In memory, writers wait for the snapshot to end; elsewhere they go on beside it.
  const bool writersWait = GetParam().name == "Memory";
  // The join may stand here just where writers go on beside the snapshot. In memory the writer
  // waits for the snapshot to end, so joining before the reset would hang the test.
  if (!writersWait) {
    writer.join();
    EXPECT_EQ(readElsewhere(), std::make_pair(0, std::string("changed")));
  }
  // By now the store may hold "changed", a new group and no g. The snapshot has to show none of
  // the three.
  EXPECT_EQ(get(*snapshot, "/vesk/s/a"), std::make_pair(0, std::string("1")));
  EXPECT_EQ(get(*snapshot, "/vesk/s/new/c").first, VeskSetting::kStoreNoSuchGroup);
  EXPECT_EQ(groups(*snapshot, "/vesk/s/"), std::make_pair(0, Strings{"/vesk/s/g/"}));
  EXPECT_EQ(params(*snapshot, "/vesk/s/g/"),
            std::make_pair(0, std::make_pair(Strings{"b"}, Strings{"2"})));
  // Ends the snapshot, which lets a waiting writer go on. It has to come before the join below.
  snapshot.reset();
  if (writersWait) {
    writer.join();
    EXPECT_EQ(readElsewhere(), std::make_pair(0, std::string("changed")));
  }
  EXPECT_EQ(get("/vesk/s/a"), std::make_pair(0, std::string("changed")));
  EXPECT_EQ(groups("/vesk/s/"), std::make_pair(0, Strings{"/vesk/s/new/"}));
  EXPECT_EQ(set("/vesk/s/a", "after"), 0);
}

// However a batch ends without a commit (its steps answered, refused or lost to a condition), it
// leaves nothing, and it gives back what it held: writers and batches of another thread go on.
TEST_P(BackendContract, ABatchDestroyedWithoutItsCommitLeavesNothingAndHoldsUpNoOne) {
  if (!hasBatches()) GTEST_SKIP() << "no batches";
  ASSERT_EQ(set("/vesk/d/kept", "1"), 0);
  ASSERT_EQ(set("/vesk/d/g/p", "2"), 0);
  struct Case {
    const char* name;
    std::function<void(SettingBackend::Batch&)> steps;
  };
  const std::vector<Case> cases = {
      {"empty", [](SettingBackend::Batch&) {}},
      {"written",
       [](SettingBackend::Batch& batch) {
         EXPECT_EQ(set(batch, "/vesk/d/kept", "changed"), 0);
         EXPECT_EQ(set(batch, "/vesk/d/new/p", "3"), 0);
         EXPECT_EQ(batch.delGroup("/vesk/d/g/"), 0);
       }},
      {"a step refused",
       [](SettingBackend::Batch& batch) {
         // The step that is accepted comes before the one that is refused, so there is something
         // to leave behind if the batch were not undone.
         EXPECT_EQ(set(batch, "/vesk/d/kept", "changed"), 0);
         EXPECT_EQ(batch.delParam("/vesk/d/missing"), VeskSetting::kStoreNoSuchParam);
       }},
      {"lost to a condition",
       [](SettingBackend::Batch& batch) {
         // The stored value is "1", so the condition does not hold. A backend may say so at once,
         // accept it here and judge it later, or have no conditions at all, so three answers pass.
         const int named =
             batch.expect({Precondition::Kind::kValueIs, "/vesk/d/kept", "other", 0}).code();
         EXPECT_TRUE(named == VeskSetting::kStoreConflict || named == 0 ||
                     named == VeskSetting::kStoreFailed)
             << named;
         // The result is left unchecked, as a backend may refuse steps after a lost condition.
         // What counts is that the write does not reach the store.
         batch.modParam("/vesk/d/kept", {{"value", "changed"}});
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Lives in a block of its own so that the batch is gone before the other thread starts. No
      // release function is passed to runElsewhere below, since nothing is left to let go.
      std::unique_ptr<SettingBackend::Batch> batch;
      ASSERT_EQ(store_->beginBatch(batch), 0);
      c.steps(*batch);
    }
    // Differs in each round, so the reads of `plain` and `batched` below cannot be satisfied by
    // what the round before wrote.
    const std::string mark = std::to_string(++round);
    runElsewhere("another thread's write and batch", [&] {
      EXPECT_EQ(set("/vesk/d/plain", mark), 0);
      std::unique_ptr<SettingBackend::Batch> batch;
      ASSERT_EQ(store_->beginBatch(batch), 0);
      EXPECT_EQ(set(*batch, "/vesk/d/batched", mark), 0);
      EXPECT_EQ(batch->commit(), 0);
    });
    // `kept` and g keep their first values through all the rounds, since no case commits its
    // steps.
    EXPECT_EQ(get("/vesk/d/kept"), std::make_pair(0, std::string("1")));
    EXPECT_EQ(get("/vesk/d/g/p"), std::make_pair(0, std::string("2")));
    EXPECT_EQ(get("/vesk/d/new/p").first, VeskSetting::kStoreNoSuchGroup);
    EXPECT_EQ(get("/vesk/d/plain"), std::make_pair(0, mark));
    EXPECT_EQ(get("/vesk/d/batched"), std::make_pair(0, mark));
  }
}

// A batch that has committed, whether its commit took or lost to a condition, answers every call
// after with kStoreFailed and changes nothing; and its commit gave back what it held, though the
// handle lives on.
TEST_P(BackendContract, EveryCallOfABatchAfterItsCommitFailsAndChangesNothing) {
  if (!hasBatches()) GTEST_SKIP() << "no batches";
  ASSERT_EQ(set("/vesk/c/p", "before"), 0);
  ASSERT_EQ(set("/vesk/c/g/q", "1"), 0);
  VeskSetting::HistoryRetention retention;
  // Reading the retention doubles as the test for a history: where it fails, the check on the
  // retention further down is skipped.
  const bool keepsHistory = store_->historyRetention(retention) == 0;

  // The lost commit comes second, so the store holds the first one's write throughout.
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "a commit lost to a condition" : "a commit that took");
    std::unique_ptr<SettingBackend::Batch> batch;
    ASSERT_EQ(store_->beginBatch(batch), 0);
    if (lost) {
      // The condition wants /vesk/c/p absent, but it has existed since the start, so it is bound
      // to fail. A backend may name the conflict here or keep it for the commit, which has to
      // return kStoreConflict either way.
      const int named = batch->expect({Precondition::Kind::kAbsent, "/vesk/c/p", "", 0}).code();
      if (named == VeskSetting::kStoreFailed) continue;  // no conditional commits
      batch->modParam("/vesk/c/p", {{"value", "lost"}});
      ASSERT_EQ(batch->commit(), VeskSetting::kStoreConflict);
    } else {
      ASSERT_EQ(set(*batch, "/vesk/c/p", "committed"), 0);
      ASSERT_EQ(batch->commit(), 0);
    }
    // The batch is kept alive through all the calls: the point is how an ended batch answers, not
    // what its destruction does.
    SettingBackend::Batch& ended = *batch;
    // Differs from the stored retention in maxChanges, so that a setting which got through could
    // show when the retention is read back.
    VeskSetting::HistoryRetention other = retention;
    other.maxChanges = 7;
    std::string value;
    Strings names, values;
    std::vector<VeskSetting::HistoryEntry> entries;
    VeskSetting::HistoryBounds bounds;
    VeskSetting::HistoryRetention readRetention;
    const std::vector<std::pair<const char*, std::function<VeskSetting::Status()>>> calls = {
        {"commit", [&] { return ended.commit(); }},
        {"modParam", [&] { return set(ended, "/vesk/c/p", "after"); }},
        {"modParam of a new group", [&] { return set(ended, "/vesk/c/new/x", "after"); }},
        {"delParam", [&] { return ended.delParam("/vesk/c/p"); }},
        {"delGroup", [&] { return ended.delGroup("/vesk/c/g/"); }},
        {"expect",
         [&] {
           return ended.expect({Precondition::Kind::kAbsent, "/vesk/c/x", "", 0});
         }},
        {"setHistoryRetention", [&] { return ended.setHistoryRetention(other); }},
        {"getParamValue", [&] { return ended.getParamValue("/vesk/c/p", value); }},
        {"getGroupSubGroups", [&] { return ended.getGroupSubGroups("/vesk/c/", names); }},
        {"getGroupParams", [&] { return ended.getGroupParams("/vesk/c/", names, values); }},
        {"history", [&] { return ended.history(VeskSetting::HistoryQuery(), entries); }},
        {"historyBounds", [&] { return ended.historyBounds(bounds); }},
        {"historyRetention", [&] { return ended.historyRetention(readRetention); }},
    };
    // Reads have to fail like writes: an ended batch must not quietly answer from the store in its
    // place.
    for (const auto& [name, call] : calls) {
      EXPECT_EQ(call(), VeskSetting::kStoreFailed) << name;
    }
    // "committed" rules out both "after", from the ended batch, and "lost", from the refused
    // commit. In the listing below, a group `new` would betray a write that failed but still made
    // its group.
    EXPECT_EQ(get("/vesk/c/p"), std::make_pair(0, std::string("committed")));
    EXPECT_EQ(groups("/vesk/c/"), std::make_pair(0, Strings{"/vesk/c/g/"}));
    EXPECT_EQ(get("/vesk/c/g/q"), std::make_pair(0, std::string("1")));
    if (keepsHistory) {
      ASSERT_EQ(store_->historyRetention(readRetention), 0);
      EXPECT_EQ(readRetention.maxChanges, retention.maxChanges);
    }
    // Another thread writes while the ended batch still lives.
    runElsewhere(
        "another thread's write beside a committed batch",
        [&] { EXPECT_EQ(set("/vesk/c/elsewhere", "1"), 0); }, [&] { batch.reset(); });
  }
}

// The backend's own reads are outside any batch, on the batch's thread too: they see the store as
// it is, and only the batch's reads see its steps, until the commit.
TEST_P(BackendContract, APlainReadBesideABatchSeesTheStoreAndTheBatchsReadSeesItsSteps) {
  if (!hasBatches()) GTEST_SKIP() << "no batches";
  ASSERT_EQ(set("/vesk/r/a", "old"), 0);
  ASSERT_EQ(set("/vesk/r/g/b", "1"), 0);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store_->beginBatch(batch), 0);
  // One step of each kind: a value replaced, a group made and a group removed. Each is looked at
  // below from both sides.
  ASSERT_EQ(set(*batch, "/vesk/r/a", "new"), 0);
  ASSERT_EQ(set(*batch, "/vesk/r/n/c", "2"), 0);
  ASSERT_EQ(batch->delGroup("/vesk/r/g/"), 0);

  EXPECT_EQ(get("/vesk/r/a"), std::make_pair(0, std::string("old")));
  EXPECT_EQ(get("/vesk/r/n/c").first, VeskSetting::kStoreNoSuchGroup);
  // The plain listing still shows g and not n, and the batch's listing below the reverse, though
  // both are read on one thread.
  EXPECT_EQ(groups("/vesk/r/"), std::make_pair(0, Strings{"/vesk/r/g/"}));
  EXPECT_EQ(params("/vesk/r/g/"), std::make_pair(0, std::make_pair(Strings{"b"}, Strings{"1"})));

  EXPECT_EQ(get(*batch, "/vesk/r/a"), std::make_pair(0, std::string("new")));
  EXPECT_EQ(get(*batch, "/vesk/r/n/c"), std::make_pair(0, std::string("2")));
  EXPECT_EQ(groups(*batch, "/vesk/r/"), std::make_pair(0, Strings{"/vesk/r/n/"}));
  // For the batch the whole group is gone, so the code names the group and not the parameter.
  EXPECT_EQ(get(*batch, "/vesk/r/g/b").first, VeskSetting::kStoreNoSuchGroup);

  ASSERT_EQ(batch->commit(), 0);
  batch.reset();
  EXPECT_EQ(get("/vesk/r/a"), std::make_pair(0, std::string("new")));
  EXPECT_EQ(groups("/vesk/r/"), std::make_pair(0, Strings{"/vesk/r/n/"}));
}

// A snapshot's and a batch's history reads answer as the backend's own at their state, or
// kStoreFailed all three where the backend keeps no history. In memory a writer of another thread
// waits for the snapshot meanwhile, so the snapshot reads its history beside a waiting writer.
TEST_P(BackendContract, HistoryReadsOfASnapshotAndABatchAnswerAtTheirState) {
  ASSERT_EQ(set("/vesk/h/p", "1"), 0);
  // Overwriting counts as a change of its own, so a backend with a history has two entries for the
  // group, not one.
  ASSERT_EQ(set("/vesk/h/p", "2"), 0);
  VeskSetting::HistoryQuery query;
  query.groupPath = "/vesk/h/";
  std::vector<VeskSetting::HistoryEntry> recorded, read;
  VeskSetting::HistoryBounds bounds, readBounds;
  VeskSetting::HistoryRetention retention, readRetention;
  // Whether the backend keeps a history is taken from its own answer and not from its name. All
  // later expectations follow from it.
  const bool keepsHistory = store_->historyBounds(bounds) == 0;
  if (keepsHistory) {
    ASSERT_EQ(store_->history(query, recorded), 0);
    ASSERT_EQ(recorded.size(), 2u);
    ASSERT_EQ(store_->historyRetention(retention), 0);
  }

  std::unique_ptr<SettingBackend::Snapshot> snapshot;
  ASSERT_EQ(store_->beginSnapshot(snapshot), 0);
  // Where writers do not wait, no writer is started, and the history stays at two entries.
  const bool writersWait = GetParam().name == "Memory";
  std::thread writer;
  if (writersWait) {
    writer = std::thread([&] { EXPECT_EQ(set("/vesk/h/p", "3"), 0); });
    // Time for the writer to queue behind the snapshot, where a read that took the store's lock
    // again would wait for the writer, and so for itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!keepsHistory) {
    EXPECT_EQ(snapshot->history(query, read), VeskSetting::kStoreFailed);
    EXPECT_EQ(snapshot->historyBounds(readBounds), VeskSetting::kStoreFailed);
    EXPECT_EQ(snapshot->historyRetention(readRetention), VeskSetting::kStoreFailed);
  } else {
    ASSERT_EQ(snapshot->history(query, read), 0);
    // The waiting write of "3" must not appear: the snapshot answers with the two entries recorded
    // before it began.
    EXPECT_EQ(entriesOf(read), entriesOf(recorded));
    ASSERT_EQ(snapshot->historyBounds(readBounds), 0);
    EXPECT_EQ(readBounds.newest, bounds.newest);
    EXPECT_EQ(readBounds.oldest, bounds.oldest);
    ASSERT_EQ(snapshot->historyRetention(readRetention), 0);
    EXPECT_EQ(readRetention.maxChanges, retention.maxChanges);
    EXPECT_EQ(readRetention.maxValueBytes, retention.maxValueBytes);
  }
  // Must come before the join, as the writer waits for the snapshot. Where no writer was started,
  // the thread is not joinable and joining it would throw.
  snapshot.reset();
  if (writer.joinable()) writer.join();
  if (!keepsHistory || !hasBatches()) return;

  ASSERT_EQ(store_->historyBounds(bounds), 0);
  // Emptied first, so that the count below covers this read alone.
  recorded.clear();
  ASSERT_EQ(store_->history(query, recorded), 0);
  // The third entry is the "3" of the writer, which ran in memory and nowhere else.
  ASSERT_EQ(recorded.size(), writersWait ? 3u : 2u);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store_->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/h/p", "4"), 0);
  // What the batch has not committed may or may not be in its own reads; what was is.
  read.clear();
  ASSERT_EQ(batch->history(query, read), 0);
  ASSERT_GE(read.size(), recorded.size());
  // Cuts off whatever the batch's own write added at the end, so that just the committed entries
  // are compared. This relies on the older entries coming first.
  read.resize(recorded.size());
  EXPECT_EQ(entriesOf(read), entriesOf(recorded));
  ASSERT_EQ(batch->historyBounds(readBounds), 0);
  // Not an equality, since the uncommitted write may already count as the newest change in the
  // batch's view.
  EXPECT_GE(readBounds.newest, bounds.newest);
  ASSERT_EQ(batch->historyRetention(readRetention), 0);
  EXPECT_EQ(readRetention.maxChanges, retention.maxChanges);
}

// Each backend from contractBackends() runs the whole suite. Its name becomes part of the test
// name, so it has to be unique and made of characters GoogleTest allows. Two tests also compare it
// with "Memory" to decide whether writers wait for a snapshot.
INSTANTIATE_TEST_SUITE_P(Backends, BackendContract,
                         ::testing::ValuesIn(vesk_test::contractBackends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
