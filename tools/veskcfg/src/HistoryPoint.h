// The points of a store's history as an operator types them and reads them: a position (a
// change set's number, as log prints it) or a time in UTC. Pure functions, safe from any thread.

#ifndef VESKCFG_HISTORY_POINT_H_
#define VESKCFG_HISTORY_POINT_H_

#include <cstdint>
#include <string>

#include "History.h"

namespace veskcfg {

// A point typed on the command line: a position, or a time (ms since 1970, UTC).
struct HistoryPoint {
  bool isTime = false;
  VeskSetting::Position position = VeskSetting::kNoPosition;
  std::int64_t timeMs = 0;
};

// Reads text as a point: digits alone are a position; otherwise a time as ISO 8601 writes it,
// YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS[.fff]] (a space may stand for the T), followed by Z, by
// +HH:MM or -HH:MM, or by nothing, which means UTC. false with the reason in error when text is
// neither.
bool parseHistoryPoint(const std::string& text, HistoryPoint& point, std::string& error);

// Reads text as a position alone (digits); false with the reason in error.
bool parsePosition(const std::string& text, VeskSetting::Position& position, std::string& error);

// A time as log prints it: 2026-12-25T10:04:05.123Z.
std::string timeText(std::int64_t timeMs);

}  // namespace veskcfg

#endif  // VESKCFG_HISTORY_POINT_H_
