// The watch stream's pieces that need no cluster: what a line of the stream says, and the units
// its events are told in.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Base64.h"
#include "EtcdRollForward.h"
#include "EtcdWatchAnswers.h"
#include "EtcdWatchUnits.h"

namespace {

using namespace VeskSetting::etcd;
using VeskSetting::base64Encode;

// The JSON of one event: a put (or delete) of key with value at revision.
std::string eventJson(const std::string& type, const std::string& key, const std::string& value,
                      std::int64_t revision) {
  return R"({"type":")" + type + R"(","kv":{"key":")" + base64Encode(key) + R"(","value":")" +
         base64Encode(value) + R"(","mod_revision":")" + std::to_string(revision) + R"("}})";
}

TEST(EtcdWatchAnswers, TellsBlankLinesRefusalsAndAnswersApart) {
  WatchAnswer answer;
  EXPECT_EQ(decodeWatchLine(" \r\t", answer), WatchLine::kBlank);
  for (const char* refusal : {R"({"error":{"grpc_code":16,"message":"invalid auth token"}})",
                              "not json", R"({"result":"text"})", "[]"}) {
    EXPECT_EQ(decodeWatchLine(refusal, answer), WatchLine::kRefusal) << refusal;
  }

  const std::string line =
      R"({"result":{"header":{"cluster_id":"123","revision":"9"},"created":true,"events":[)" +
      eventJson("PUT", "/vesk/a", "1", 8) + "," + eventJson("DELETE", "/vesk/b", "", 9) +
      R"(,{"kv":"not an object"}]}})";
  ASSERT_EQ(decodeWatchLine(line, answer), WatchLine::kAnswer);
  EXPECT_TRUE(answer.created);
  EXPECT_FALSE(answer.canceled);
  EXPECT_TRUE(answer.hasRevision);
  EXPECT_EQ(answer.revision, 9);
  EXPECT_EQ(answer.clusterId, "123");
  EXPECT_EQ(answer.compactRevision, 0);
  ASSERT_EQ(answer.events.size(), 2u);
  EXPECT_TRUE(answer.events[0].put && answer.events[0].readable);
  EXPECT_EQ(answer.events[0].key, "/vesk/a");
  EXPECT_EQ(answer.events[0].value, "1");
  EXPECT_EQ(answer.events[0].revision, 8);
  EXPECT_FALSE(answer.events[1].put);
  EXPECT_EQ(answer.events[1].key, "/vesk/b");

  ASSERT_EQ(decodeWatchLine(R"({"result":{"compact_revision":"42","canceled":true}})", answer),
            WatchLine::kAnswer);
  EXPECT_EQ(answer.compactRevision, 42);
  EXPECT_TRUE(answer.canceled);
  EXPECT_FALSE(answer.hasRevision);
}

// A member's answer is outside input: fields of an unexpected kind read as their defaults, and a
// key that is not base64 leaves an unreadable event at its revision, rather than anything thrown
// out of libcurl's callback.
TEST(EtcdWatchAnswers, FieldsOfAnotherKindReadAsTheirDefaults) {
  WatchAnswer answer;
  const std::string line =
      R"({"result":{"created":"yes","canceled":1,"compact_revision":"soon","events":[)"
      R"({"type":7,"kv":{"key":")" +
      base64Encode("/vesk/a") +
      R"(","mod_revision":"5"}},)"
      R"({"type":"DELETE","kv":{"key":"not base64!","mod_revision":"6"}}]}})";
  ASSERT_EQ(decodeWatchLine(line, answer), WatchLine::kAnswer);
  EXPECT_FALSE(answer.created);
  EXPECT_FALSE(answer.canceled);
  EXPECT_EQ(answer.compactRevision, 0);
  ASSERT_EQ(answer.events.size(), 2u);
  EXPECT_TRUE(answer.events[0].put);
  EXPECT_TRUE(answer.events[0].readable);
  EXPECT_FALSE(answer.events[1].readable);
  EXPECT_EQ(answer.events[1].revision, 6);
}

struct Unit {
  std::vector<std::string> keys;
  bool batch;
  std::int64_t revision;
};

WatchEvent put(const std::string& key, std::int64_t revision) {
  WatchEvent event;
  event.key = key;
  event.revision = revision;
  return event;
}
WatchEvent removal(const std::string& key, std::int64_t revision) {
  WatchEvent event = put(key, revision);
  event.put = false;
  return event;
}

// Feeds units one answer's events, recording the units handed on.
void feed(WatchUnits& units, std::vector<WatchEvent> events, std::vector<Unit>& told) {
  units.add(std::move(events),
            [&](const std::vector<WatchEvent>& unit, bool batch, std::int64_t revision) {
              if (unit.empty())
                return;  // an answer's revision that held only the record, or nothing
              Unit& added = told.emplace_back();
              for (const WatchEvent& event : unit) added.keys.push_back(event.key);
              added.batch = batch;
              added.revision = revision;
            });
}

TEST(EtcdWatchUnits, EachRevisionIsOneUnitAndAStagedBatchOneFromItsRecordToItsDelete) {
  const std::string record(kCommitRecord);
  WatchUnits units;
  std::vector<Unit> told;
  feed(units, {put("/vesk/a", 3), put("/vesk/b", 3), put("/vesk/c", 4)}, told);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].keys, (std::vector<std::string>{"/vesk/a", "/vesk/b"}));
  EXPECT_FALSE(told[0].batch);
  EXPECT_EQ(told[0].revision, 3);
  EXPECT_EQ(told[1].keys, (std::vector<std::string>{"/vesk/c"}));

  // A batch published at 5 and applied in chunks over two answers, its record deleted at 7
  // with the last chunk: held until then, told as one unit without the record's own events.
  told.clear();
  feed(units, {put(record, 5), put("/vesk/x", 6)}, told);
  EXPECT_TRUE(told.empty());
  feed(units, {removal("/vesk/y", 7), removal(record, 7), put("/vesk/after", 8)}, told);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].keys, (std::vector<std::string>{"/vesk/x", "/vesk/y"}));
  EXPECT_TRUE(told[0].batch);
  EXPECT_EQ(told[0].revision, 7);
  EXPECT_EQ(told[1].keys, (std::vector<std::string>{"/vesk/after"}));
  EXPECT_FALSE(told[1].batch);

  // A stream that starts again drops what it held: the batch is told again from its record.
  told.clear();
  feed(units, {put(record, 9), put("/vesk/lost", 9)}, told);
  units.reset();
  feed(units, {put("/vesk/fresh", 10)}, told);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].keys, (std::vector<std::string>{"/vesk/fresh"}));
}

TEST(EtcdWatchUnits, AnUnreadableEventEndsTheRevisionBeforeAndIsToldToNone) {
  WatchUnits units;
  std::vector<std::int64_t> told;  // the revisions of the units that held events
  std::int64_t last = 0;           // the latest revision handed on
  WatchEvent unreadable = put("", 6);
  unreadable.readable = false;
  units.add({put("/vesk/a", 5), unreadable},
            [&](const std::vector<WatchEvent>& unit, bool, std::int64_t revision) {
              if (!unit.empty()) told.push_back(revision);
              last = revision;
            });
  EXPECT_EQ(told, (std::vector<std::int64_t>{5}));
  // Its revision is still handed on, so that the stream moves past it.
  EXPECT_EQ(last, 6);
}

}  // namespace
