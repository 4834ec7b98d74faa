// The history and the conditional commits of the etcd backend against real members on loopback,
// which run-etcd-tests.sh starts: the three-member cluster named by VESK_TEST_ETCD (with
// VESK_TEST_ETCD_CONTROL to kill and restart its members) and the member with etcd's default
// limits named by VESK_TEST_ETCD_DEFAULTS, where large batches are staged.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdMembersFixture.h"
#include "EtcdTestSupport.h"
#include "History.h"
#include "RunProgram.h"
#include "Setting.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using VeskSetting::HistoryEntry;
using VeskSetting::HistoryQuery;
using VeskSetting::Position;
using VeskSetting::Precondition;
using VeskSetting::RecordedValue;
using Kind = HistoryEntry::Kind;

// Wall-clock milliseconds, so that a test can set them against the timeMs of an entry; a steady
// clock has no epoch in common with recorded times.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A failed read is reported as a non-fatal failure and whatever was filled in is still returned,
// so a caller that indexes the result has to check its size first. Left out, the query is a
// default one, which the tests use to read the whole history.
std::vector<HistoryEntry> historyOf(EtcdBackend& backend, HistoryQuery query = HistoryQuery()) {
  std::vector<HistoryEntry> entries;
  EXPECT_EQ(backend.history(query, entries), 0);
  return entries;
}

// An entry as (kind, path, before, after), values "-" for absent.
using Change = std::tuple<Kind, std::string, std::string, std::string>;
// For a value kept as a digest this yields the hex digest, since bytes then holds that. A real
// value of "-" would look the same as an absent one, so the tests must not write it.
std::string shown(const RecordedValue& value) {
  return value.state == RecordedValue::State::kAbsent ? "-" : value.bytes;
}
// Drops position, index, time and author, which differ from run to run, so that what remains can
// be compared with a literal list.
std::vector<Change> changesOf(const std::vector<HistoryEntry>& entries) {
  std::vector<Change> changes;
  for (const HistoryEntry& entry : entries) {
    changes.emplace_back(entry.kind, entry.path, shown(entry.before), shown(entry.after));
  }
  return changes;
}

// Commits a batch of backend: the conditions, then the writes ({path, value}).
int commitWith(EtcdBackend& backend, const std::vector<Precondition>& conditions,
               const std::map<std::string, std::string>& writes) {
  // The batch is owned here: a call that answers a nonzero code ends the function with that code,
  // and the batch is destroyed without having been committed.
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  if (const int code = backend.beginBatch(batch).code(); code != 0) return code;
  for (const Precondition& condition : conditions) {
    if (const int code = batch->expect(condition).code(); code != 0) return code;
  }
  // The map hands the writes over in ascending path order, however the caller listed them. Tests
  // that check the order or the index of entries rely on this: /vesk/b/x comes before /vesk/b/y.
  for (const auto& [path, value] : writes) {
    if (const int code = batch->modParam(path, {{"value", value}}).code(); code != 0) return code;
  }
  return batch->commit().code();
}

Precondition valueIs(std::string path, std::string value) {
  return {Precondition::Kind::kValueIs, std::move(path), std::move(value), 0};
}
Precondition absent(std::string path) {
  return {Precondition::Kind::kAbsent, std::move(path), {}, 0};
}
// The group takes the place that a parameter's path has in the other kinds. The position is the
// last one the caller accepts: a change made at it does not break the condition, a later one at or
// below the group does.
Precondition unchangedSince(std::string group, Position position) {
  return {Precondition::Kind::kUnchangedSince, std::move(group), {}, position};
}

// The three-member cluster, whose members a test may kill and start again.
class EtcdHistory : public vesk_test::EtcdClusterFixture {};

TEST_F(EtcdHistory, EachCommitIsOneChangeSetWithItsAuthorTimeAndValues) {
  EtcdBackend backend(options());
  const std::int64_t began = nowMs();
  std::vector<Position> positions;
  // The call passed as the argument has finished before the body runs, so the position read here
  // is that of its commit. It has to be read before another write replaces it.
  const auto committed = [&](const VeskSetting::Status& code) {
    EXPECT_EQ(code, 0);
    positions.push_back(VeskSetting::Setting::lastCommitPosition());
  };
  committed(backend.modParam("/vesk/net/port", {{"value", "443"}}));
  committed(backend.modParam("/vesk/net/port", {{"value", "444"}}));
  ASSERT_EQ(backend.modParam("/vesk/net/port", {{"value", "444"}}), 0);  // no change
  // A write of the value already held answers 0 but makes no commit, and the last position is then
  // kNoPosition. That is why it does not go through committed: the extra element would shift the
  // indexes that setOf uses below.
  EXPECT_EQ(VeskSetting::Setting::lastCommitPosition(), VeskSetting::kNoPosition);
  // The value stays 444, so the change is recorded as a set whose before and after are equal, the
  // third entry expected below.
  committed(backend.modParam("/vesk/net/port", {{"owner", "ops"}}));  // an attribute alone
  // The port already holds 444, so the batch of three writes records two entries, x with index 0
  // and y with index 1.
  committed(
      commitWith(backend, {}, {{"/vesk/b/x", "1"}, {"/vesk/b/y", "2"}, {"/vesk/net/port", "444"}}));
  committed(backend.delParam("/vesk/net/port"));
  // A group's removal is recorded as one unset for each parameter it held, in path order, followed
  // by a mark that carries the group's path and no values.
  committed(backend.delGroup("/vesk/b/"));
  const std::int64_t ended = nowMs();

  // Another client, as another host would, reads the same history.
  EtcdBackend elsewhere(options());
  const std::vector<HistoryEntry> entries = historyOf(elsewhere);
  const std::vector<Change> expected = {
      {Kind::kSet, "/vesk/net/port", "-", "443"},   {Kind::kSet, "/vesk/net/port", "443", "444"},
      {Kind::kSet, "/vesk/net/port", "444", "444"}, {Kind::kSet, "/vesk/b/x", "-", "1"},
      {Kind::kSet, "/vesk/b/y", "-", "2"},          {Kind::kUnset, "/vesk/net/port", "444", "-"},
      {Kind::kUnset, "/vesk/b/x", "1", "-"},        {Kind::kUnset, "/vesk/b/y", "2", "-"},
      {Kind::kRemoved, "/vesk/b/", "-", "-"}};
  EXPECT_EQ(changesOf(entries), expected);
  ASSERT_EQ(entries.size(), expected.size());
  // The batch's entries share one position, its own; positions rise from one commit to the next.
  const std::vector<std::size_t> setOf = {0, 1, 2, 3, 3, 4, 5, 5, 5};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // setOf leads from an entry to the commit that made it: entries 3 and 4 both belong to
    // positions[3], the batch, and entries 6, 7 and 8 to positions[5], the group's removal.
    EXPECT_EQ(entries[i].position, positions[setOf[i]]) << i;
    // A second of slack on either side keeps a small difference between the recorded time and the
    // clock read here from failing the test.
    EXPECT_GE(entries[i].timeMs, began - 1000);
    EXPECT_LE(entries[i].timeMs, ended + 1000);
    EXPECT_EQ(entries[i].author.pid, static_cast<std::int64_t>(getpid()));
    EXPECT_EQ(entries[i].author.uid, static_cast<std::int64_t>(getuid()));
    EXPECT_FALSE(entries[i].author.host.empty());
    EXPECT_FALSE(entries[i].author.program.empty());
  }
  for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_LT(positions[i - 1], positions[i]);
  EXPECT_EQ(entries[3].index, 0u);
  EXPECT_EQ(entries[4].index, 1u);

  VeskSetting::HistoryBounds bounds;
  ASSERT_EQ(elsewhere.historyBounds(bounds), 0);
  EXPECT_EQ(bounds.newest, positions.back());
  // The oldest bound is a point before the first change set kept, not the position of that set,
  // hence the strict comparison. The oldest time, on the other hand, is that of the first entry
  // kept.
  EXPECT_LT(bounds.oldest, positions.front());
  EXPECT_EQ(bounds.oldestTimeMs, entries.front().timeMs);
}

TEST_F(EtcdHistory, QueriesSelectByGroupPositionTimeUserAndLimit) {
  EtcdBackend backend(options());
  std::vector<Position> at;
  for (int i = 0; i < 6; ++i) {
    // Even numbers go to /vesk/even/p and odd ones to /vesk/odd/p, so the value of an entry tells
    // which write made it, and at[i] is the position of the write of i.
    ASSERT_EQ(backend.modParam(i % 2 == 0 ? "/vesk/even/p" : "/vesk/odd/p",
                               {{"value", std::to_string(i)}}),
              0);
    at.push_back(VeskSetting::Setting::lastCommitPosition());
  }
  // Removing /vesk/odd/ is a change at or below /vesk/odd/q/ too.
  ASSERT_EQ(backend.delGroup("/vesk/odd/"), 0);
  const auto afters = [&](HistoryQuery query) {
    std::vector<std::string> values;
    for (const HistoryEntry& entry : historyOf(backend, query))
      values.push_back(shown(entry.after));
    return values;
  };
  using Values = std::vector<std::string>;
  HistoryQuery query;
  query.groupPath = "/vesk/even/";
  EXPECT_EQ(afters(query), (Values{"0", "2", "4"}));
  // With newestFirst the limit counts from the end: of 0, 2 and 4, a limit of two leaves 4 and 2
  // rather than 2 and 0.
  query.newestFirst = true;
  query.limit = 2;
  EXPECT_EQ(afters(query), (Values{"4", "2"}));
  query = HistoryQuery();
  // Both ends of a range of positions are inclusive: from at[2] to at[4] the writes of 2, 3 and 4
  // are selected, and the removal, which came later, is not.
  query.since = at[2];
  query.until = at[4];
  EXPECT_EQ(afters(query), (Values{"2", "3", "4"}));
  query.newestFirst = true;
  query.limit = 1;
  EXPECT_EQ(afters(query), (Values{"4"}));
  query = HistoryQuery();
  // This group never existed. The unset of /vesk/odd/p lies beside it and is not selected, which
  // leaves the mark of the removal above it as the single answer.
  query.groupPath = "/vesk/odd/q/";
  const std::vector<HistoryEntry> removal = historyOf(backend, query);
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].kind, Kind::kRemoved);
  query = HistoryQuery();
  query.user = "no-such-user-of-this-system";
  EXPECT_TRUE(historyOf(backend, query).empty());
  // The name is read back from an entry, so the test does not depend on the account it runs under.
  query.user = historyOf(backend).front().author.user;
  EXPECT_EQ(historyOf(backend, query).size(), 8u);  // six writes, the removal's unset and its mark
  // Times never fall from one change set to the next, and a window of them selects exactly the
  // changes committed within it.
  const std::vector<HistoryEntry> all = historyOf(backend);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].timeMs, all[i].timeMs);
  query = HistoryQuery();
  query.sinceTimeMs = all[2].timeMs;
  query.untilTimeMs = all[4].timeMs;
  // Neighbouring commits may fall in the same millisecond, so the expected window is worked out
  // from the recorded times instead of being written down. It holds at least entries 2, 3 and 4,
  // whose times set its inclusive ends, and more when a neighbour shares one of those times.
  std::vector<Change> window;
  for (const HistoryEntry& entry : all) {
    if (entry.timeMs >= query.sinceTimeMs && entry.timeMs <= query.untilTimeMs) {
      window.push_back(changesOf({entry}).front());
    }
  }
  EXPECT_EQ(changesOf(historyOf(backend, query)), window);
  EXPECT_GE(window.size(), 3u);
  query = HistoryQuery();
  query.sinceTimeMs = nowMs() + 60000;
  EXPECT_TRUE(historyOf(backend, query).empty());
  query = HistoryQuery();
  // A since beyond the newest position is a valid query that finds nothing, not an error.
  query.since = at.back() + 1000000;
  EXPECT_TRUE(historyOf(backend, query).empty());
}

TEST_F(EtcdHistory, WhatIsNotCommittedIsNotRecorded) {
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam("/vesk/a/p", {{"value", "1"}}), 0);
  {
    // The batch goes out of scope without a commit. The read of /vesk/a/q at the end shows that
    // neither this write nor that of the refused batch was stored.
    std::unique_ptr<VeskSetting::SettingBackend::Batch> discarded;
    ASSERT_EQ(backend.beginBatch(discarded), 0);
    ASSERT_EQ(discarded->modParam("/vesk/a/q", {{"value", "2"}}), 0);
  }
  EXPECT_EQ(commitWith(backend, {valueIs("/vesk/a/p", "other")}, {{"/vesk/a/q", "3"}}),
            VeskSetting::kStoreConflict);
  // A refused commit resets the last position, so a caller cannot mistake that of the earlier
  // write for its own.
  EXPECT_EQ(VeskSetting::Setting::lastCommitPosition(), VeskSetting::kNoPosition);
  EXPECT_EQ(backend.delParam("/vesk/a/none"), VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(backend.delGroup("/vesk/none/"), VeskSetting::kStoreNoSuchGroup);
  const std::vector<Change> expected = {{Kind::kSet, "/vesk/a/p", "-", "1"}};
  EXPECT_EQ(changesOf(historyOf(backend)), expected);
  std::string value;
  EXPECT_EQ(backend.getParamValue("/vesk/a/q", value), VeskSetting::kStoreNoSuchParam);
}

TEST_F(EtcdHistory, ValuesAreRecordedByteForByteOrAboveTheBoundByTheirDigest) {
  EtcdBackend backend(options());
  // The length is given because the second byte is zero: without it the string would end after
  // "a". The bytes ff and fe never occur in valid UTF-8, so a record that treated values as text
  // would not give them back unchanged.
  const std::string bytes("a\0\xff\xfe\"\n", 6);
  ASSERT_EQ(backend.modParam("/vesk/v/bytes", {{"value", bytes}}), 0);
  const std::vector<HistoryEntry> whole = historyOf(backend);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].after.state, RecordedValue::State::kWhole);
  EXPECT_EQ(whole[0].after.bytes, bytes);
  EXPECT_EQ(whole[0].after.length, bytes.size());
  ASSERT_EQ(backend.delGroup("/vesk/v/"), 0);
  VeskSetting::HistoryRetention retention;
  // With a bound of 8, the 16 bytes of large are recorded by their digest, while the 5 bytes of
  // "small" are recorded whole.
  retention.maxValueBytes = 8;
  ASSERT_EQ(backend.setHistoryRetention(retention), 0);
  const std::string large = "0123456789abcdef";
  ASSERT_EQ(backend.modParam("/vesk/v/p", {{"value", large}}), 0);
  HistoryQuery query;
  // Since is inclusive, so the query returns the write of large and the one after it, and leaves
  // out the entries made before the bound was set.
  query.since = VeskSetting::Setting::lastCommitPosition();
  ASSERT_EQ(backend.modParam("/vesk/v/p", {{"value", "small"}}), 0);
  const std::vector<HistoryEntry> entries = historyOf(backend, query);
  ASSERT_EQ(entries.size(), 2u);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(large.data(), large.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string hex;
  // The digest is worked out here independently of the backend, as lowercase hex with the high
  // half of a byte first: the byte a7 becomes "a7". The 32 bytes of SHA-256 give 64 digits.
  for (unsigned int i = 0; i < size; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  EXPECT_EQ(entries[0].after.state, RecordedValue::State::kDigest);
  EXPECT_EQ(entries[0].after.bytes, hex);
  // The length recorded is that of the value itself, 16, not that of the 64 digits that stand in
  // for it.
  EXPECT_EQ(entries[0].after.length, large.size());
  // A value above the bound is recorded by its digest as the before of the next change too, not
  // just as the after of its own.
  EXPECT_EQ(entries[1].before.state, RecordedValue::State::kDigest);
  EXPECT_EQ(entries[1].after.state, RecordedValue::State::kWhole);
  EXPECT_EQ(entries[1].after.bytes, "small");
}

TEST_F(EtcdHistory, RetentionIsTheClustersAndTrimmingKeepsTheNewestChangeSet) {
  EtcdBackend backend(options());
  EtcdBackend other(options());
  VeskSetting::HistoryRetention retention;
  retention.maxChanges = 3;
  ASSERT_EQ(backend.setHistoryRetention(retention), 0);
  VeskSetting::HistoryRetention read;
  // Read through the other backend, so that a retention merely remembered by the one that set it
  // would not pass.
  ASSERT_EQ(other.historyRetention(read), 0);
  EXPECT_EQ(read.maxChanges, 3u);
  EXPECT_EQ(read.maxAgeMs, retention.maxAgeMs);
  std::vector<Position> at;
  for (int i = 0; i < 10; ++i) {
    // Every other writer trims as well: the retention lives in the cluster.
    EtcdBackend& writer = i % 2 == 0 ? backend : other;
    ASSERT_EQ(writer.modParam("/vesk/r/p", {{"value", std::to_string(i)}}), 0);
    at.push_back(VeskSetting::Setting::lastCommitPosition());
  }
  // Each of the ten writes is one change, so with room for three the writes of 7, 8 and 9 stay.
  // The last set trimmed is that of 6, which is why the oldest point below is at[6].
  std::vector<HistoryEntry> kept = historyOf(backend);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(shown(kept.back().after), "9");
  VeskSetting::HistoryBounds bounds;
  ASSERT_EQ(backend.historyBounds(bounds), 0);
  // Every change set after the oldest point is kept, and the one at it is gone.
  EXPECT_EQ(bounds.oldest, at[6]);
  EXPECT_EQ(bounds.newest, at[9]);
  EXPECT_EQ(bounds.oldestTimeMs, kept.front().timeMs);

  // A change set larger than the retention stays, alone, as the newest.
  ASSERT_EQ(commitWith(backend, {},
                       {{"/vesk/r/a", "1"},
                        {"/vesk/r/b", "1"},
                        {"/vesk/r/c", "1"},
                        {"/vesk/r/d", "1"},
                        {"/vesk/r/e", "1"}}),
            0);
  // Trimming takes whole change sets. The five changes of this batch exceed the bound of three,
  // yet none of them is dropped; the older sets are.
  kept = historyOf(backend);
  EXPECT_EQ(kept.size(), 5u);
  for (const HistoryEntry& entry : kept) {
    EXPECT_EQ(entry.position, VeskSetting::Setting::lastCommitPosition());
  }
}

TEST_F(EtcdHistory, TheHistoryOutlivesARestartOfEveryMember) {
  EtcdBackend backend(options());
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(backend.modParam("/vesk/keep/p" + std::to_string(i), {{"value", "v"}}), 0);
  }
  ASSERT_EQ(backend.delParam("/vesk/keep/p0"), 0);
  HistoryQuery query;
  query.groupPath = "/vesk/keep/";
  const std::vector<HistoryEntry> before = historyOf(backend, query);
  ASSERT_EQ(before.size(), 6u);
  // The three members are down at the same time before one is started again, so what is read
  // afterwards cannot come from a member that kept running: it has to come from what they stored.
  for (const int member : {0, 1, 2}) ASSERT_EQ(control("kill", member), 0);
  for (const int member : {0, 1, 2}) ASSERT_EQ(control("start", member), 0);
  std::vector<HistoryEntry> after;
  // The cluster needs time to answer again, so the read is tried up to 60 times with half a second
  // between tries. The list is emptied first, so that a round starts clean. If no round succeeds,
  // the comparisons below fail.
  for (int round = 0; round < 60; ++round) {
    after.clear();
    if (backend.history(query, after) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(changesOf(after), changesOf(before));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].position, before[i].position);
    EXPECT_EQ(after[i].timeMs, before[i].timeMs);
  }
  // And goes on from where it was.
  int code = -1;
  for (int round = 0; round < 60 && code != 0; ++round) {
    code = backend.modParam("/vesk/keep/p9", {{"value", "v"}}).code();
    if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(code, 0);
  EXPECT_GT(VeskSetting::Setting::lastCommitPosition(), before.back().position);
  // The six entries from before the restart and the write of p9.
  EXPECT_EQ(historyOf(backend, query).size(), 7u);
}

// Conditions of each kind, held and failed, for a batch and after other writes and removals.
TEST_F(EtcdHistory, ConditionsAreCheckedInTheCommitAndAFailedOneChangesNothing) {
  EtcdBackend backend(options());
  EtcdBackend other(options());
  ASSERT_EQ(backend.modParam("/vesk/c/p", {{"value", "1"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/d/p", {{"value", "1"}}), 0);
  // This is the position of the write to /vesk/d/p, the later of the two. The first writes to both
  // groups are thus not changes since start, and the write of /vesk/d/q that follows is the one
  // that breaks the condition on /vesk/d/.
  const Position start = VeskSetting::Setting::lastCommitPosition();
  ASSERT_EQ(other.modParam("/vesk/d/q", {{"value", "2"}}), 0);  // beside /vesk/c/
  struct Case {
    const char* what;
    Precondition condition;
    int code;
  };
  const std::vector<Case> cases = {
      {"the value held", valueIs("/vesk/c/p", "1"), 0},
      {"another value", valueIs("/vesk/c/p", "2"), VeskSetting::kStoreConflict},
      {"a value of a parameter that is not there", valueIs("/vesk/c/none", ""),
       VeskSetting::kStoreConflict},
      {"absent, and it is", absent("/vesk/c/none"), 0},
      {"absent, and it is not", absent("/vesk/c/p"), VeskSetting::kStoreConflict},
      {"unchanged, and only a neighbour changed", unchangedSince("/vesk/c/", start), 0},
      {"unchanged, and it was written", unchangedSince("/vesk/d/", start),
       VeskSetting::kStoreConflict},
  };
  for (const Case& test : cases) {
    std::string value;
    // The text of the case is also the value written. It differs from case to case, so reading it
    // back tells whether this very batch was applied: after a failed one the parameter still holds
    // the text of an earlier case.
    const int code = commitWith(backend, {test.condition}, {{"/vesk/out/w", test.what}});
    EXPECT_EQ(code, test.code) << test.what;
    ASSERT_EQ(backend.getParamValue("/vesk/out/w", value) == 0 && value == test.what,
              test.code == 0)
        << test.what;
  }
  // A removal below the group, which leaves no key to compare, is seen in the history.
  const Position before = VeskSetting::Setting::lastCommitPosition();
  ASSERT_EQ(other.delParam("/vesk/c/p"), 0);
  EXPECT_EQ(commitWith(backend, {unchangedSince("/vesk/c/", before)}, {{"/vesk/out/x", "1"}}),
            VeskSetting::kStoreConflict);
  ASSERT_EQ(other.modParam("/vesk/e/g/p", {{"value", "1"}}), 0);
  const Position made = VeskSetting::Setting::lastCommitPosition();
  ASSERT_EQ(other.delGroup("/vesk/e/"), 0);  // removes /vesk/e/g/ from above
  EXPECT_EQ(commitWith(backend, {unchangedSince("/vesk/e/g/", made)}, {{"/vesk/out/x", "1"}}),
            VeskSetting::kStoreConflict);
  // The last change in /vesk/d/ was made before the position in made, so the condition holds and
  // /vesk/out/x is stored for the first time. The batch below depends on that: its write of "1"
  // then changes nothing.
  EXPECT_EQ(commitWith(backend, {unchangedSince("/vesk/d/", made)}, {{"/vesk/out/x", "1"}}), 0);
  // A batch that changes nothing (it writes the value held) still answers for its condition.
  const Position written = VeskSetting::Setting::lastCommitPosition();
  ASSERT_EQ(other.delParam("/vesk/d/q"), 0);
  EXPECT_EQ(commitWith(backend, {unchangedSince("/vesk/d/", written)}, {{"/vesk/out/x", "1"}}),
            VeskSetting::kStoreConflict);
}

TEST_F(EtcdHistory, ConditionalCommitsRacingEachOtherHaveOneWinner) {
  constexpr int kRounds = 5;
  constexpr int kRacers = 6;
  // Racers in two processes' worth of clients: three backends, each shared by two threads.
  std::vector<std::unique_ptr<EtcdBackend>> backends;
  // Racer i uses backend i % 3, so racers 0 and 3 share one. The race thus runs between threads
  // within a backend as well as between backends.
  for (int i = 0; i < 3; ++i) backends.push_back(std::make_unique<EtcdBackend>(options()));
  for (int round = 0; round < kRounds; ++round) {
    // A new lock for each round, so that it is absent when the round starts. The turn is reset to
    // a value that names the round, which nothing left by an earlier round can match.
    const std::string lock = "/vesk/race/lock" + std::to_string(round);
    ASSERT_EQ(backends[0]->modParam("/vesk/race/turn", {{"value", "r" + std::to_string(round)}}),
              0);
    std::atomic<int> go{0};
    // Sized before the threads start: each racer writes its own element, and they are read after
    // the join, so no lock is needed. A code still at -1 would show up below as an unexpected
    // answer.
    std::vector<int> codes(kRacers, -1);
    std::vector<std::thread> racers;
    for (int racer = 0; racer < kRacers; ++racer) {
      // The lambda refers to locals of this round, so the threads must be joined before the round
      // ends. An ASSERT between starting and joining them would return early and destroy running
      // threads, which ends the process.
      racers.emplace_back([&, racer] {
        EtcdBackend& backend = *backends[racer % backends.size()];
        // A starting gate: a racer counts itself in and then waits until all six have done so,
        // which makes their commits overlap as far as possible.
        ++go;
        while (go.load() < kRacers) std::this_thread::yield();
        // Each takes the turn (a value it expects) and the lock (a parameter it expects absent).
        codes[racer] = commitWith(
            backend, {valueIs("/vesk/race/turn", "r" + std::to_string(round)), absent(lock)},
            {{"/vesk/race/turn", "taken" + std::to_string(racer)}, {lock, std::to_string(racer)}});
      });
    }
    for (std::thread& racer : racers) racer.join();
    int winners = 0;
    int winner = -1;
    for (int racer = 0; racer < kRacers; ++racer) {
      if (codes[racer] == 0) {
        ++winners;
        winner = racer;
      } else {
        EXPECT_EQ(codes[racer], VeskSetting::kStoreConflict) << racer;
      }
    }
    ASSERT_EQ(winners, 1) << "round " << round;
    std::string value;
    // The turn and the lock are read through two different backends and must name the same racer:
    // the winner's batch was applied whole, and nothing of a loser's was.
    ASSERT_EQ(backends[1]->getParamValue("/vesk/race/turn", value), 0);
    EXPECT_EQ(value, "taken" + std::to_string(winner));
    ASSERT_EQ(backends[2]->getParamValue(lock, value), 0);
    EXPECT_EQ(value, std::to_string(winner));
  }
  // Each round's change sets: the turn, and the winner's one batch.
  HistoryQuery query;
  query.groupPath = "/vesk/race/";
  // Three entries a round, one for resetting the turn and two for the winner's batch, so 15 in
  // all. A loser that left a record would raise the count.
  EXPECT_EQ(historyOf(*backends[0], query).size(), kRounds * 3u);
}

// Processes that each add one to a counter through different members, every increment a batch
// that expects the value it read: no increment is lost or made twice, and the history holds each
// as its own change set, in order, each one's value before the value after of the one before.
TEST_F(EtcdHistory, IncrementsRacingAcrossProcessesFormOneChainInTheHistory) {
  constexpr int kProcesses = 4;
  constexpr int kIncrements = 15;
  const std::string counter = "/vesk/race/counter";
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam(counter, {{"value", "0"}}), 0);
  std::vector<pid_t> racers;
  for (int i = 0; i < kProcesses; ++i) {
    // The processes are spread over the three members, so the first and the fourth go through the
    // same one and the others through members of their own.
    racers.push_back(vesk_test::startProgram(
        {VESK_ETCD_HISTORY_RACER, endpoints_[i % 3], counter, std::to_string(kIncrements)}));
    ASSERT_GT(racers.back(), 0);
  }
  for (const pid_t pid : racers) EXPECT_EQ(vesk_test::waitForExit(pid), 0) << "a racer failed";
  std::string value;
  ASSERT_EQ(backend.getParamValue(counter, value), 0);
  EXPECT_EQ(value, std::to_string(kProcesses * kIncrements));
  HistoryQuery query;
  query.groupPath = "/vesk/race/";
  const std::vector<HistoryEntry> entries = historyOf(backend, query);
  // One entry for the initial "0" and 60 for the four times fifteen increments. Batches that lost
  // and were tried again must not appear.
  ASSERT_EQ(entries.size(), kProcesses * kIncrements + 1u);
  std::set<std::int64_t> pids;
  // Starts at 1 because entry 0 is the initial write. Entry i has to lead from i - 1 to i, so a
  // lost or doubled increment breaks the chain at the place where it happened.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].position, entries[i].position) << i;
    EXPECT_EQ(shown(entries[i].before), shown(entries[i - 1].after)) << i;
    EXPECT_EQ(shown(entries[i].after), std::to_string(i)) << i;
    pids.insert(entries[i].author.pid);
  }
  EXPECT_EQ(pids.size(), static_cast<std::size_t>(kProcesses));
}

// Large batches against a member with etcd's default limits, where they are staged.
class EtcdStagedHistory : public vesk_test::EtcdDefaultsMemberFixture {};

TEST_F(EtcdStagedHistory, AStagedBatchAndAStagedRemovalAreOneChangeSetEachAtTheirPublish) {
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam("/vesk/big/p00000", {{"value", "old"}}), 0);
  const Position first = VeskSetting::Setting::lastCommitPosition();
  // More than a transaction takes, with a record larger than one key holds in parts.
  constexpr int kCount = 3000;
  const std::string padding(120, 'x');
  std::map<std::string, std::string> writes;
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    // Padding with zeros makes the path order, which is that of the map, the same as the order of
    // the numbers: p00999 sorts before p01000. The check that entry i of the batch has index i
    // relies on it.
    std::snprintf(name, sizeof name, "p%05d", i);
    writes[std::string("/vesk/big/") + name] = padding + std::to_string(i);
  }
  // The condition names a parameter that the batch itself overwrites. It is judged against the
  // value held before the batch, so it holds although p00000 no longer has "old" afterwards.
  ASSERT_EQ(commitWith(backend, {valueIs("/vesk/big/p00000", "old")}, writes), 0);
  const Position batch = VeskSetting::Setting::lastCommitPosition();
  EXPECT_GT(batch, first);
  ASSERT_EQ(backend.delGroup("/vesk/big/"), 0);
  const Position removal = VeskSetting::Setting::lastCommitPosition();
  EXPECT_GT(removal, batch);

  const std::vector<HistoryEntry> entries = historyOf(backend);
  // Entry 0 is the write of "old", 1 to 3000 are the batch, 3001 to 6000 the unsets of the
  // removal, and 6001 its mark.
  ASSERT_EQ(entries.size(), 1u + kCount + kCount + 1u);
  EXPECT_EQ(shown(entries[1].before), "old");
  for (int i = 0; i < kCount; ++i) {
    const HistoryEntry& set = entries[1 + i];
    const HistoryEntry& unset = entries[1 + kCount + i];
    EXPECT_EQ(set.position, batch);
    EXPECT_EQ(set.index, static_cast<std::uint32_t>(i));
    EXPECT_EQ(set.kind, Kind::kSet);
    // Looking up a path that was not written would add an empty string to the map. The values
    // written are at least 121 bytes long, so such an entry fails the comparison.
    EXPECT_EQ(shown(set.after), writes[set.path]);
    EXPECT_EQ(unset.position, removal);
    EXPECT_EQ(unset.kind, Kind::kUnset);
    EXPECT_EQ(unset.path, set.path);
    EXPECT_EQ(shown(unset.before), writes[set.path]);
    // Stops at the first mismatch, since a shift by one entry would otherwise be reported
    // thousands of times.
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(entries.back().kind, Kind::kRemoved);
  // The newest thousand, read from the end.
  HistoryQuery query;
  query.newestFirst = true;
  query.limit = 1000;
  const std::vector<HistoryEntry> newest = historyOf(backend, query);
  ASSERT_EQ(newest.size(), 1000u);
  EXPECT_EQ(newest.front().kind, Kind::kRemoved);
  // The limit cuts through the removal's change set: of 6002 entries the thousandth from the end
  // is entry 5002, the unset of p02001.
  EXPECT_EQ(newest.back().path, entries[entries.size() - 1000].path);

  // A staged batch whose condition no longer holds changes nothing.
  EXPECT_EQ(commitWith(backend, {valueIs("/vesk/big/p00000", "old")}, writes),
            VeskSetting::kStoreConflict);
  // The removal took p00000 with it, so the condition on "old" fails. An unchanged count shows
  // that a refused batch of this size leaves no part of its record in the history.
  EXPECT_EQ(historyOf(backend).size(), entries.size());
}

}  // namespace
