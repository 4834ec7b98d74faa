/*
 * Turns values into history records, compares them, and picks the entries that a group query takes
 * in. The choice between whole bytes and digest is made in record alone, which recorded calls too.
 * sameValue then goes by the state kept with the bytes, since 64 hex characters could also be a
 * whole value.
 */
#include "HistoryRecords.h"

#include <openssl/sha.h>

#include <chrono>
#include <new>

namespace VeskSetting {
namespace history {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(2 * SHA256_DIGEST_LENGTH, '0');
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    // High four bits first: byte 0xaf gives 'a' at 2 * i and 'f' after it.
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return text;
}

RecordedValue recorded(std::string_view value, std::size_t maxValueBytes) {
  RecordedValue out;
  record(value, maxValueBytes, out);
  return out;
}

void record(std::string_view value, std::size_t maxValueBytes, RecordedValue& out) {
  if (value.size() <= maxValueBytes) {
    out.bytes.assign(value);
    out.state = RecordedValue::State::kWhole;
  } else {
    out.bytes = sha256Hex(value);
    out.state = RecordedValue::State::kDigest;
  }
  // The original length, for a digest too: 5000 bytes under a limit of 1024 leave 64 characters
  // and length 5000.
  out.length = value.size();
}

bool sameValue(const RecordedValue& recorded, std::string_view value) {
  switch (recorded.state) {
    case RecordedValue::State::kWhole:
      return recorded.bytes == value;
    case RecordedValue::State::kDigest:
      // Lengths are compared first, so a value of another size costs no hash.
      return recorded.length == value.size() && recorded.bytes == sha256Hex(value);
    // An absent value equals nothing, not even an empty string.
    case RecordedValue::State::kAbsent:
      break;
  }
  return false;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool concerns(std::string_view groupPath, HistoryEntry::Kind kind, std::string_view path) {
  // For group /a/b/, a change at /a/b/x matches here; the removal of /a/ matches below, because it
  // took /a/b/ with it.
  if (path.substr(0, groupPath.size()) == groupPath) return true;
  return kind == HistoryEntry::Kind::kRemoved && groupPath.substr(0, path.size()) == path;
}

std::uint64_t recordedBytes(const HistoryEntry& entry) {
  return entry.path.size() + entry.before.bytes.size() + entry.after.bytes.size();
}

}  // namespace history
}  // namespace VeskSetting
