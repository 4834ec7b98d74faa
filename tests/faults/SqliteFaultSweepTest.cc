// The fault sweep of the SQLite store, in the way SQLite tests itself. Each operation runs once for
// every fault point it passes: once with each allocation that SQLite makes in it failing, and once
// with each file call (read, write, sync, truncate) failing, either that call alone (transient) or
// that call and every later one (persistent). The sweep of an operation ends at the first run that
// completes without reaching its fault. Each run starts from the same file, and after it, with the
// faults off:
// - the open store still answers, and still takes a write;
// - it holds the state from before the operation or the state after it, never a part of it; a
//   reported success is all there; a call that met an allocation failure threw std::bad_alloc and
//   left the store as it was; the first call that met a file failure answered kStoreIoError;
// - the file, closed and reopened, holds the same, and SQLite's integrity check says "ok".
// A batch of writes and removals is run two ways: abandoned at its first failure, and carried on
// past it (the faults then stop) and committed, which must keep exactly the steps that answered 0,
// or nothing when the commit fails. Removal of a parameter and of a group with what lies below it
// is judged as a write is. Each sweep prints how many fault points it went through.
//
// The faults are installed beneath SQLite before it starts, so this program has a main() of its
// own.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RawDatabase.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "SqliteFaults.h"
#include "TempFolder.h"

namespace {

using VeskSetting::Setting;
using VeskSetting::SqliteBackend;
using Contents = std::map<std::string, std::string>;  // parameter path → value; group → kGroup
using Strings = std::list<std::string>;

const std::string kGroup = "(group)";
constexpr long kMostPoints = 20000;  // a sweep that gets this far never completes

// The store's whole tree, read through its listings; kStoreOk or the first failure.
int readContents(SqliteBackend& store, Contents& contents, const std::string& group = "/vesk/") {
  Strings names, values, subGroups;
  int code = store.getGroupParams(group, names, values).code();
  if (code == 0) code = store.getGroupSubGroups(group, subGroups).code();
  if (code != 0) return code;
  auto value = values.begin();
  for (const std::string& name : names) contents[group + name] = *value++;
  contents[group] = kGroup;
  for (const std::string& subGroup : subGroups) {
    code = readContents(store, contents, subGroup);
    if (code != 0) return code;
  }
  return 0;
}

// contents with path set to value, and every group above it present.
void apply(Contents& contents, const std::string& path, const std::string& value) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    contents[path.substr(0, slash + 1)] = kGroup;
  }
  contents[path] = value;
}

// How contents differ from base, one line per path.
std::string differences(const Contents& base, const Contents& contents) {
  std::ostringstream text;
  const auto shown = [](const std::string& value) {
    return value.size() > 24 ? "..." + value.substr(value.size() - 12) : value;
  };
  for (const auto& [path, value] : contents) {
    const auto found = base.find(path);
    if (found == base.end()) {
      text << "\n  + " << path << " = " << shown(value);
    } else if (found->second != value) {
      text << "\n  ~ " << path << " = " << shown(value);
    }
  }
  for (const auto& [path, value] : base) {
    if (contents.count(path) == 0) text << "\n  - " << path;
  }
  return text.str();
}

enum class Fault { kAllocation, kTransientIo, kPersistentIo };

const char* nameOf(Fault fault) {
  switch (fault) {
    case Fault::kAllocation:
      return "Allocation";
    case Fault::kTransientIo:
      return "TransientIo";
    case Fault::kPersistentIo:
      return "PersistentIo";
  }
  return "";
}

void PrintTo(Fault fault, std::ostream* out) { *out << nameOf(fault); }

// What one call of the operation answered.
struct Answer {
  int code = 0;
  bool threw = false;  // std::bad_alloc came out
  bool failed() const { return threw || code != 0; }
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return answer.threw ? out << "std::bad_alloc" : out << "code " << answer.code;
}

template <typename Call>
Answer answerOf(Call call) {
  Answer answer;
  try {
    answer.code = VeskSetting::Status(call()).code();
  } catch (const std::bad_alloc&) {
    answer.threw = true;
  }
  return answer;
}

// One run of an operation: the calls it made, and the states the store may hold after it.
class Attempt {
 public:
  Attempt(SqliteBackend& store, Contents before, Fault fault, std::function<void()> faultsOff)
      : store_(store),
        before_(std::move(before)),
        fault_(fault),
        faultsOff_(std::move(faultsOff)) {}

  SqliteBackend& store() { return store_; }
  const Contents& before() const { return before_; }

  // Makes a call and records its answer. The first failure of the run must be of the injected
  // fault's kind: std::bad_alloc for an allocation, kStoreIoError for a file call.
  template <typename Call>
  Answer call(const std::string& what, Call function) {
    const Answer answer = answerOf(function);
    log_ << "\n  " << what << ": " << answer;
    if (answer.failed()) {
      if (!anyFailure_) {
        const bool ofItsKind = fault_ == Fault::kAllocation
                                   ? answer.threw
                                   : !answer.threw && answer.code == VeskSetting::kStoreIoError;
        if (!ofItsKind) {
          ADD_FAILURE() << what << " answered " << answer << " to a fault of " << nameOf(fault_)
                        << ": " << Setting::lastError();
        }
      }
      anyFailure_ = true;
    }
    return answer;
  }

  void faultsOff() { faultsOff_(); }

  // The state the store may hold after the run; a run may allow more than one.
  void allow(Contents contents) { allowed_.push_back(std::move(contents)); }
  const std::vector<Contents>& allowed() const { return allowed_; }
  std::string log() const { return log_.str(); }
  // Whether any call of the run failed.
  bool anyFailure() const { return anyFailure_; }

 private:
  SqliteBackend& store_;
  const Contents before_;
  const Fault fault_;
  const std::function<void()> faultsOff_;
  std::vector<Contents> allowed_;
  std::ostringstream log_;
  bool anyFailure_ = false;
};

// Writes through a store or a batch.
template <typename Writer>
int set(Writer& store, const std::string& path, const std::string& value) {
  return store.modParam(path, {{"value", value}}).code();
}

// A single write: before when it failed, after when it answered 0; a write that threw must have
// left the store as it was.
void singleWrite(Attempt& run, const std::string& path, const std::string& value) {
  const Answer answer = run.call("set " + path, [&] { return set(run.store(), path, value); });
  Contents after = run.before();
  apply(after, path, value);
  if (!answer.failed()) {
    run.allow(after);
    return;
  }
  run.allow(run.before());
  if (!answer.threw) run.allow(after);
}

// A single removal, judged as a single write is; after it, path and everything below it are gone.
void singleRemoval(Attempt& run, const std::string& path,
                   VeskSetting::Status (SqliteBackend::*remove)(const std::string&)) {
  const Answer answer = run.call("remove " + path, [&] { return (run.store().*remove)(path); });
  Contents after;
  for (const auto& entry : run.before()) {
    if (entry.first.rfind(path, 0) != 0) after.insert(entry);
  }
  if (!answer.failed()) {
    run.allow(after);
    return;
  }
  run.allow(run.before());
  if (!answer.threw) run.allow(after);
}

const std::string kLongValue(300, 'v');

// One step of a batch: a write of value to path, or without a value the removal of path (a
// parameter, or a group when it ends in "/").
struct BatchStep {
  std::string path;
  std::optional<std::string> value;

  std::string what() const { return (value ? "set " : "remove ") + path; }
  int run(VeskSetting::SettingBackend::Batch& store) const {
    if (value) return set(store, path, *value);
    return path.back() == '/' ? store.delGroup(path).code() : store.delParam(path).code();
  }
  void apply(Contents& contents) const {
    if (value) return ::apply(contents, path, *value);
    for (auto it = contents.begin(); it != contents.end();) {
      it = it->first.rfind(path, 0) == 0 ? contents.erase(it) : std::next(it);
    }
  }
};

// The steps of a batch: overwrites, new parameters in a group that exists, new groups, long
// values over several pages, and removals of a parameter and of a group.
std::vector<BatchStep> batchSteps() {
  std::vector<BatchStep> steps = {
      {"/vesk/net/ip/address", "10.1.1.1"}, {"/vesk/net/ip/gateway", "10.1.1.254"},
      {"/vesk/net/ip/mask", std::nullopt},  {"/vesk/net/ip/alpha/p", "11"},
      {"/vesk/net/dns/", std::nullopt},
  };
  for (int i = 0; i < 4; ++i) {
    steps.push_back({"/vesk/batch/g" + std::to_string(i) + "/deep/p", std::to_string(i)});
  }
  for (int i = 0; i < 4; ++i) {
    steps.push_back({"/vesk/bulk/p" + std::to_string(10 + i * 7), kLongValue + "-new"});
  }
  return steps;
}

// A batch given up at its first failure: all of it when the commit answered 0, else nothing.
void batchAbortedAtFirstFailure(Attempt& run) {
  Contents after = run.before();
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  bool whole = !run.call("beginBatch", [&] { return run.store().beginBatch(batch); }).failed();
  for (const BatchStep& step : batchSteps()) {
    if (!whole) break;
    whole = !run.call(step.what(), [&] { return step.run(*batch); }).failed();
    if (!whole) batch.reset();
    step.apply(after);
  }
  if (whole) whole = !run.call("commit", [&] { return batch->commit(); }).failed();
  batch.reset();
  run.allow(whole ? after : run.before());
}

// A batch carried on past its first failure, the faults stopping there, then committed: exactly
// the steps that answered 0 when the commit did, else nothing.
void batchCarriedOnAndCommitted(Attempt& run) {
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  if (run.call("beginBatch", [&] { return run.store().beginBatch(batch); }).failed()) {
    run.allow(run.before());
    return;
  }
  Contents kept = run.before();
  for (const BatchStep& step : batchSteps()) {
    const Answer answer = run.call(step.what(), [&] { return step.run(*batch); });
    if (answer.failed()) {
      run.faultsOff();
    } else {
      step.apply(kept);
    }
  }
  const bool committed = !run.call("commit", [&] { return batch->commit(); }).failed();
  batch.reset();
  run.allow(committed ? kept : run.before());
}

// A listing answers the whole listing or fails, and changes nothing.
void listSubGroups(Attempt& run) {
  Strings subGroups;
  const Answer answer = run.call("getGroupSubGroups", [&] {
    return run.store().getGroupSubGroups("/vesk/net/ip/", subGroups);
  });
  if (!answer.failed()) {
    EXPECT_EQ(subGroups, (Strings{"/vesk/net/ip/alpha/", "/vesk/net/ip/gamma/"}));
  }
  run.allow(run.before());
}

void listParams(Attempt& run) {
  Strings names, values;
  const Answer answer = run.call(
      "getGroupParams", [&] { return run.store().getGroupParams("/vesk/bulk/", names, values); });
  if (!answer.failed()) {
    Strings expectedNames, expectedValues;
    for (const auto& [path, value] : run.before()) {
      if (path.rfind("/vesk/bulk/", 0) != 0 || value == kGroup) continue;
      expectedNames.push_back(path.substr(std::string("/vesk/bulk/").size()));
      expectedValues.push_back(value);
    }
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(values, expectedValues);
  }
  run.allow(run.before());
}

// Opening the file again for writing, which checks it, answers 0 or fails, and changes nothing.
void openAgain(Attempt& run) {
  std::shared_ptr<SqliteBackend> other;
  run.call("open", [&] { return SqliteBackend::open(run.store().path(), other); });
  other.reset();
  run.allow(run.before());
}

// The full check of a sound file answers 0 or fails, and changes nothing.
void checkFile(Attempt& run) {
  Strings problems;
  const Answer answer = run.call("check", [&] { return run.store().check(problems); });
  EXPECT_TRUE(answer.failed() || problems.empty());
  run.allow(run.before());
}

struct Operation {
  const char* name;
  void (*run)(Attempt& run);
};

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"Overwrite", [](Attempt& run) { singleWrite(run, "/vesk/net/ip/address", "10.9.9.9"); }},
      {"WriteCreatingGroups",
       [](Attempt& run) { singleWrite(run, "/vesk/new/a/b/c/p", kLongValue); }},
      {"BatchAbortedAtFirstFailure", batchAbortedAtFirstFailure},
      {"BatchCarriedOnAndCommitted", batchCarriedOnAndCommitted},
      {"RemoveParam",
       [](Attempt& run) { singleRemoval(run, "/vesk/net/ip/mask", &SqliteBackend::delParam); }},
      {"RemoveGroup",
       [](Attempt& run) { singleRemoval(run, "/vesk/net/", &SqliteBackend::delGroup); }},
      {"OpenAgain", openAgain},
      {"Check", checkFile},
      {"ListSubGroups", listSubGroups},
      {"ListParams", listParams},
  };
  return table;
}

// The file every run starts from, made once.
class SqliteFaultSweep : public ::testing::TestWithParam<std::tuple<Operation, Fault>> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new vesk_test::TempFolder();
    const std::string path = folder_->file("template.db");
    std::shared_ptr<SqliteBackend> store;
    ASSERT_EQ(SqliteBackend::open(path, store), 0) << Setting::lastError();
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    ASSERT_EQ(store->beginBatch(batch), 0);
    const std::pair<const char*, const char*> entries[] = {
        {"/vesk/net/ip/address", "10.0.0.1"},  {"/vesk/net/ip/mask", "255.255.255.0"},
        {"/vesk/net/ip/alpha/p", "1"},         {"/vesk/net/ip/gamma/p", "2"},
        {"/vesk/net/dns/server", "10.0.0.53"}, {"/vesk/log/level", "info"},
    };
    for (const auto& [path, value] : entries) ASSERT_EQ(set(*batch, path, value), 0);
    for (int i = 0; i < 40; ++i) {
      const std::string name = (i < 10 ? "p0" : "p") + std::to_string(i);
      ASSERT_EQ(set(*batch, "/vesk/bulk/" + name, kLongValue + std::to_string(i)), 0);
    }
    ASSERT_EQ(batch->commit(), 0);
    batch.reset();
    before_ = new Contents();
    ASSERT_EQ(readContents(*store, *before_), 0);
    store.reset();
    template_ = new std::string(vesk_test::readFile(path));
    ASSERT_FALSE(template_->empty());
  }

  static void TearDownTestSuite() {
    delete before_;
    delete template_;
    delete folder_;
    before_ = nullptr;
    template_ = nullptr;
    folder_ = nullptr;
  }

  // Runs the operation with the n-th fault point failing; answers whether it was reached.
  bool runWithFault(long n, Fault fault, int& failedRuns, std::set<std::string>& kinds);

  static vesk_test::TempFolder* folder_;
  static std::string* template_;
  static Contents* before_;  // what the file holds
};

vesk_test::TempFolder* SqliteFaultSweep::folder_ = nullptr;
std::string* SqliteFaultSweep::template_ = nullptr;
Contents* SqliteFaultSweep::before_ = nullptr;

bool SqliteFaultSweep::runWithFault(long n, Fault fault, int& failedRuns,
                                    std::set<std::string>& kinds) {
  const Operation& operation = std::get<0>(GetParam());
  const std::string path = folder_->file("store.db");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  vesk_test::writeFile(path, *template_);
  std::shared_ptr<SqliteBackend> store;
  EXPECT_EQ(SqliteBackend::open(path, store), 0) << Setting::lastError();
  if (!store) return false;
  // Read from the template rather than from the store, whose cache would then serve the operation
  // without a file call.
  const Contents& before = *before_;

  std::optional<vesk_test::FailNthSqliteAllocation> allocation;
  std::optional<vesk_test::FailNthFileCall> io;
  if (fault == Fault::kAllocation) {
    allocation.emplace(n);
  } else {
    io.emplace(n, fault == Fault::kPersistentIo ? vesk_test::IoFaultMode::kPersistent
                                                : vesk_test::IoFaultMode::kTransient);
  }
  const auto faultsOff = [&] {
    if (io) io->reset();
  };
  Attempt run(*store, before, fault, faultsOff);
  operation.run(run);
  const bool reached = allocation ? allocation->happened() : io->happened();
  if (io) {
    std::istringstream failed(io->failedKinds());
    for (std::string kind; failed >> kind;) kinds.insert(kind);
  }
  allocation.reset();
  io.reset();

  const std::string context =
      std::string(nameOf(fault)) + " fault at point " + std::to_string(n) + ", calls:" + run.log();
  SCOPED_TRACE(context);
  Contents now;
  EXPECT_EQ(readContents(*store, now), 0) << "the open store does not answer";
  bool allowed = false;
  for (const Contents& state : run.allowed()) allowed = allowed || state == now;
  EXPECT_TRUE(allowed) << "the store holds, against the state before:" << differences(before, now);
  EXPECT_EQ(set(*store, "/vesk/sweep/alive", "1"), 0) << Setting::lastError();
  apply(now, "/vesk/sweep/alive", "1");
  failedRuns += run.anyFailure() ? 1 : 0;

  store.reset();
  EXPECT_EQ(SqliteBackend::open(path, store), 0) << Setting::lastError();
  if (store) {
    Contents reopened;
    EXPECT_EQ(readContents(*store, reopened), 0) << Setting::lastError();
    EXPECT_TRUE(reopened == now) << "the reopened file holds, against the open store:"
                                 << differences(now, reopened);
    store.reset();
  }
  EXPECT_EQ(vesk_test::integrityOf(path), "ok");
  return reached;
}

// Every fault point by default; VESK_FAULT_SWEEP_STRIDE=K takes the first and every K-th after
// it, for a run under a tool that slows each point down many times (tests/run-valgrind.sh).
long sweepStride() {
  const char* given = std::getenv("VESK_FAULT_SWEEP_STRIDE");
  const long stride = given != nullptr ? std::strtol(given, nullptr, 10) : 1;
  return stride > 0 ? stride : 1;
}

TEST_P(SqliteFaultSweep, EveryFaultPointLeavesAWholeStateAndASoundFile) {
  const Fault fault = std::get<1>(GetParam());
  const long stride = sweepStride();
  int failedRuns = 0;
  std::set<std::string> kinds;
  long points = -1;  // with a stride above 1: at most this many
  for (long n = 1; n < kMostPoints && points < 0; n += stride) {
    const bool reached = runWithFault(n, fault, failedRuns, kinds);
    if (HasFailure()) return;
    if (!reached) points = n - 1;
  }
  ASSERT_GE(points, 0) << "the operation never completed";
  EXPECT_GT(points, 0) << "no fault was injected: were the faults installed before SQLite started?";
  std::string failedKinds;
  for (const std::string& kind : kinds) failedKinds += " " + kind;
  std::printf("[  SWEEP   ] %-28s %-13s %4ld fault points, %4d runs answered a failure%s%s\n",
              std::get<0>(GetParam()).name, nameOf(fault), points, failedRuns,
              kinds.empty() ? "" : "; failed calls:", failedKinds.c_str());
  RecordProperty("fault_points", static_cast<int>(points));
}

INSTANTIATE_TEST_SUITE_P(Operations, SqliteFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(operations()),
                                            ::testing::Values(Fault::kAllocation,
                                                              Fault::kTransientIo,
                                                              Fault::kPersistentIo)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  nameOf(std::get<1>(info.param));
                         });

}  // namespace

int main(int argc, char** argv) {
  // Before anything starts SQLite: its allocator can be replaced only then.
  if (!vesk_test::installSqliteFaults()) {
    std::fprintf(stderr, "cannot install the faults beneath SQLite: it had already started\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
