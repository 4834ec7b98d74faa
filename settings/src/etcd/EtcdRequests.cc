/*
 * Turns keys, values and revisions into the JSON that etcd's gateway takes, and picks fields out
 * of what it answers. The builders nest: comparisons and operations are small objects that callers
 * gather into arrays and hand to transaction. Results are found by position, so an index given to
 * rangeAnswerAt or readDeletedAt is the operation's place in the branch that ran. The answer
 * readers rest on the field readers, which take a missing field for its default. No state is kept
 * between calls.
 */
#include "EtcdRequests.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "Base64.h"

namespace VeskSetting {
namespace etcd {
namespace {

// etcd gives a key that does not exist version 0, so EQUAL tests for absence and GREATER for
// existence.
Json versionCompare(std::string_view key, const char* result) {
  return Json{
      {"target", "VERSION"}, {"key", base64Encode(key)}, {"result", result}, {"version", 0}};
}

}  // namespace

bool readNumber(const Json& object, const char* field, std::int64_t& number) {
  const auto found = object.find(field);
  if (found == object.end()) {
    number = 0;
    return true;
  }
  if (found->is_number_integer()) {
    number = found->get<std::int64_t>();
    return true;
  }
  if (!found->is_string()) return false;
  const std::string& text = found->get_ref<const std::string&>();
  // strtoll would turn an empty string into 0 and stop at its end, which the check below would
  // accept.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number. The end check refuses trailing text such as "12x".
  errno = 0;
  number = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool readFlag(const Json& object, const char* field) {
  const auto found = object.find(field);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool readBytes(const Json& object, const char* field, std::string& out) {
  const auto found = object.find(field);
  if (found == object.end()) {
    // Clears what a reused string held before, so that an old value is not taken for the answer's.
    out.clear();
    return true;
  }
  return found->is_string() && base64Decode(found->get_ref<const std::string&>(), out);
}

Json Range::toJson() const {
  Json request{{"key", base64Encode(key)}};
  // Without range_end etcd reads the one key; the other fields are likewise sent only when they
  // differ from their defaults.
  if (!end.empty()) request["range_end"] = base64Encode(end);
  if (limit > 0) request["limit"] = limit;
  if (revision > 0) request["revision"] = revision;
  if (keysOnly) request["keys_only"] = true;
  if (countOnly) request["count_only"] = true;
  return request;
}

Range existenceProbe(std::string key, std::int64_t revision) {
  Range range;
  range.key = std::move(key);
  range.revision = revision;
  range.countOnly = true;
  return range;
}

Json rangeOperation(const Range& range) { return Json{{"request_range", range.toJson()}}; }

Json putOperation(std::string_view key, std::string_view value) {
  return Json{{"request_put", {{"key", base64Encode(key)}, {"value", base64Encode(value)}}}};
}

Json putKeepingValue(std::string_view key) {
  // etcd refuses this put when the key does not exist, and the whole transaction fails with it.
  return Json{{"request_put", {{"key", base64Encode(key)}, {"ignore_value", true}}}};
}

Json deleteOperation(std::string_view key, std::string_view end) {
  Json request{{"key", base64Encode(key)}};
  if (!end.empty()) request["range_end"] = base64Encode(end);
  return Json{{"request_delete_range", std::move(request)}};
}

Json noneModifiedSince(std::string_view key, std::string_view end, std::int64_t revision) {
  // With revision 50, a key last modified at 49 passes and one modified at 50 fails the
  // comparison.
  return Json{{"target", "MOD"},
              {"key", base64Encode(key)},
              {"range_end", base64Encode(end)},
              {"result", "LESS"},
              {"mod_revision", revision}};
}

Json modRevisionIs(std::string_view key, std::int64_t revision) {
  return Json{{"target", "MOD"},
              {"key", base64Encode(key)},
              {"result", "EQUAL"},
              {"mod_revision", revision}};
}

Json versionIsZero(std::string_view key) { return versionCompare(key, "EQUAL"); }

Json versionIsAboveZero(std::string_view key) { return versionCompare(key, "GREATER"); }

Json valueIs(std::string_view key, std::string_view value) {
  return Json{{"target", "VALUE"},
              {"key", base64Encode(key)},
              {"result", "EQUAL"},
              {"value", base64Encode(value)}};
}

Json transaction(Json compare, Json success) {
  // An empty compare array holds, so success then runs unconditionally. There is no failure branch
  // here; callAfterRollingForward sets its own.
  return Json{{"compare", std::move(compare)}, {"success", std::move(success)}};
}

bool readRevision(const Json& answer, std::int64_t& revision) {
  const auto header = answer.find("header");
  // A missing revision reads as 0, which a later Range would take for the latest, so it is
  // refused.
  return header != answer.end() && header->is_object() &&
         readNumber(*header, "revision", revision) && revision > 0;
}

bool readKeyValues(const Json& rangeAnswer, std::vector<KeyValue>& out) {
  const auto kvs = rangeAnswer.find("kvs");
  // An empty range comes without kvs, so this is success with nothing appended.
  if (kvs == rangeAnswer.end()) return true;
  if (!kvs->is_array()) return false;
  for (const Json& kv : *kvs) {
    if (!kv.is_object()) return false;
    // Filled in place: after a false return, out may end in a half-read element.
    KeyValue& entry = out.emplace_back();
    if (!readBytes(kv, "key", entry.key) || !readBytes(kv, "value", entry.value) ||
        !readNumber(kv, "mod_revision", entry.modRevision)) {
      return false;
    }
  }
  return true;
}

bool readCount(const Json& rangeAnswer, std::int64_t& count) {
  return readNumber(rangeAnswer, "count", count);
}

bool readMore(const Json& rangeAnswer) { return readFlag(rangeAnswer, "more"); }

// A false succeeded is left out of the answer, so a missing field means that the comparisons
// failed.
bool readSucceeded(const Json& txnAnswer) { return readFlag(txnAnswer, "succeeded"); }

namespace {

const Json* responseAt(const Json& txnAnswer, std::size_t index, const char* kind) {
  const auto responses = txnAnswer.find("responses");
  if (responses == txnAnswer.end() || !responses->is_array() || index >= responses->size()) {
    return nullptr;
  }
  const Json& response = (*responses)[index];
  if (!response.is_object()) return nullptr;
  const auto found = response.find(kind);
  if (found == response.end() || !found->is_object()) return nullptr;
  // Points into txnAnswer, so it is valid only while that object lives and is not reassigned.
  return &*found;
}

}  // namespace

const Json* rangeAnswerAt(const Json& txnAnswer, std::size_t index) {
  return responseAt(txnAnswer, index, "response_range");
}

bool readDeletedAt(const Json& txnAnswer, std::size_t index, std::int64_t& deleted) {
  const Json* answer = responseAt(txnAnswer, index, "response_delete_range");
  return answer != nullptr && readNumber(*answer, "deleted", deleted);
}

}  // namespace etcd
}  // namespace VeskSetting
