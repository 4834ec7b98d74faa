// The history every settings backend keeps: change sets at ordered positions with their author
// and time, batches as one change set, aborted batches absent, retention, big values by digest,
// and conditional commits. A backend that keeps no history yet answers kStoreFailed and is skipped.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BackendFactories.h"
#include "Setting.h"
#include "SettingBackend.h"

namespace {

using VeskSetting::HistoryEntry;
using VeskSetting::HistoryQuery;
using VeskSetting::Position;
using VeskSetting::Precondition;
using VeskSetting::RecordedValue;
using VeskSetting::Setting;
using VeskSetting::SettingBackend;
using Kind = HistoryEntry::Kind;

// Runs against one backend at a time: SetUp takes a store from the factory in the parameter, and
// the helpers write to it, read its history back and render the entries as short strings, so that
// a test compares a whole history with one list. Positions, indexes, times and authors are not in
// those strings, so tests that depend on them check them separately, mostly against
// Setting::lastCommitPosition() read right after a write.
class HistoryContract : public ::testing::TestWithParam<vesk_test::BackendFactory> {
 protected:
  void SetUp() override {
    store_ = GetParam().make();
    VeskSetting::HistoryBounds bounds;
    // GTEST_SKIP in SetUp keeps the test body from running. Another error code does not skip: the
    // test goes on and fails in its own checks.
    if (store_->historyBounds(bounds) == VeskSetting::kStoreFailed) {
      GTEST_SKIP() << "this backend keeps no history";
    }
  }

  int set(const std::string& path, const std::string& value) { return set(*store_, path, value); }
  // A write of the backend itself, or of one of its batches.
  template <typename Writer>
  static int set(Writer& writer, const std::string& path, const std::string& value) {
    // Returns the bare code, so callers can compare it with 0 or a kStore constant. The "value"
    // attribute written here is what getParamValue reads back in the tests.
    return writer.modParam(path, {{"value", value}}).code();
  }
  // Passes the group and leaves the rest of the query at its defaults, which gives the entries
  // oldest first. A failed query is reported by EXPECT, since ASSERT cannot be used in a function
  // that returns a value; the caller then gets whatever the vector holds.
  std::vector<HistoryEntry> all(const std::string& group = "/vesk/") {
    HistoryQuery query;
    query.groupPath = group;
    std::vector<HistoryEntry> out;
    EXPECT_EQ(store_->history(query, out), 0);
    return out;
  }
  // Gives each state a form of its own: "-" for absent, the bytes themselves for a whole value,
  // "#DIGEST:LENGTH" for a digest. A test value of "-" or one starting with "#" would blur these
  // forms, so test values must avoid them.
  static std::string text(const RecordedValue& value) {
    switch (value.state) {
      case RecordedValue::State::kAbsent:
        return "-";
      case RecordedValue::State::kWhole:
        return value.bytes;
      case RecordedValue::State::kDigest:
        return "#" + value.bytes + ":" + std::to_string(value.length);
    }
    // Reached only by a state outside the cases above. The switch has no default, so a compiler
    // can warn when a new state is left out.
    return "?";
  }
  // Each entry as "KIND PATH BEFORE AFTER".
  static std::vector<std::string> lines(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const HistoryEntry& entry : entries) {
      // Whatever is neither a set nor an unset is shown as "rm", the removal of a group; a new
      // kind would need a branch of its own here.
      const char* kind = entry.kind == Kind::kSet     ? "set"
                         : entry.kind == Kind::kUnset ? "unset"
                                                      : "rm";
      out.push_back(std::string(kind) + " " + entry.path + " " + text(entry.before) + " " +
                    text(entry.after));
    }
    return out;
  }
  // Entries of one change set share a position, so a result of one element means that they were
  // committed together.
  static std::set<Position> positionsOf(const std::vector<HistoryEntry>& entries) {
    std::set<Position> positions;
    for (const HistoryEntry& entry : entries) positions.insert(entry.position);
    return positions;
  }

  // GoogleTest builds a new fixture for each test, so SetUp asks the factory for a store each time
  // and no test sees the settings of the one before through this member.
  std::shared_ptr<SettingBackend> store_;
};

TEST_P(HistoryContract, EachChangeIsRecordedInOrderWithItsAuthorTimeAndValues) {
  const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The party acted for is set on Setting itself and not on the store, so it outlives the fixture;
  // it is cleared below to keep it out of later tests.
  Setting::actingFor("operator-7");
  std::vector<Position> committed;
  ASSERT_EQ(set("/vesk/net/port", "443"), 0);
  // Has to be read before the next write, which replaces it: even the write that changes nothing
  // resets it to kNoPosition, as checked below.
  committed.push_back(Setting::lastCommitPosition());
  ASSERT_EQ(set("/vesk/net/port", "444"), 0);
  committed.push_back(Setting::lastCommitPosition());
  ASSERT_EQ(set("/vesk/net/port", "444"), 0);  // changes nothing, records nothing
  EXPECT_EQ(Setting::lastCommitPosition(), VeskSetting::kNoPosition);
  ASSERT_EQ(store_->delParam("/vesk/net/port"), 0);
  committed.push_back(Setting::lastCommitPosition());
  Setting::actingFor("");
  const auto endMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();

  const std::vector<HistoryEntry> entries = all();
  EXPECT_EQ(lines(entries),
            (std::vector<std::string>{"set /vesk/net/port - 443", "set /vesk/net/port 443 444",
                                      "unset /vesk/net/port 444 -"}));
  // An ASSERT, because the loop indexes committed by the entry number and committed holds three
  // positions.
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].position, committed[i]);
    if (i > 0) {
      EXPECT_GT(entries[i].position, entries[i - 1].position);
    }
    // Each write outside a batch is a change set of its own, so its single entry has index 0.
    EXPECT_EQ(entries[i].index, 0u);
    // Both bounds are inclusive: a commit may fall in the same millisecond as the clock reading
    // before or after it.
    EXPECT_GE(entries[i].timeMs, startMs);
    EXPECT_LE(entries[i].timeMs, endMs);
    EXPECT_EQ(entries[i].author.uid, static_cast<std::int64_t>(getuid()));
    EXPECT_EQ(entries[i].author.pid, static_cast<std::int64_t>(getpid()));
    EXPECT_FALSE(entries[i].author.host.empty());
    EXPECT_FALSE(entries[i].author.program.empty());
    EXPECT_EQ(entries[i].author.actingFor, "operator-7");
  }
  VeskSetting::HistoryBounds bounds;
  ASSERT_EQ(store_->historyBounds(bounds), 0);
  EXPECT_EQ(bounds.newest, committed.back());
  // The oldest bound lies below the first entry kept, not on it: even with nothing trimmed it is
  // less than the position of the first commit.
  EXPECT_LT(bounds.oldest, committed.front());
}

TEST_P(HistoryContract, AGroupRemovalRecordsEachParameterItRemovedThenTheGroup) {
  ASSERT_EQ(set("/vesk/g/a", "1"), 0);
  ASSERT_EQ(set("/vesk/g/s/b", "2"), 0);
  ASSERT_EQ(set("/vesk/other", "3"), 0);
  ASSERT_EQ(store_->delGroup("/vesk/g/"), 0);
  const Position removal = Setting::lastCommitPosition();
  HistoryQuery query;
  // since is inclusive: starting at the removal's own position returns its three entries and
  // leaves out the three sets before it.
  query.since = removal;
  std::vector<HistoryEntry> entries;
  ASSERT_EQ(store_->history(query, entries), 0);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(positionsOf(entries), std::set<Position>{removal});
  const std::vector<std::string> recorded = lines(entries);
  // The first two entries are compared as a set because the order in which the parameters of a
  // group are removed is left open. What is fixed is that the group's own entry comes last, at
  // index 2.
  EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.begin() + 2),
            (std::set<std::string>{"unset /vesk/g/a 1 -", "unset /vesk/g/s/b 2 -"}));
  EXPECT_EQ(recorded[2], "rm /vesk/g/ - -");
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i].index, i);
  // The removal of a group above a queried group concerns it too.
  EXPECT_EQ(lines(all("/vesk/g/s/")),
            (std::vector<std::string>{"set /vesk/g/s/b - 2", "unset /vesk/g/s/b 2 -",
                                      "rm /vesk/g/ - -"}));
}

TEST_P(HistoryContract, ABatchIsOneChangeSetAndAnAbortedOrLostOneIsAbsent) {
  ASSERT_EQ(set("/vesk/a", "0"), 0);
  std::unique_ptr<SettingBackend::Batch> open;
  ASSERT_EQ(store_->beginBatch(open), 0);
  ASSERT_EQ(set(*open, "/vesk/a", "1"), 0);
  ASSERT_EQ(set(*open, "/vesk/b/c", "2"), 0);
  // Within a batch, later changes see earlier ones: this removal must record 1, the value set two
  // lines above, as the value before, and not the 0 that was committed earlier.
  ASSERT_EQ(open->delParam("/vesk/a"), 0);
  ASSERT_EQ(open->commit(), 0);
  const Position batch = Setting::lastCommitPosition();
  ASSERT_NE(batch, VeskSetting::kNoPosition);
  open.reset();

  ASSERT_EQ(store_->beginBatch(open), 0);
  ASSERT_EQ(set(*open, "/vesk/aborted", "x"), 0);
  // Dropping a batch without a commit aborts it, so /vesk/aborted must leave no entry.
  open.reset();
  ASSERT_EQ(store_->beginBatch(open), 0);
  ASSERT_EQ(set(*open, "/vesk/lost", "x"), 0);
  // The first batch created /vesk/b/c, so the condition fails as soon as it is named. The batch is
  // then lost: its commit answers the same conflict and the write made before the condition is
  // dropped too.
  ASSERT_EQ(open->expect({Precondition::Kind::kAbsent, "/vesk/b/c", "", 0}),
            VeskSetting::kStoreConflict);
  EXPECT_EQ(open->commit(), VeskSetting::kStoreConflict);
  open.reset();

  const std::vector<HistoryEntry> entries = all();
  EXPECT_EQ(lines(entries), (std::vector<std::string>{"set /vesk/a - 0", "set /vesk/a 0 1",
                                                      "set /vesk/b/c - 2", "unset /vesk/a 1 -"}));
  ASSERT_EQ(entries.size(), 4u);
  // Entry 0 is the plain write made before the batch, so the batch's entries 1 to 3 carry the
  // indexes 0 to 2.
  for (std::uint32_t i = 1; i < 4; ++i) {
    EXPECT_EQ(entries[i].position, batch);
    EXPECT_EQ(entries[i].index, i - 1);
  }
  std::string value;
  EXPECT_EQ(store_->getParamValue("/vesk/lost", value), VeskSetting::kStoreNoSuchParam);
  VeskSetting::HistoryBounds bounds;
  ASSERT_EQ(store_->historyBounds(bounds), 0);
  // Neither the aborted nor the lost batch moved the newest position.
  EXPECT_EQ(bounds.newest, batch);
}

TEST_P(HistoryContract, QueriesSelectByGroupPositionUserAndLimit) {
  // at[i] is the position of the i-th write below, so at[3] belongs to /vesk/x/sub/4 and at[1] to
  // /vesk/y/2.
  std::vector<Position> at;
  for (const char* path : {"/vesk/x/1", "/vesk/y/2", "/vesk/x/3", "/vesk/x/sub/4", "/vesk/y/5"}) {
    ASSERT_EQ(set(path, "v"), 0);
    at.push_back(Setting::lastCommitPosition());
  }
  struct Case {
    const char* name;
    HistoryQuery query;
    std::vector<std::string> paths;
  };
  HistoryQuery base;
  std::vector<Case> cases;
  // Builds a case from a fresh copy of the default query, so that no selector leaks from one case
  // to the next. The auto parameter takes any lambda, with captures or without.
  auto add = [&](const char* name, auto change, std::vector<std::string> paths) {
    HistoryQuery query = base;
    change(query);
    cases.push_back({name, query, std::move(paths)});
  };
  add("group", [](HistoryQuery& q) { q.groupPath = "/vesk/x/"; },
      {"/vesk/x/1", "/vesk/x/3", "/vesk/x/sub/4"});
  // "/vesk/x/s" begins the text of "/vesk/x/sub/4", but the closing slash makes the group match
  // whole path parts, so nothing is found.
  add("not a prefix of a name", [](HistoryQuery& q) { q.groupPath = "/vesk/x/s/"; }, {});
  // Both position bounds include the position they name: since at[3] still returns the fourth
  // write, and until at[1] still returns the second.
  add("since", [&](HistoryQuery& q) { q.since = at[3]; }, {"/vesk/x/sub/4", "/vesk/y/5"});
  add("until", [&](HistoryQuery& q) { q.until = at[1]; }, {"/vesk/x/1", "/vesk/y/2"});
  add("limit, oldest first", [](HistoryQuery& q) { q.limit = 2; }, {"/vesk/x/1", "/vesk/y/2"});
  add("limit, newest first",
      [](HistoryQuery& q) {
        q.limit = 2;
        q.newestFirst = true;
      },
      {"/vesk/y/5", "/vesk/x/sub/4"});
  // The limit counts entries that passed the group filter. The newest entry, /vesk/y/5, is outside
  // the group; were it counted, only /vesk/x/sub/4 would be left instead of two paths.
  add("group and limit, newest first",
      [](HistoryQuery& q) {
        q.groupPath = "/vesk/x/";
        q.limit = 2;
        q.newestFirst = true;
      },
      {"/vesk/x/sub/4", "/vesk/x/3"});
  add("another user", [](HistoryQuery& q) { q.user = "nobody-of-this-name"; }, {});
  add("in the future", [](HistoryQuery& q) { q.sinceTimeMs = std::int64_t{1} << 60; }, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HistoryEntry> out;
    ASSERT_EQ(store_->history(c.query, out), 0);
    std::vector<std::string> paths;
    for (const HistoryEntry& entry : out) paths.push_back(entry.path);
    EXPECT_EQ(paths, c.paths);
  }
  std::vector<HistoryEntry> mine;
  HistoryQuery byUser;
  // The user name is taken from a recorded entry rather than worked out here, so the test holds
  // under whatever account it runs.
  byUser.user = all().front().author.user;
  ASSERT_EQ(store_->history(byUser, mine), 0);
  EXPECT_EQ(mine.size(), 5u);
}

TEST_P(HistoryContract, RetentionTrimsTheOldestChangeSetsButNeverTheNewest) {
  VeskSetting::HistoryRetention retention;
  // Read before it is changed, so that storing it again alters maxChanges and leaves the other
  // bounds at their defaults.
  ASSERT_EQ(store_->historyRetention(retention), 0);
  EXPECT_EQ(retention.maxChanges, 100000u);  // the documented defaults
  // The LL is needed: the product is 2,592,000,000, more than a 32-bit int can hold.
  EXPECT_EQ(retention.maxAgeMs, 30LL * 24 * 3600 * 1000);
  retention.maxChanges = 3;
  ASSERT_EQ(store_->setHistoryRetention(retention), 0);
  VeskSetting::HistoryRetention readBack;
  ASSERT_EQ(store_->historyRetention(readBack), 0);
  EXPECT_EQ(readBack.maxChanges, 3u);

  std::vector<Position> at;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(set("/vesk/r/p", std::to_string(i)), 0);
    at.push_back(Setting::lastCommitPosition());
  }
  // Six writes leave 0 to 5 in turn; with three changes kept, the writes of 0, 1 and 2 are
  // trimmed. The first entry left still shows 2 as its value before, although the change that set
  // it is gone.
  EXPECT_EQ(lines(all()), (std::vector<std::string>{"set /vesk/r/p 2 3", "set /vesk/r/p 3 4",
                                                    "set /vesk/r/p 4 5"}));
  VeskSetting::HistoryBounds bounds;
  ASSERT_EQ(store_->historyBounds(bounds), 0);
  // The bound may be the position of the last trimmed change, at[2], or any later one below at[3],
  // the first change kept.
  EXPECT_GE(bounds.oldest, at[2]);
  EXPECT_LT(bounds.oldest, at[3]);
  EXPECT_EQ(bounds.newest, at[5]);

  // A change set larger than the whole retention is kept whole, as the newest.
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store_->beginBatch(batch), 0);
  // Five changes exceed the bound of three. maxChanges counts entries, not change sets: the three
  // older ones go, while the batch, being the newest change set, is not cut down to fit.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(set(*batch, "/vesk/r/b" + std::to_string(i), "x"), 0);
  ASSERT_EQ(batch->commit(), 0);
  batch.reset();
  const std::vector<HistoryEntry> kept = all();
  EXPECT_EQ(kept.size(), 5u);
  EXPECT_EQ(positionsOf(kept), std::set<Position>{Setting::lastCommitPosition()});

  // By bytes and by age alike.
  retention.maxChanges = 1000;
  // No entry fits into one byte, so each older change goes and the newest stays regardless.
  retention.maxBytes = 1;
  ASSERT_EQ(store_->setHistoryRetention(retention), 0);
  ASSERT_EQ(set("/vesk/r/p", "bytes"), 0);
  EXPECT_EQ(lines(all()), std::vector<std::string>{"set /vesk/r/p 5 bytes"});
  retention.maxBytes = 1 << 20;
  // A negative age puts the limit one second into the future, so even the change just written
  // counts as too old; it stays because it is the newest. The byte bound is raised first so that
  // age alone does the trimming.
  retention.maxAgeMs = -1000;  // everything is older than that
  ASSERT_EQ(store_->setHistoryRetention(retention), 0);
  ASSERT_EQ(set("/vesk/r/p", "age"), 0);
  EXPECT_EQ(lines(all()), std::vector<std::string>{"set /vesk/r/p bytes age"});
}

// With a retention of one change, every change takes the one before out; what a store reuses of
// the records it took out must leave nothing of theirs in the records after (another kind, path,
// value, digest, or place in its change set).
TEST_P(HistoryContract, EachChangeRecordsItselfAloneAfterTheRetentionTookOutTheOneBefore) {
  VeskSetting::HistoryRetention retention;
  ASSERT_EQ(store_->historyRetention(retention), 0);
  retention.maxChanges = 1;
  retention.maxValueBytes = 100;
  ASSERT_EQ(store_->setHistoryRetention(retention), 0);
  // One byte over maxValueBytes, so it is recorded by digest. longValue, at 34 bytes, stays under
  // the bound and is recorded whole.
  const std::string big(101, 'x');
  const std::string digest =
      "#c675a2e604b0cd1229c036e3ce0c87422980a245e295bbc605a507a2299752db:101";
  const std::string longValue = "a value longer than a short string";
  struct Step {
    const char* what;
    std::function<VeskSetting::Status()> change;
    std::vector<std::string> recorded;  // the newest change set, which alone is kept
  };
  // The steps build on each other and must keep their order: "remove" expects the digest as the
  // value before because "by digest" stored the big value, and "group" finds only /vesk/t/b
  // because /vesk/t/a is already gone. That step also records two entries under a bound of one,
  // since a change set is kept whole.
  const std::vector<Step> steps = {
      {"create", [&] { return set("/vesk/t/a", longValue); }, {"set /vesk/t/a - " + longValue}},
      {"by digest",
       [&] { return set("/vesk/t/a", big); },
       {"set /vesk/t/a " + longValue + " " + digest}},
      {"remove",
       [&] { return store_->delParam("/vesk/t/a"); },
       {"unset /vesk/t/a " + digest + " -"}},
      {"create short", [&] { return set("/vesk/t/b", "x"); }, {"set /vesk/t/b - x"}},
      {"group",
       [&] { return store_->delGroup("/vesk/t/"); },
       {"unset /vesk/t/b x -", "rm /vesk/t/ - -"}},
      {"create again", [&] { return set("/vesk/u", "y"); }, {"set /vesk/u - y"}},
  };
  Position last = VeskSetting::kNoPosition;
  bool acting = false;  // the party acted for changes from step to step too
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Alternates, so the steps at odd places carry "operator-7" and those between carry nothing; a
    // name left over from the record taken out would show up in the next step.
    acting = !acting;
    Setting::actingFor(acting ? "operator-7" : "");
    ASSERT_EQ(step.change(), 0);
    const std::vector<HistoryEntry> entries = all();
    EXPECT_EQ(lines(entries), step.recorded);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].index, i);
      EXPECT_EQ(entries[i].position, Setting::lastCommitPosition());
      EXPECT_EQ(entries[i].author.pid, static_cast<std::int64_t>(getpid()));
      EXPECT_EQ(entries[i].author.actingFor, acting ? "operator-7" : "");
    }
    EXPECT_GT(Setting::lastCommitPosition(), last);
    last = Setting::lastCommitPosition();
  }
  Setting::actingFor("");
}

// A writer's author is taken once and kept; a forked child is another process, and its changes
// are recorded with its own pid. The memory store alone: a forked child may not go on with the
// parent's SQLite connections or etcd streams.
TEST_P(HistoryContract, AForkedChildRecordsItsChangesAsItsOwnProcess) {
  if (GetParam().name != "Memory") GTEST_SKIP() << "the memory store's copy in a forked child";
  // Writing before the fork makes the store take the parent's author first; the child would repeat
  // that pid if the kept author were not renewed.
  ASSERT_EQ(set("/vesk/f/p", "parent"), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // A failed gtest check in the child would not reach the parent's results, so the outcome travels
  // in the exit status. _exit ends the child without running exit handlers or flushing output
  // buffers copied from the parent.
  if (child == 0) {
    bool own = set("/vesk/f/p", "child") == 0;
    const std::vector<HistoryEntry> entries = all();
    // The size is tested first, which guards the indexing after it. getppid() still names the
    // parent, since the parent is waiting in waitpid.
    own = own && entries.size() == 2 && entries[1].author.pid == getpid() &&
          entries[0].author.pid == getppid();
    _exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's change was not recorded as its own";
  // The child worked on its own copy of the memory, so the parent carries on with its own store
  // and must still record its own pid.
  ASSERT_EQ(set("/vesk/f/p", "parent again"), 0);
  EXPECT_EQ(all().back().author.pid, static_cast<std::int64_t>(getpid()));
}

TEST_P(HistoryContract, AValueOverTheBoundIsRecordedByItsDigestAndLength) {
  VeskSetting::HistoryRetention retention;
  ASSERT_EQ(store_->historyRetention(retention), 0);
  EXPECT_EQ(retention.maxValueBytes, 4096u);
  retention.maxValueBytes = 100;
  ASSERT_EQ(store_->setHistoryRetention(retention), 0);
  const std::string big(101, 'x');
  // Exactly at the bound of 100 bytes the value is still recorded whole; the digest begins at 101.
  // The second write shows both forms in one entry: whole before, digest after.
  const std::string atBound(100, 'x');
  ASSERT_EQ(set("/vesk/v", atBound), 0);
  ASSERT_EQ(set("/vesk/v", big), 0);
  const std::vector<HistoryEntry> entries = all();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].after.state, RecordedValue::State::kWhole);
  EXPECT_EQ(entries[0].after.bytes, atBound);
  EXPECT_EQ(entries[1].before.state, RecordedValue::State::kWhole);
  EXPECT_EQ(entries[1].after.state, RecordedValue::State::kDigest);
  EXPECT_EQ(entries[1].after.length, 101u);
  // printf 'x%.0s' $(seq 1 101) | sha256sum
  EXPECT_EQ(entries[1].after.bytes,
            "c675a2e604b0cd1229c036e3ce0c87422980a245e295bbc605a507a2299752db");
  std::string value;
  ASSERT_EQ(store_->getParamValue("/vesk/v", value), 0);
  EXPECT_EQ(value, big);  // the store keeps the value whole all the same
}

TEST_P(HistoryContract, ConditionsHoldOrLoseTheBatchChangingNothing) {
  ASSERT_EQ(set("/vesk/c/p", "old"), 0);
  // Taken between the two writes, so /vesk/c/ has not changed since this position while /vesk/d/
  // has, and with it the root above them. The change at the position itself does not count as
  // later, or "group unchanged" would fail.
  const Position before = Setting::lastCommitPosition();
  ASSERT_EQ(set("/vesk/d/q", "elsewhere"), 0);
  struct Case {
    const char* name;
    Precondition condition;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"value is", {Precondition::Kind::kValueIs, "/vesk/c/p", "old", 0}, true},
      {"value is not", {Precondition::Kind::kValueIs, "/vesk/c/p", "other", 0}, false},
      {"value of a missing parameter", {Precondition::Kind::kValueIs, "/vesk/c/x", "", 0}, false},
      {"absent", {Precondition::Kind::kAbsent, "/vesk/c/x", "", 0}, true},
      {"absent but present", {Precondition::Kind::kAbsent, "/vesk/c/p", "", 0}, false},
      {"group unchanged", {Precondition::Kind::kUnchangedSince, "/vesk/c/", "", before}, true},
      {"group changed", {Precondition::Kind::kUnchangedSince, "/vesk/d/", "", before}, false},
      {"root changed", {Precondition::Kind::kUnchangedSince, "/vesk/", "", before}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SettingBackend::Batch> batch;
    ASSERT_EQ(store_->beginBatch(batch), 0);
    const int named = batch->expect(c.condition).code();
    // A backend may find the conflict when the condition is named or only at the commit; both are
    // accepted here. The commit below has to report it in either case, even with nothing written
    // to the batch.
    EXPECT_TRUE(named == 0 || named == VeskSetting::kStoreConflict) << named;
    if (named == 0) {
      ASSERT_EQ(set(*batch, "/vesk/w/written", c.name), 0);
    }
    const int committed = batch->commit().code();
    batch.reset();
    EXPECT_EQ(committed, c.holds ? 0 : VeskSetting::kStoreConflict);
    std::string value;
    const int read = store_->getParamValue("/vesk/w/written", value).code();
    if (c.holds) {
      EXPECT_EQ(value, c.name);
    } else {
      // An earlier case that held leaves its own name in this parameter, so a lost batch is
      // recognised by a missing parameter or by a value other than its own name.
      EXPECT_TRUE(read != 0 || value != c.name);
    }
  }
}

TEST_P(HistoryContract, OfTwoRacingConditionalCommitsExactlyOneWins) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A new path per round, so the value "free" that both racers depend on is not affected by
    // earlier rounds.
    const std::string path = "/vesk/race/r" + std::to_string(round);
    ASSERT_EQ(set(path, "free"), 0);
    // A starting gate: each racer adds itself and waits until both have arrived, so that their
    // batches are likely to overlap.
    std::atomic<int> ready{0};
    // Starts as -1, so a racer that returns before its commit does not count as a winner. Each
    // thread writes its own element, and both are read only after the joins.
    int codes[2] = {-1, -1};
    std::vector<std::thread> racers;
    for (int who = 0; who < 2; ++who) {
      // who is captured by value because the loop variable changes while the threads run; the
      // references stay valid since both threads are joined within the round.
      racers.emplace_back([&, who] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        std::unique_ptr<SettingBackend::Batch> batch;
        if (store_->beginBatch(batch) != 0) return;
        // The slower racer may already find the value taken here. It then writes nothing but still
        // commits, so that its code records the conflict.
        if (batch->expect({Precondition::Kind::kValueIs, path, "free", 0}) == 0) {
          batch->modParam(path, {{"value", "taken by " + std::to_string(who)}});
        }
        codes[who] = batch->commit().code();
      });
    }
    for (auto& racer : racers) racer.join();
    const int winners = (codes[0] == 0) + (codes[1] == 0);
    ASSERT_EQ(winners, 1) << codes[0] << " " << codes[1];
    const int loser = codes[0] == 0 ? 1 : 0;
    EXPECT_EQ(codes[loser], VeskSetting::kStoreConflict);
    std::string value;
    ASSERT_EQ(store_->getParamValue(path, value), 0);
    // The winner is the other index: with codes[0] at 0 the loser is 1, and the value must be
    // "taken by 0".
    EXPECT_EQ(value, "taken by " + std::to_string(1 - loser));
  }
}

// Runs the whole suite once per factory, with the factory's name as the suffix of the test name,
// so names must be unique and made of characters GoogleTest accepts. Listing the factories opens
// no store; that happens in SetUp.
INSTANTIATE_TEST_SUITE_P(Backends, HistoryContract,
                         ::testing::ValuesIn(vesk_test::contractBackends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
