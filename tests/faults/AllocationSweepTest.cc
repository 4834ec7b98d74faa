// The allocation-failure sweep. Each operation runs once for every allocation it makes, with just
// that allocation failing: k = 1, 2, ... until a run completes without meeting its failure. A run
// ends with a result code or with std::bad_alloc, and either way the caller's out-parameter is null
// or a valid value to release: a string, or a sequence of the length it claims whose strings are
// all non-null. A completed run hands out the whole answer; one that threw holds the empty value
// or, for a listing, the entries copied so far followed by empty ones (the class's header). The
// count of live blocks is the same before and after each run, store included, so a leak fails the
// sweep in every build, not only under LeakSanitizer. A write or a removal that threw leaves the
// store as it was. Each sweep prints how many allocation points it went through.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CountdownAllocator.h"
#include "MemoryBackend.h"
#include "ScriptedBackend.h"
#include "SettingBackend.h"
#include "SystemConfiguratorImpl.h"

namespace {

using vesk_test::ScriptedBackend;
using Veskcommon::ParamList;
using Veskcommon::StringSeq;
using Veskcommon::SystemConfiguratorImpl;
using Backend = std::shared_ptr<VeskSetting::SettingBackend>;
using Names = std::vector<std::string>;
using Records = std::vector<std::pair<std::string, std::string>>;

constexpr long kMostPoints = 100000;  // a sweep that gets this far never completes

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Long enough that every copy of them lives on the heap.
const std::string kLongValue = repeated("value-", 60);
const std::string kLongerValue = repeated("another value-", 40);
const std::string kLongName = repeated("name", 50);
const std::string kLongGroup = repeated("group", 50);

// The parameters of the memory store: group path, name, value.
struct Entry {
  std::string group;
  std::string name;
  std::string value;
};

const std::vector<Entry>& storedEntries() {
  static const std::vector<Entry> entries = {
      {"/vesk/net/ip/", "address", "10.0.0.1"},
      {"/vesk/net/ip/", "description", kLongValue},
      {"/vesk/net/ip/", kLongName, "x"},
      {"/vesk/net/ip/", "empty", ""},
      {"/vesk/net/ip/alpha/", "p", "1"},
      {"/vesk/net/ip/gamma/", "p", "2"},
      {"/vesk/net/ip/" + kLongGroup + "/", "p", "3"},
      {"/vesk/log/", "level", "info"},
  };
  return entries;
}

// What the memory store lists for "net/ip", in its byte order.
const Records kStoredRecords = {
    {"address", "10.0.0.1"}, {"description", kLongValue}, {"empty", ""}, {kLongName, "x"}};
const Names kStoredGroups = {"alpha", "gamma", kLongGroup};

// What the scripted store answers for a listing, and what the caller must receive for it.
const std::list<std::string> kScriptedEntries = {"/vesk/net/ip/alpha/",
                                                 "/vesk/net/ip/" + kLongGroup + "/", "/vesk/g/"};
const Names kScriptedGroups = {"alpha", kLongGroup, "g"};
const std::list<std::string> kScriptedNames = {"address", "description", kLongName, "empty",
                                               "tail"};
const std::list<std::string> kScriptedValues = {"10.0.0.1", kLongValue, "x", ""};
const Records kScriptedRecords = {{"address", "10.0.0.1"},
                                  {"description", kLongValue},
                                  {kLongName, "x"},
                                  {"empty", ""},
                                  {"tail", ""}};

Backend memoryStore() {
  auto store = std::make_shared<VeskSetting::MemoryBackend>();
  for (const Entry& entry : storedEntries()) {
    if (store->modParam(entry.group + entry.name, {{"value", entry.value}}) != 0) {
      ADD_FAILURE() << "could not store " << entry.group << entry.name;
    }
  }
  return store;
}

Backend scriptedStore(ScriptedBackend::Script script) {
  auto store = std::make_shared<ScriptedBackend>();
  store->script(std::move(script));
  return store;
}

// Every parameter of a store, by path, read through the store's own listings.
std::map<std::string, std::string> contentsOf(VeskSetting::SettingBackend& store,
                                              const std::string& group = "/vesk/") {
  std::map<std::string, std::string> contents;
  std::list<std::string> names, values, subGroups;
  if (store.getGroupParams(group, names, values) != 0) return contents;
  auto value = values.begin();
  for (const std::string& name : names) contents[group + name] = *value++;
  contents[group] = "(group)";
  store.getGroupSubGroups(group, subGroups);
  for (const std::string& subGroup : subGroups) contents.merge(contentsOf(store, subGroup));
  return contents;
}

// A listing cut short by std::bad_alloc is empty, or has its full length with a prefix of the
// answer followed by empty strings.
::testing::AssertionResult cutShort(const Names& got, const Names& full) {
  if (got.empty()) return ::testing::AssertionSuccess();
  if (got.size() != full.size()) {
    return ::testing::AssertionFailure() << got.size() << " entries of " << full.size();
  }
  std::size_t copied = 0;
  while (copied < got.size() && got[copied] == full[copied]) ++copied;
  for (std::size_t i = copied; i < got.size(); ++i) {
    if (!got[i].empty()) {
      return ::testing::AssertionFailure() << "entry " << i << " is \"" << got[i] << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

Names flatten(const Records& records) {
  Names strings;
  for (const auto& [name, value] : records) {
    strings.push_back(name);
    strings.push_back(value);
  }
  return strings;
}

struct Run {
  long allocation = 0;  // the allocation that was made to fail
  bool threw = false;   // std::bad_alloc came out of the call
  int code = -1;        // the result code, when the call completed
};

std::ostream& operator<<(std::ostream& out, const Run& run) {
  return out << "failing allocation " << run.allocation
             << (run.threw ? ", threw" : ", code " + std::to_string(run.code));
}

// One operation with its arguments, the caller's side of it, and what an undisturbed call gives.
class Probe {
 public:
  virtual ~Probe() = default;
  // Calls the operation; the out-parameter stays with the probe.
  virtual int call(SystemConfiguratorImpl& configurator) = 0;
  // Checks what the caller holds after the run, and releases it.
  virtual void checkAndRelease(const Run& run) = 0;
};

class ReadProbe : public Probe {
 public:
  ReadProbe(std::string group, std::string name, int code, std::string value)
      : group_(std::move(group)), name_(std::move(name)), code_(code), value_(std::move(value)) {}
  ~ReadProbe() override { CORBA::string_free(previous_); }

  int call(SystemConfiguratorImpl& configurator) override {
    held_ = previous_;
    return configurator.getSysParam(group_.c_str(), name_.c_str(), held_);
  }

  void checkAndRelease(const Run& run) override {
    EXPECT_NE(held_, previous_) << run << ": the out-parameter still points at the old value";
    if (run.threw) {
      if (held_ != nullptr) {
        EXPECT_STREQ(held_, "") << run;
      }
    } else {
      EXPECT_EQ(run.code, code_) << run;
      EXPECT_NE(held_, nullptr) << run;
      if (held_ != nullptr) {
        EXPECT_EQ(std::string(held_), code_ == 0 ? value_ : "") << run;
      }
    }
    if (held_ != previous_) CORBA::string_free(held_);
  }

 private:
  std::string group_, name_;
  int code_;
  std::string value_;
  char* previous_ = CORBA::string_dup("the caller's old value");
  char* held_ = nullptr;
};

// What a caller reads out of a handed-out listing; every entry must be non-null.
Names entriesOf(const StringSeq& sequence, const Run& run) {
  EXPECT_LE(sequence.length(), sequence.maximum()) << run;
  Names names;
  for (CORBA::ULong i = 0; i < sequence.length(); ++i) {
    const char* name = sequence[i];
    EXPECT_NE(name, nullptr) << run << ": entry " << i;
    names.emplace_back(name == nullptr ? "(null)" : name);
  }
  return names;
}

Records entriesOf(const ParamList& list, const Run& run) {
  EXPECT_LE(list.length(), list.maximum()) << run;
  Records records;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* name = list[i].name;
    const char* value = list[i].value;
    EXPECT_TRUE(name != nullptr && value != nullptr) << run << ": record " << i;
    records.emplace_back(name == nullptr ? "(null)" : name, value == nullptr ? "(null)" : value);
  }
  return records;
}

::testing::AssertionResult cutShort(const Records& got, const Records& full) {
  return cutShort(flatten(got), flatten(full));
}

// A listing call (kList) on group: the out-parameter starts at an old sequence that the call must
// replace, and ends null only when the call threw.
template <typename Sequence, typename Entries, auto kList>
class ListingProbe : public Probe {
 public:
  ListingProbe(std::string group, int code, Entries entries)
      : group_(std::move(group)), code_(code), entries_(std::move(entries)) {}
  ~ListingProbe() override { delete previous_; }

  int call(SystemConfiguratorImpl& configurator) override {
    held_ = previous_;
    return (configurator.*kList)(group_.c_str(), held_);
  }

  void checkAndRelease(const Run& run) override {
    EXPECT_NE(held_, previous_) << run << ": the out-parameter still points at the old sequence";
    if (held_ == previous_) return;
    if (!run.threw) {
      EXPECT_EQ(run.code, code_) << run;
    }
    if (held_ == nullptr) {
      EXPECT_TRUE(run.threw) << run << ": a completed call handed out null";
      return;
    }
    const Entries got = entriesOf(*held_, run);
    delete held_;
    const Entries expected = code_ == 0 ? entries_ : Entries{};
    if (run.threw) {
      EXPECT_TRUE(cutShort(got, expected)) << run;
    } else {
      EXPECT_EQ(got, expected) << run;
    }
  }

 private:
  std::string group_;
  int code_;
  Entries entries_;
  Sequence* previous_ = new Sequence;
  Sequence* held_ = nullptr;
};

using GroupsProbe = ListingProbe<StringSeq, Names, &SystemConfiguratorImpl::getSysParamGroups>;
using ParamsProbe = ListingProbe<ParamList, Records, &SystemConfiguratorImpl::getAllSysParam>;

// modifySysParam has no out-parameter: what the caller is left with is the store's state.
class WriteProbe : public Probe {
 public:
  WriteProbe(Backend store, std::string group, std::string name, std::string value, int code)
      : store_(std::move(store)),
        scripted_(dynamic_cast<ScriptedBackend*>(store_.get())),
        group_(std::move(group)),
        name_(std::move(name)),
        value_(std::move(value)),
        code_(code) {
    SystemConfiguratorImpl().transPath(group_.c_str(), name_.c_str(), path_);
    if (scripted_ == nullptr) before_ = contentsOf(*store_);
  }

  int call(SystemConfiguratorImpl& configurator) override {
    return configurator.modifySysParam(group_.c_str(), name_.c_str(), value_.c_str());
  }

  void checkAndRelease(const Run& run) override {
    if (!run.threw) {
      EXPECT_EQ(run.code, code_) << run;
    }
    if (scripted_ != nullptr) {
      // A completed call handed the store the whole value.
      const std::vector<vesk_test::StoreCall> calls = scripted_->calls();
      if (!run.threw) {
        ASSERT_EQ(calls.size(), 1u) << run;
        EXPECT_EQ(calls[0].attributes, (std::map<std::string, std::string>{{"value", value_}}))
            << run;
      }
      return;
    }
    const auto after = contentsOf(*store_);
    if (run.threw) {
      EXPECT_EQ(after, before_) << run << ": a write that ran out of memory changed the store";
    } else if (run.code == 0) {
      auto expected = before_;
      expected[path_] = value_;
      for (const std::string& group : groupsAbove(path_)) expected[group] = "(group)";
      EXPECT_EQ(after, expected) << run;
    } else {
      EXPECT_EQ(after, before_) << run << ": a refused write changed the store";
    }
  }

 private:
  // "/vesk/a/b/p" lies under "/vesk/a/b/", "/vesk/a/" and "/vesk/".
  static std::vector<std::string> groupsAbove(const std::string& path) {
    std::vector<std::string> groups;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      groups.push_back(path.substr(0, slash + 1));
    }
    return groups;
  }

  Backend store_;
  ScriptedBackend* scripted_;
  std::string group_, name_, value_;
  int code_;
  std::string path_;
  std::map<std::string, std::string> before_;
};

// A removal has no out-parameter either: it removes what it names and nothing else, or, when it
// ran out of memory or was refused, nothing at all.
class RemovalProbe : public Probe {
 public:
  enum class Kind { kParam, kGroup };

  RemovalProbe(Backend store, Kind kind, std::string path, int code)
      : store_(std::move(store)),
        kind_(kind),
        path_(std::move(path)),
        code_(code),
        before_(contentsOf(*store_)) {}

  int call(SystemConfiguratorImpl&) override {
    return kind_ == Kind::kParam ? store_->delParam(path_).code() : store_->delGroup(path_).code();
  }

  void checkAndRelease(const Run& run) override {
    if (!run.threw) {
      EXPECT_EQ(run.code, code_) << run;
    }
    auto expected = before_;
    if (!run.threw && run.code == 0) {
      // A parameter's path is its own entry; a group's is the prefix of everything below it.
      for (auto entry = expected.lower_bound(path_);
           entry != expected.end() && entry->first.compare(0, path_.size(), path_) == 0;) {
        entry = expected.erase(entry);
      }
    }
    EXPECT_EQ(contentsOf(*store_), expected)
        << run << (run.threw ? ": a removal that ran out of memory changed the store" : "");
  }

 private:
  Backend store_;
  Kind kind_;
  std::string path_;
  int code_;
  std::map<std::string, std::string> before_;
};

std::function<std::unique_ptr<Probe>(const Backend&)> removalProbe(RemovalProbe::Kind kind,
                                                                   std::string path, int code) {
  return
      [=](const Backend& store) { return std::make_unique<RemovalProbe>(store, kind, path, code); };
}

struct SweepCase {
  const char* name;  // operation, store and path, as a test name
  std::function<Backend()> store;
  std::function<std::unique_ptr<Probe>(const Backend&)> probe;
};

void PrintTo(const SweepCase& sweepCase, std::ostream* out) { *out << sweepCase.name; }

template <typename P, typename... Args>
std::function<std::unique_ptr<Probe>(const Backend&)> probe(Args... args) {
  return [=](const Backend&) { return std::make_unique<P>(args...); };
}

std::function<std::unique_ptr<Probe>(const Backend&)> writeProbe(std::string group,
                                                                 std::string name,
                                                                 std::string value, int code) {
  return [=](const Backend& store) {
    return std::make_unique<WriteProbe>(store, group, name, value, code);
  };
}

const std::vector<SweepCase>& sweepCases() {
  using vesk_test::scriptListing;
  using vesk_test::scriptValue;
  static const std::vector<SweepCase> cases = {
      {"getSysParam_Memory_Success", memoryStore,
       probe<ReadProbe>("net/ip", "description", 0, kLongValue)},
      {"getSysParam_Memory_NoSuchParam", memoryStore,
       probe<ReadProbe>("net/ip", "missing", 5017, "")},
      {"getSysParam_Memory_NoSuchGroup", memoryStore,
       probe<ReadProbe>("/vesk/net/none/", kLongName, 5003, "")},
      {"getSysParam_Scripted_Success", [] { return scriptedStore(scriptValue(0, kLongValue)); },
       probe<ReadProbe>("net/ip", kLongName, 0, kLongValue)},
      {"getSysParam_Scripted_StoreFailure",
       [] { return scriptedStore(scriptValue(1004, kLongValue)); },
       probe<ReadProbe>("net/ip", "address", 5003, "")},

      {"modifySysParam_Memory_Overwrite", memoryStore,
       writeProbe("net/ip", "description", kLongerValue, 0)},
      {"modifySysParam_Memory_NewGroups", memoryStore,
       writeProbe("net/ip/" + kLongGroup + "/deeper", kLongName, kLongValue, 0)},
      {"modifySysParam_Memory_BadPath", memoryStore,
       writeProbe("net/ip", kLongName + "/", kLongValue, 5007)},
      {"modifySysParam_Scripted_Success", [] { return scriptedStore(scriptValue(0)); },
       writeProbe("net/ip", kLongName, kLongValue, 0)},
      {"modifySysParam_Scripted_StoreFailure", [] { return scriptedStore(scriptValue(14)); },
       writeProbe("net/ip", "address", kLongValue, 5010)},

      {"delParam_Memory_Success", memoryStore,
       removalProbe(RemovalProbe::Kind::kParam, "/vesk/net/ip/" + kLongName, 0)},
      {"delParam_Memory_NoSuchParam", memoryStore,
       removalProbe(RemovalProbe::Kind::kParam, "/vesk/net/ip/" + kLongName + "x", 3)},
      {"delParam_Memory_NoSuchGroup", memoryStore,
       removalProbe(RemovalProbe::Kind::kParam, "/vesk/net/none/" + kLongName, 1004)},
      {"delGroup_Memory_Subtree", memoryStore,
       removalProbe(RemovalProbe::Kind::kGroup, "/vesk/net/", 0)},
      {"delGroup_Memory_LongName", memoryStore,
       removalProbe(RemovalProbe::Kind::kGroup, "/vesk/net/ip/" + kLongGroup + "/", 0)},
      {"delGroup_Memory_NoSuchGroup", memoryStore,
       removalProbe(RemovalProbe::Kind::kGroup, "/vesk/net/" + kLongGroup + "/", 1004)},

      {"getSysParamGroups_Memory_Success", memoryStore,
       probe<GroupsProbe>("net/ip", 0, kStoredGroups)},
      {"getSysParamGroups_Memory_NoSuchGroup", memoryStore,
       probe<GroupsProbe>("net/" + kLongGroup, 5003, Names{})},
      {"getSysParamGroups_Scripted_Success",
       [] { return scriptedStore(scriptListing(0, kScriptedEntries)); },
       probe<GroupsProbe>("net/ip", 0, kScriptedGroups)},
      {"getSysParamGroups_Scripted_StoreFailure",
       [] { return scriptedStore(scriptListing(8, kScriptedEntries)); },
       probe<GroupsProbe>("net/ip", 5007, Names{})},

      {"getAllSysParam_Memory_Success", memoryStore,
       probe<ParamsProbe>("/vesk/net/ip", 0, kStoredRecords)},
      {"getAllSysParam_Memory_NoSuchGroup", memoryStore,
       probe<ParamsProbe>("nothing", 5003, Records{})},
      {"getAllSysParam_Scripted_Success",
       [] { return scriptedStore(scriptListing(0, kScriptedNames, kScriptedValues)); },
       probe<ParamsProbe>("net/ip", 0, kScriptedRecords)},
      {"getAllSysParam_Scripted_StoreFailure",
       [] { return scriptedStore(scriptListing(1001, kScriptedNames, kScriptedValues)); },
       probe<ParamsProbe>("net/ip", 5024, Records{})},
  };
  return cases;
}

// Runs the case once with its k-th allocation failing (none for k = 0) and checks the caller's
// side. Returns whether the chosen allocation was reached; thrown counts the runs that threw.
bool runOnce(const SweepCase& sweepCase, long k, long& thrown) {
  SystemConfiguratorImpl configurator;
  const Backend store = sweepCase.store();
  vesk_test::ScopedBackend installed(store);
  std::unique_ptr<Probe> probe = sweepCase.probe(store);
  Run run;
  run.allocation = k;
  bool reached = false;
  try {
    vesk_test::FailNthAllocation failure(k);
    try {
      run.code = probe->call(configurator);
    } catch (const std::bad_alloc&) {
      run.threw = true;
    }
    reached = failure.happened();
  } catch (const std::exception& error) {
    ADD_FAILURE() << run << ": " << typeid(error).name() << " came out: " << error.what();
  }
  probe->checkAndRelease(run);
  if (run.threw) {
    ++thrown;
    EXPECT_TRUE(reached) << run << ": std::bad_alloc without a failed allocation";
  }
  return reached;
}

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryAllocationFailureLeavesTheCallerAValidValueAndLeaksNothing) {
  const SweepCase& sweepCase = GetParam();
  long thrown = 0;
  // An undisturbed run first: it checks the answer and makes every one-time allocation.
  ASSERT_FALSE(runOnce(sweepCase, 0, thrown));
  ASSERT_FALSE(HasFailure());
  long points = -1;
  for (long k = 1; k < kMostPoints && points < 0; ++k) {
    const long liveBefore = vesk_test::liveAllocations();
    const bool reached = runOnce(sweepCase, k, thrown);
    // A recorded failure holds memory of its own, so the count is compared only after a clean
    // run.
    if (HasFailure()) return;
    EXPECT_EQ(vesk_test::liveAllocations(), liveBefore)
        << "blocks leaked with allocation " << k << " failing";
    if (HasFailure()) return;
    if (!reached) points = k - 1;
  }
  ASSERT_GE(points, 0) << "the call never completed";
  // A call with allocation points lets std::bad_alloc out at some of them, so a sweep that found
  // points and injected nothing has not reached the allocator. A call may have no point at all: a
  // failed read works in the thread's kept strings and hands out the shared empty string.
  if (points > 0) {
    EXPECT_GT(thrown, 0) << "no failure was injected: is the global operator new replaced?";
  }
  std::printf("[  SWEEP   ] %-40s %4ld allocation points, %4ld let std::bad_alloc out\n",
              sweepCase.name, points, thrown);
  RecordProperty("allocation_points", static_cast<int>(points));
}

INSTANTIATE_TEST_SUITE_P(Operations, AllocationSweep, ::testing::ValuesIn(sweepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The countdown itself: the chosen request fails in both forms, and only that one.
TEST(CountdownAllocator, FailsExactlyTheChosenRequest) {
  {
    vesk_test::FailNthAllocation failure(2);
    auto* first = new int(1);
    EXPECT_THROW(static_cast<void>(new int(2)), std::bad_alloc);
    auto* third = new int(3);
    EXPECT_TRUE(failure.happened());
    EXPECT_EQ(failure.requests(), 3);
    delete first;
    delete third;
  }
  {
    vesk_test::FailNthAllocation failure(1);
    EXPECT_EQ(new (std::nothrow) char[8], nullptr);
  }
  {
    vesk_test::FailNthAllocation failure(1);
    EXPECT_EQ(CORBA::string_dup("not empty"), nullptr);
  }
  const long live = vesk_test::liveAllocations();
  char* text = CORBA::string_dup("counted");
  EXPECT_EQ(vesk_test::liveAllocations(), live + 1);
  CORBA::string_free(text);
  EXPECT_EQ(vesk_test::liveAllocations(), live);
}

}  // namespace
