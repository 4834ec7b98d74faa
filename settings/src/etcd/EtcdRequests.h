// The JSON of etcd's v3 gateway: request bodies for range, put and txn, and readers of the
// answers. Keys and values travel base64-encoded; 64-bit numbers arrive as strings. A reader
// answers false when the answer does not have the expected shape.

#ifndef VESK_SETTING_ETCD_REQUESTS_H_
#define VESK_SETTING_ETCD_REQUESTS_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace VeskSetting {
namespace etcd {

using Json = nlohmann::json;

inline constexpr const char* kRangePath = "/v3/kv/range";
inline constexpr const char* kTxnPath = "/v3/kv/txn";
inline constexpr const char* kDeleteRangePath = "/v3/kv/deleterange";
inline constexpr const char* kAuthenticatePath = "/v3/auth/authenticate";

// A RangeRequest: one key, or with end set the keys from key up to end.
struct Range {
  std::string key;
  std::string end;
  std::int64_t limit = 0;     // 0: all
  std::int64_t revision = 0;  // 0: the latest
  bool keysOnly = false;
  bool countOnly = false;

  Json toJson() const;
};

struct KeyValue {
  std::string key;
  std::string value;
  std::int64_t modRevision = 0;  // the revision of the key's last put, as the answer tells it
};

// A count of the keys at key (one key), at revision (0: the latest).
Range existenceProbe(std::string key, std::int64_t revision = 0);

// Operations and comparisons of a txn.
Json rangeOperation(const Range& range);
Json putOperation(std::string_view key, std::string_view value);
// Puts key (which exists) again with the value it holds, so that watchers see it written.
Json putKeepingValue(std::string_view key);
// Deletes the keys from key up to end (end empty: the key alone).
Json deleteOperation(std::string_view key, std::string_view end);
Json versionIsZero(std::string_view key);
Json versionIsAboveZero(std::string_view key);
// True when key exists and holds value.
Json valueIs(std::string_view key, std::string_view value);
// True when key was last modified at revision exactly (0: key does not exist).
Json modRevisionIs(std::string_view key, std::int64_t revision);
// True when no key from key up to end was modified at revision or later.
Json noneModifiedSince(std::string_view key, std::string_view end, std::int64_t revision);
Json transaction(Json compare, Json success);

// The number at field of object: an integer, or a string that holds one in decimal. proto3 leaves
// out fields that hold their default, so a missing field reads as 0. False, with number
// unspecified, for anything else.
bool readNumber(const Json& object, const char* field, std::int64_t& number);
// The bytes at field of object, base64 in a string; a missing field reads as none. False, with out
// unspecified, for anything else.
bool readBytes(const Json& object, const char* field, std::string& out);
// Whether field of object is the boolean true; false when it is missing or of another kind.
bool readFlag(const Json& object, const char* field);

bool readRevision(const Json& answer, std::int64_t& revision);  // from its header
bool readKeyValues(const Json& rangeAnswer, std::vector<KeyValue>& out);
bool readCount(const Json& rangeAnswer, std::int64_t& count);
bool readMore(const Json& rangeAnswer);
bool readSucceeded(const Json& txnAnswer);
// The answer of the txn's range operation at position index, or null.
const Json* rangeAnswerAt(const Json& txnAnswer, std::size_t index);
// The number of keys that the txn's delete operation at position index removed.
bool readDeletedAt(const Json& txnAnswer, std::size_t index, std::int64_t& deleted);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_REQUESTS_H_
