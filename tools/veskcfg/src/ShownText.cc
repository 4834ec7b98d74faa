/*
 * Decides whether text can be shown as it is, and otherwise builds a quoted form one byte or one
 * UTF-8 character at a time. shownValue sends whole values through shownText and gives absent and
 * digest values a bracketed form of their own.
 */
#include "ShownText.h"

#include <cstdio>

#include "ByteText.h"

namespace veskcfg {
namespace {

bool needsQuotes(const std::string& bytes, bool isPath) {
  // An empty text would vanish from the line, and a bare -> would look like the arrow that
  // printDelta puts between two values.
  if (bytes.empty() || bytes == "->" || !isUtf8(bytes)) return true;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '\\' || (isPath && c == '=')) {
      return true;
    }
  }
  return false;
}

// The length of the well-formed UTF-8 sequence that starts at place, or 0 when none does.
std::size_t utf8Length(const std::string& bytes, std::size_t place) {
  const auto lead = static_cast<unsigned char>(bytes[place]);
  // A stray continuation byte such as 0x80 is given length 2 here; isUtf8 then rejects the
  // sequence, and the result is 0.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (place + length > bytes.size()) return 0;
  return isUtf8(std::string_view(bytes).substr(place, length)) ? length : 0;
}

}  // namespace

std::string shownText(const std::string& bytes, bool isPath) {
  if (!needsQuotes(bytes, isPath)) return bytes;
  std::string shown = "\"";
  for (std::size_t place = 0; place < bytes.size();) {
    const char c = bytes[place];
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t length = utf8Length(bytes, place);
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (length == 0 || byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      // A whole character is copied at once, while an escape moves on by one byte: 0xc3 0x28 gives
      // \xc3 and then a plain (, since the second byte is tried afresh.
      shown.append(bytes, place, length);
      place += length;
      continue;
    }
    ++place;
  }
  return shown + "\"";
}

std::string shownValue(const VeskSetting::RecordedValue& value) {
  using State = VeskSetting::RecordedValue::State;
  switch (value.state) {
    case State::kAbsent:
      return "(none)";
    case State::kDigest:
      return "<sha256:" + value.bytes + ", " + std::to_string(value.length) + " bytes>";
    case State::kWhole:
      break;
  }
  return shownText(value.bytes);
}

}  // namespace veskcfg
