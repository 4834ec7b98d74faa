// What every backend's history shares: how a value is recorded (whole, or by its SHA-256 digest
// past the retention's bound), the clock a change set is stamped with, and which recorded paths a
// query of a group concerns. Internal to the settings library.

#ifndef VESK_SETTING_HISTORY_RECORDS_H_
#define VESK_SETTING_HISTORY_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "History.h"

namespace VeskSetting {
namespace history {

// The lower-case hex SHA-256 of bytes (64 characters).
std::string sha256Hex(std::string_view bytes);

// value as a history records it: whole when it holds at most maxValueBytes bytes, else by its
// length and digest. Throws std::bad_alloc alone.
RecordedValue recorded(std::string_view value, std::size_t maxValueBytes);
// The same into out, reusing out's storage. Throws std::bad_alloc alone, leaving out valid.
void record(std::string_view value, std::size_t maxValueBytes, RecordedValue& out);

// Whether a recorded value is the value given: the same bytes, or the same length and digest.
bool sameValue(const RecordedValue& recorded, std::string_view value);

// Milliseconds since 1970, UTC, by the system's clock: the time a change set is stamped with.
std::int64_t nowMs();

// Whether a change of kind at path is a change at or below groupPath: a path below it, or the
// removal of a group at or above it.
bool concerns(std::string_view groupPath, HistoryEntry::Kind kind, std::string_view path);

// The bytes a recorded change counts against HistoryRetention::maxBytes: its path and values.
std::uint64_t recordedBytes(const HistoryEntry& entry);

}  // namespace history
}  // namespace VeskSetting

#endif  // VESK_SETTING_HISTORY_RECORDS_H_
