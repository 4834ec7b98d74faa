/*
 * Streams JSON straight to the output, with commas and line breaks decided from a stack that holds
 * one flag per open object or array. key writes a member's separator and sets afterKey_; the value
 * that follows clears it in beforeValue and adds no separator of its own. Array elements have no
 * key, so beforeValue separates them itself.
 */
#include "JsonWriter.h"

#include <string>

#include "Base64.h"
#include "ByteText.h"

namespace veskcfg {

void writeJsonString(std::ostream& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  std::size_t plain = 0;  // the start of the bytes not yet written
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Bytes that need no escape gather into a run that goes out in one write; those of 0x80 and
    // above belong to it, so UTF-8 sequences pass unchanged.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.write(utf8.data() + plain, static_cast<std::streamsize>(i - plain));
    plain = i + 1;
    switch (byte) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\b':
        out << "\\b";
        break;
      case '\f':
        out << "\\f";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        out << "\\u00" << kHex[byte >> 4] << kHex[byte & 0xF];
    }
  }
  out.write(utf8.data() + plain, static_cast<std::streamsize>(utf8.size() - plain));
  out.put('"');
}

void JsonWriter::lineAt(std::size_t depth) {
  out_.put('\n');
  for (std::size_t i = 0; i < depth; ++i) out_ << "  ";
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasMembers_.empty()) return;
  if (hasMembers_.back()) out_.put(',');
  hasMembers_.back() = true;
  if (indents(hasMembers_.size())) lineAt(hasMembers_.size());
}

void JsonWriter::begin(char bracket) {
  beforeValue();
  out_.put(bracket);
  hasMembers_.push_back(false);
}

void JsonWriter::end(char bracket) {
  const std::size_t depth = hasMembers_.size();
  // An empty object or array closes on the line it opened, as {} or [].
  if (hasMembers_.back() && indents(depth)) lineAt(depth - 1);
  hasMembers_.pop_back();
  out_.put(bracket);
}

void JsonWriter::key(std::string_view utf8) {
  if (hasMembers_.back()) out_.put(',');
  hasMembers_.back() = true;
  const bool indented = indents(hasMembers_.size());
  if (indented) lineAt(hasMembers_.size());
  writeJsonString(out_, utf8);
  out_ << (indented ? ": " : ":");
  afterKey_ = true;
}

void JsonWriter::text(std::string_view bytes) {
  if (isUtf8(bytes)) {
    beforeValue();
    writeJsonString(out_, bytes);
    return;
  }
  beginObject();
  key("base64");
  // writeJsonString does not touch afterKey_, so it is cleared here; left set, it would drop the
  // comma before the next array element.
  beforeValue();
  writeJsonString(out_, VeskSetting::base64Encode(bytes));
  endObject();
}

}  // namespace veskcfg
