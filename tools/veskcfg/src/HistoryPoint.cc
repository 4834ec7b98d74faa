/*
 * Converts between the text of a history point and its numbers. Text of digits alone goes to the
 * position parser, and other text to a strict time parser that walks it with one index, place,
 * which each helper advances past what it accepted. The date then becomes a day count and the
 * whole a number of milliseconds since 1970 in UTC, which timeText turns back into text.
 */
#include "HistoryPoint.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace veskcfg {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly count digits of text at place into number, moving place past them.
bool readDigits(const std::string& text, std::size_t& place, std::size_t count, int& number) {
  // Checked before the loop so that it cannot read past the end. On failure place stays put, but
  // number may already have changed.
  if (place + count > text.size()) return false;
  number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[place + i];
    if (!isDigit(c)) return false;
    number = number * 10 + (c - '0');
  }
  place += count;
  return true;
}

bool expectChar(const std::string& text, std::size_t& place, char wanted) {
  if (place >= text.size() || text[place] != wanted) return false;
  ++place;
  return true;
}

// Days from 1970-01-01 to the date (proleptic Gregorian), the inverse of what gmtime does.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Days before the month, counted from March: April gives (153 * 1 + 2) / 5 = 31. For 1970-01-01
  // the year is 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080
  // - 719468 is 0.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs a month from 1 to 12, as it indexes the table unchecked.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The zone's offset east of UTC in minutes: Z, +HH:MM, -HH:MM or nothing (UTC).
bool readZone(const std::string& text, std::size_t& place, int& offsetMinutes) {
  offsetMinutes = 0;
  if (place == text.size()) return true;
  // Nothing may follow the Z; the same holds after a numeric offset below.
  if (text[place] == 'Z' || text[place] == 'z') return ++place == text.size();
  if (text[place] != '+' && text[place] != '-') return false;
  const int sign = text[place] == '-' ? -1 : 1;
  ++place;
  int hours = 0;
  int minutes = 0;
  if (!readDigits(text, place, 2, hours) || !expectChar(text, place, ':') ||
      !readDigits(text, place, 2, minutes) || hours > 23 || minutes > 59) {
    return false;
  }
  offsetMinutes = sign * (hours * 60 + minutes);
  return place == text.size();
}

bool parseTime(const std::string& text, std::int64_t& timeMs) {
  std::size_t place = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
  if (!readDigits(text, place, 4, year) || !expectChar(text, place, '-') ||
      !readDigits(text, place, 2, month) || !expectChar(text, place, '-') ||
      !readDigits(text, place, 2, day)) {
    return false;
  }
  // The month is tested first, since daysIn relies on it.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return false;
  if (place < text.size() && (text[place] == 'T' || text[place] == 't' || text[place] == ' ')) {
    ++place;
    if (!readDigits(text, place, 2, hour) || !expectChar(text, place, ':') ||
        !readDigits(text, place, 2, minute)) {
      return false;
    }
    if (place < text.size() && text[place] == ':') {
      ++place;
      if (!readDigits(text, place, 2, second)) return false;
      if (place < text.size() && text[place] == '.') {
        ++place;
        // One to three digits of a fraction of a second; more are refused, not rounded.
        std::size_t digits = 0;
        // Weights the digits by 100, 10 and 1, so .5 is 500 ms and .12 is 120 ms.
        int scale = 100;
        while (place < text.size() && isDigit(text[place]) && digits < 3) {
          milli += (text[place] - '0') * scale;
          scale /= 10;
          ++place;
          ++digits;
        }
        if (digits == 0 || (place < text.size() && isDigit(text[place]))) return false;
      }
    }
    // A leap second written as 60 is refused, and so is hour 24.
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  int offsetMinutes = 0;
  // Runs after a bare day too, so 2026-12-25+02:00 is midnight in that zone.
  if (!readZone(text, place, offsetMinutes)) return false;
  // The offset is subtracted to reach UTC: 10:04+02:00 becomes 08:04.
  const std::int64_t seconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  timeMs = seconds * 1000 + milli;
  return true;
}

}  // namespace

bool parsePosition(const std::string& text, VeskSetting::Position& position, std::string& error) {
  bool digits = !text.empty();
  for (const char c : text) digits = digits && isDigit(c);
  if (!digits) {
    error = "\"" + text + "\" is not a position (a change set's number, as log prints it)";
    return false;
  }
  VeskSetting::Position value = 0;
  constexpr VeskSetting::Position kMax = std::numeric_limits<VeskSetting::Position>::max();
  for (const char c : text) {
    const auto digit = static_cast<VeskSetting::Position>(c - '0');
    // Tests for overflow before multiplying, so position is written only with a value that fits.
    if (value > (kMax - digit) / 10) {
      error = "\"" + text + "\" is too large for a position";
      return false;
    }
    value = value * 10 + digit;
  }
  position = value;
  return true;
}

bool parseHistoryPoint(const std::string& text, HistoryPoint& point, std::string& error) {
  point = HistoryPoint();
  bool digits = !text.empty();
  for (const char c : text) digits = digits && isDigit(c);
  // Digits alone are never a year: 2026 is position 2026.
  if (digits) return parsePosition(text, point.position, error);
  if (!parseTime(text, point.timeMs)) {
    error = "\"" + text +
            "\" is neither a position (a change set's number) nor a time such as "
            "2026-12-25T10:04:05Z";
    return false;
  }
  point.isTime = true;
  return true;
}

std::string timeText(std::int64_t timeMs) {
  std::int64_t seconds = timeMs / 1000;
  std::int64_t milli = timeMs % 1000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 this
  // gives 999 ms and second -1, printed as 1969-12-31T23:59:59.999Z.
  if (milli < 0) {
    milli += 1000;
    seconds -= 1;
  }
  const auto asTime = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r fills the local parts, where gmtime would share one static buffer between threads.
  gmtime_r(&asTime, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(milli));
  return text;
}

}  // namespace veskcfg
