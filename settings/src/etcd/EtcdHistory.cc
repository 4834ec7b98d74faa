/*
 * Builds, reads and trims the history kept beside the settings: numbered records, a head with
 * running totals, a retention, and parts for large change sets. A writer reads a HistoryState,
 * fills a ChangeSet and lets recordInline, or partOperations and then recordStaged, supply the
 * compare and puts of its transaction. The compare on the head lets only one of two concurrent
 * writers through, so sequence numbers neither repeat nor skip. trimHistory deletes the oldest
 * records and moves the head in one transaction with such a compare. Stored JSON is parsed without
 * throwing, and text of another shape is refused.
 */
#include "EtcdHistory.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <utility>

#include "Base64.h"
#include "EtcdLayout.h"
#include "EtcdRollForward.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Records that one trimming step looks at, at most.
constexpr std::uint64_t kTrimStep = 16;

// An author's user, host or program may hold bytes that are not UTF-8, on which a plain dump
// throws; here they become replacement characters. Paths and whole values travel as Base64 and
// keep their bytes.
std::string dumpSafe(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Answers an empty string when OpenSSL cannot compute the digest.
std::string hexDigest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::string hex;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return hex;
  }
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 becomes "a7", and the 32 bytes of a SHA-256 become 64 digits.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

std::size_t valueBound(const HistoryRetention& retention) {
  // The retention can lower the bound but not raise it above kLargestRecordedValue.
  return std::min(retention.maxValueBytes, kLargestRecordedValue);
}

// Writes the three shapes that parseValue tells apart: null for no value, "w" for a whole one, "d"
// with "l" for a digest and the original length. The bound is inclusive: at a bound of 100, a
// value of 100 bytes stays whole and one of 101 becomes a digest. An empty value is whole, not
// null.
Json valueJson(const std::optional<std::string>& value, const HistoryRetention& retention) {
  if (!value) return nullptr;
  if (value->size() > valueBound(retention)) {
    return Json{{"d", hexDigest(*value)}, {"l", value->size()}};
  }
  return Json{{"w", base64Encode(*value)}};
}

// The bytes a value counts for in the retention: as recorded.
std::uint64_t recordedSize(const std::optional<std::string>& value,
                           const HistoryRetention& retention) {
  if (!value) return 0;
  // A digest counts as its 64 hex digits, however long the value was. A whole value counts its raw
  // bytes, without the growth by Base64.
  return value->size() > valueBound(retention) ? 64 : value->size();
}

bool parseValue(const Json& json, RecordedValue& value) {
  // Cleared first, so that null leaves the default, which stands for no value.
  value = RecordedValue();
  if (json.is_null()) return true;
  if (!json.is_object()) return false;
  if (const auto whole = json.find("w"); whole != json.end()) {
    if (!whole->is_string() || !base64Decode(whole->get_ref<const std::string&>(), value.bytes)) {
      return false;
    }
    value.state = RecordedValue::State::kWhole;
    value.length = value.bytes.size();
    return true;
  }
  const auto digest = json.find("d");
  const auto length = json.find("l");
  if (digest == json.end() || !digest->is_string() || length == json.end() ||
      !length->is_number_unsigned()) {
    return false;
  }
  value.state = RecordedValue::State::kDigest;
  value.bytes = digest->get<std::string>();
  value.length = length->get<std::uint64_t>();
  return true;
}

// These letters are stored in the cluster, so parseKind must keep reading the same ones.
const char* kindName(HistoryEntry::Kind kind) {
  switch (kind) {
    case HistoryEntry::Kind::kSet:
      return "s";
    case HistoryEntry::Kind::kUnset:
      return "u";
    case HistoryEntry::Kind::kRemoved:
      return "r";
  }
  // Reached only for a kind that the switch does not name.
  return "s";
}

bool parseKind(const Json& json, HistoryEntry::Kind& kind) {
  if (!json.is_string()) return false;
  const std::string& name = json.get_ref<const std::string&>();
  if (name == "s") {
    kind = HistoryEntry::Kind::kSet;
  } else if (name == "u") {
    kind = HistoryEntry::Kind::kUnset;
  } else if (name == "r") {
    kind = HistoryEntry::Kind::kRemoved;
  } else {
    return false;
  }
  return true;
}

Json authorJson(const Author& author) {
  return Json{{"u", author.user}, {"i", author.uid},     {"h", author.host},
              {"p", author.pid},  {"g", author.program}, {"f", author.actingFor}};
}

// Answers false for a missing member as well as for one of the wrong type, so that the parsers can
// chain their fields with &&.
template <typename T>
bool field(const Json& object, const char* name, T& out) {
  const auto found = object.find(name);
  if (found == object.end()) return false;
  try {
    out = found->get<T>();
  } catch (const Json::exception&) {
    return false;
  }
  return true;
}

bool parseAuthor(const Json& json, Author& author) {
  return json.is_object() && field(json, "u", author.user) && field(json, "i", author.uid) &&
         field(json, "h", author.host) && field(json, "p", author.pid) &&
         field(json, "g", author.program) && field(json, "f", author.actingFor);
}

// Expects record to hold its position, time and author already, since each entry copies them. On
// false, entries parsed before the bad one remain in record.
bool parseEntries(const Json& list, HistoryRecord& record) {
  if (!list.is_array()) return false;
  for (const Json& item : list) {
    if (!item.is_array() || item.size() != 4 || !item[1].is_string()) return false;
    HistoryEntry entry;
    if (!parseKind(item[0], entry.kind) ||
        !base64Decode(item[1].get_ref<const std::string&>(), entry.path) ||
        !parseValue(item[2], entry.before) || !parseValue(item[3], entry.after)) {
      return false;
    }
    entry.position = static_cast<Position>(record.position);
    // Counts on from the entries already there, so a part read after one of three entries starts
    // at index 3.
    entry.index = static_cast<std::uint32_t>(record.entries.size());
    entry.timeMs = record.timeMs;
    entry.author = record.author;
    record.entries.push_back(std::move(entry));
  }
  return true;
}

Json headJson(const HistoryHead& head) {
  return Json{{"seq", head.seq},         {"oldest", head.oldestSeq},  {"changes", head.changes},
              {"bytes", head.bytes},     {"tc", head.trimmedChanges}, {"tb", head.trimmedBytes},
              {"ot", head.oldestTimeMs}, {"floor", head.floor},       {"nt", head.newestTimeMs}};
}

bool parseHead(const KeyValue& kv, HistoryHead& head) {
  const Json json = Json::parse(kv.value, nullptr, /*allow_exceptions=*/false);
  head.exists = true;
  // Comes from the key and not from the JSON; headCompare names it to detect a later write.
  head.modRevision = kv.modRevision;
  // "nt" alone may be missing, and newestTimeMs then keeps its default; a head that has it must
  // have it in the right type.
  return json.is_object() && field(json, "seq", head.seq) &&
         field(json, "oldest", head.oldestSeq) && field(json, "changes", head.changes) &&
         field(json, "bytes", head.bytes) && field(json, "tc", head.trimmedChanges) &&
         field(json, "tb", head.trimmedBytes) && field(json, "ot", head.oldestTimeMs) &&
         field(json, "floor", head.floor) &&
         (json.find("nt") == json.end() || field(json, "nt", head.newestTimeMs));
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Sixteen padded hex digits make the byte order of the keys the order of the numbers, which the
// ranges in trimHistory need: 255 ends in 00000000000000ff and sorts before 256, which ends in
// 0000000000000100.
std::string recordKey(std::uint64_t seq) {
  char number[17];
  std::snprintf(number, sizeof number, "%016llx", static_cast<unsigned long long>(seq));
  return std::string(kHistoryRecords).append(number);
}

// The closing slash keeps ids apart of which one begins with the other: "ab/" does not match the
// parts under "abc/".
std::string partsPrefix(std::string_view id) {
  return std::string(kHistoryParts).append(id).append("/");
}

Range headRead(std::int64_t revision) {
  Range range;
  range.key = std::string(kHistoryHead);
  range.revision = revision;
  return range;
}

Range retentionRead(std::int64_t revision) {
  Range range;
  range.key = std::string(kHistoryRetention);
  range.revision = revision;
  return range;
}

Status historyStateOf(const Json* headAnswer, const Json* retentionAnswer, std::int64_t revision,
                      HistoryState& state) {
  state = HistoryState();
  state.revision = revision;
  std::vector<KeyValue> head;
  std::vector<KeyValue> retention;
  if (headAnswer == nullptr || retentionAnswer == nullptr || !readKeyValues(*headAnswer, head) ||
      !readKeyValues(*retentionAnswer, retention)) {
    return malformedAnswer();
  }
  // An absent key is no failure: without a head the history has not begun, and without a retention
  // the defaults stand.
  if (!head.empty() && !parseHead(head.front(), state.head)) {
    return {kStoreFailed, "the history's head " + std::string(kHistoryHead) + " does not parse"};
  }
  if (!retention.empty() && !parseRetention(retention.front().value, state.retention)) {
    return {kStoreFailed,
            "the history's retention " + std::string(kHistoryRetention) + " does not parse"};
  }
  return kStoreOk;
}

Status readHistoryState(Client& client, HistoryState& state) {
  Json answer;
  // Both keys are read in one transaction, so head, retention and revision describe the same
  // moment; two calls could have a commit between them.
  Status outcome = callAfterRollingForward(
      client, kTxnPath,
      transaction(Json::array(),
                  Json::array({rangeOperation(headRead()), rangeOperation(retentionRead())})),
      answer);
  if (!outcome.ok()) return outcome;
  std::int64_t revision = 0;
  if (!readRevision(answer, revision)) return malformedAnswer();
  return historyStateOf(rangeAnswerAt(answer, 0), rangeAnswerAt(answer, 1), revision, state);
}

void backOff(int attempt) {
  if (attempt <= 0) return;
  thread_local std::mt19937 generator(std::random_device{}());
  // Up to 1 ms for attempt 1, up to 8 ms from attempt 8 on. The random length keeps writers that
  // collided from trying again in step.
  std::uniform_int_distribution<int> micros(0, 1000 * std::min(attempt, 8));
  std::this_thread::sleep_for(std::chrono::microseconds(micros(generator)));
}

Mutex& historyWriters() {
  static Mutex* const writers = new Mutex;  // serves threads that outlive static destruction
  return *writers;
}

ChangeSet::ChangeSet(Author author) : author_(std::move(author)), timeMs_(nowMs()) {}

void ChangeSet::set(std::string path, std::optional<std::string> before, std::string after) {
  entries_.push_back({HistoryEntry::Kind::kSet, std::move(path), std::move(before),
                      std::optional<std::string>(std::move(after))});
}

void ChangeSet::unset(std::string path, std::string before) {
  entries_.push_back({HistoryEntry::Kind::kUnset, std::move(path),
                      std::optional<std::string>(std::move(before)), std::nullopt});
}

void ChangeSet::removed(std::string groupPath) {
  entries_.push_back(
      {HistoryEntry::Kind::kRemoved, std::move(groupPath), std::nullopt, std::nullopt});
}

Json ChangeSet::entriesJson(std::size_t begin, std::size_t end,
                            const HistoryRetention& retention) const {
  Json list = Json::array();
  for (std::size_t i = begin; i < end; ++i) {
    const Entry& entry = entries_[i];
    list.push_back(
        Json::array({kindName(entry.kind), base64Encode(entry.path),
                     valueJson(entry.before, retention), valueJson(entry.after, retention)}));
  }
  return list;
}

// Must count values the way valueJson records them. The sum goes into the record's "b" and into
// the head's total, and trimHistory later counts the same "b" as trimmed.
std::uint64_t ChangeSet::bytesOf(const HistoryRetention& retention) const {
  std::uint64_t bytes = 0;
  for (const Entry& entry : entries_) {
    bytes += entry.path.size() + recordedSize(entry.before, retention) +
             recordedSize(entry.after, retention);
  }
  return bytes;
}

Json ChangeSet::recordJson(const HistoryState& state, bool inlineEntries) const {
  Json record{{"seq", state.head.seq + 1},
              {"t", timeOf(state)},
              {"a", authorJson(author_)},
              {"n", entries_.size()},
              {"b", bytesOf(state.retention)}};
  if (inlineEntries) {
    record["e"] = entriesJson(0, entries_.size(), state.retention);
  } else {
    // The list stays, though empty, because parseRecord refuses a record without "e"; the entries
    // themselves are in the parts.
    record["e"] = Json::array();
    record["parts"] = Json{{"id", partsId_}, {"count", partsCount_}};
  }
  return record;
}

std::int64_t ChangeSet::timeOf(const HistoryState& state) const {
  // Writers' clocks may differ, so a record is never dated before the newest one: a clock at 1000
  // after a record at 1200 gives 1200. Times then rise with the sequence numbers, which trimming
  // by age relies on.
  return std::max(timeMs_, state.head.newestTimeMs);
}

HistoryHead ChangeSet::nextHead(const HistoryState& state) const {
  HistoryHead next = state.head;
  // The first record starts the head: it is the oldest as well as the newest, and floor becomes
  // the revision the state was read at.
  if (!next.exists) {
    next = HistoryHead();
    next.oldestSeq = 1;
    next.oldestTimeMs = timeOf(state);
    next.floor = state.revision;
  }
  next.newestTimeMs = timeOf(state);
  next.exists = true;
  // recordJson and the record's key use the same seq + 1; the three must agree.
  next.seq = state.head.seq + 1;
  next.changes += entries_.size();
  next.bytes += bytesOf(state.retention);
  return next;
}

Json headCompare(const HistoryHead& head) {
  // A head that was read must be unchanged, and one that was absent must still be absent, which
  // etcd shows as version 0. A writer that came between makes the transaction fail either way.
  return head.exists ? modRevisionIs(kHistoryHead, head.modRevision) : versionIsZero(kHistoryHead);
}

void ChangeSet::recordInline(const HistoryState& state, Json& compare,
                             std::vector<Json>& puts) const {
  compare.push_back(headCompare(state.head));
  puts.push_back(putOperation(recordKey(state.head.seq + 1), dumpSafe(recordJson(state, true))));
  // The head holds only numbers, so a plain dump will do, unlike for the record. Both puts go
  // under the one compare, so neither is written without the other.
  puts.push_back(putOperation(kHistoryHead, headJson(nextHead(state)).dump()));
}

std::size_t ChangeSet::inlineBytes(const HistoryState& state) const {
  // Measures the text as it would be stored, with its JSON and Base64, which bytesOf leaves out.
  return dumpSafe(recordJson(state, true)).size();
}

// Must run before recordStaged, since it sets the id and count that the record names. Each call
// draws a fresh id and splits the entries anew.
std::vector<Json> ChangeSet::partOperations(const HistoryRetention& retention) {
  partsId_ = freshId();
  partsCount_ = 0;
  std::vector<Json> operations;
  const std::string prefix = partsPrefix(partsId_);
  std::size_t begin = 0;
  while (begin < entries_.size()) {
    std::size_t end = begin;
    std::size_t bytes = 0;
    // A part takes at least one entry, however large, or the loop would not advance. The bound is
    // tested before an entry is added, so the last one may carry the part past it.
    while (end < entries_.size() && (end == begin || bytes < kRecordPartBytes)) {
      const Entry& entry = entries_[end];
      bytes += entry.path.size() + recordedSize(entry.before, retention) +
               recordedSize(entry.after, retention) + 64;
      ++end;
    }
    char number[9];
    // Padded digits keep the parts in key order. Numbers start at 0, so after the last part
    // partsCount_ is their count.
    std::snprintf(number, sizeof number, "%08zx", partsCount_++);
    operations.push_back(
        putOperation(prefix + number, dumpSafe(entriesJson(begin, end, retention))));
    begin = end;
  }
  return operations;
}

void ChangeSet::recordStaged(const HistoryState& state, Json& compare,
                             std::vector<Json>& puts) const {
  compare.push_back(headCompare(state.head));
  // Without an id no parts were made, and the entries go into the record itself.
  puts.push_back(
      putOperation(recordKey(state.head.seq + 1), dumpSafe(recordJson(state, partsId_.empty()))));
  puts.push_back(putOperation(kHistoryHead, headJson(nextHead(state)).dump()));
}

bool parseRecord(const KeyValue& kv, HistoryRecord& record) {
  record = HistoryRecord();
  // The revision that wrote the record is its position. It is set before parseEntries, which
  // copies it into the entries.
  record.position = kv.modRevision;
  const Json json = Json::parse(kv.value, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !field(json, "seq", record.seq) || !field(json, "t", record.timeMs) ||
      !field(json, "n", record.changes) || !field(json, "b", record.bytes)) {
    return false;
  }
  const auto author = json.find("a");
  const auto entries = json.find("e");
  if (author == json.end() || !parseAuthor(*author, record.author) || entries == json.end()) {
    return false;
  }
  if (const auto parts = json.find("parts"); parts != json.end()) {
    std::string id;
    // trimHistory deletes everything under this prefix, so a record with a missing or empty id is
    // refused.
    if (!parts->is_object() || !field(*parts, "id", id) || id.empty()) return false;
    record.partsPrefix = partsPrefix(id);
  }
  return parseEntries(*entries, record);
}

// Needs a record that parseRecord filled, and the parts in key order, since entries take their
// author, time and next index from it.
bool parseRecordPart(const std::string& value, HistoryRecord& record) {
  return parseEntries(Json::parse(value, nullptr, /*allow_exceptions=*/false), record);
}

std::string retentionText(const HistoryRetention& retention) {
  return Json{{"maxAgeMs", retention.maxAgeMs},
              {"maxChanges", retention.maxChanges},
              {"maxBytes", retention.maxBytes},
              {"maxValueBytes", retention.maxValueBytes}}
      .dump();
}

bool parseRetention(const std::string& text, HistoryRetention& retention) {
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Filled apart, so that a text that fails halfway leaves the caller's retention unchanged.
  HistoryRetention read;
  if (!json.is_object() || !field(json, "maxAgeMs", read.maxAgeMs) ||
      !field(json, "maxChanges", read.maxChanges) || !field(json, "maxBytes", read.maxBytes) ||
      !field(json, "maxValueBytes", read.maxValueBytes)) {
    return false;
  }
  retention = read;
  return true;
}

// Makes one trimming step at most and reports nothing: on any failure or surprise it returns and
// leaves the history as it is. revision must be the one at which the head was last written, since
// the transaction compares against it.
void trimHistory(Client& client, const HistoryHead& head, std::int64_t revision,
                 const HistoryRetention& retention) {
  const std::int64_t oldestAllowed = nowMs() - retention.maxAgeMs;
  // Passing any one limit is enough, while a total equal to its limit is still within it.
  const auto overLimits = [&](const HistoryHead& state, std::int64_t oldestTime) {
    return state.liveChanges() > retention.maxChanges || state.liveBytes() > retention.maxBytes ||
           oldestTime < oldestAllowed;
  };
  // The newest record stays even when it alone is over the limits.
  if (head.seq <= head.oldestSeq || !overLimits(head, head.oldestTimeMs)) return;
  // The oldest records and the one after the last that may go, whose time becomes the oldest's.
  const std::uint64_t last = std::min(head.seq, head.oldestSeq + kTrimStep);
  // The end is exclusive, hence last + 1. With the oldest at 10 and the newest at 100, last is 26
  // and 17 records are read, of which at most 16 go.
  Range range;
  range.key = recordKey(head.oldestSeq);
  range.end = recordKey(last + 1);
  Json answer;
  std::vector<KeyValue> found;
  if (!client.call(kRangePath, range.toJson(), answer).ok() || !readKeyValues(answer, found)) {
    return;
  }
  HistoryHead next = head;
  Json success = Json::array();
  std::uint64_t deleted = 0;
  // The last record read stays, so that the oldest kept is one whose time is known.
  for (std::size_t i = 0; i + 1 < found.size(); ++i) {
    HistoryRecord record;
    // The numbers must follow on without a gap; otherwise the totals could not be trusted, so the
    // whole step is dropped before anything is sent.
    if (!parseRecord(found[i], record) || record.seq != next.oldestSeq) return;
    next.oldestTimeMs = record.timeMs;
    // Tested on what the removals so far leave. With maxChanges at 100 and 130 live, records of 20
    // and 15 changes go, leaving 110 and then 95, and the third stays.
    if (!overLimits(next, record.timeMs)) break;
    next.trimmedChanges += record.changes;
    next.trimmedBytes += record.bytes;
    next.floor = record.position;
    next.oldestSeq = record.seq + 1;
    // The parts go in the same transaction as their record, since nothing else names their prefix.
    if (!record.partsPrefix.empty()) {
      success.push_back(deleteOperation(record.partsPrefix, prefixEnd(record.partsPrefix)));
    }
    ++deleted;
  }
  if (deleted == 0) return;
  HistoryRecord oldest;
  // The loop spares the last record read, so found[deleted] exists and is the new oldest.
  if (!parseRecord(found[deleted], oldest) || oldest.seq != next.oldestSeq) return;
  next.oldestTimeMs = oldest.timeMs;
  // One range removes all the records passed over; its end is exclusive, so the new oldest stays.
  success.push_back(deleteOperation(recordKey(head.oldestSeq), recordKey(next.oldestSeq)));
  // If another writer moved the head meanwhile, the compare fails and nothing is deleted. The
  // outcome is ignored, as the history is whole either way.
  success.push_back(putOperation(kHistoryHead, headJson(next).dump()));
  (void)client.call(
      kTxnPath,
      transaction(Json::array({modRevisionIs(kHistoryHead, revision)}), std::move(success)),
      answer);
}

}  // namespace etcd
}  // namespace VeskSetting
