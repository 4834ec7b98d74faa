// A JSON writer that streams one value to an output stream as it is built, so that an answer of
// any size costs time linear in its size and memory bounded by what the caller holds, never the
// whole document. Strings are written byte-safe: bytes that are UTF-8 as a JSON string, others
// as {"base64": "..."} (ByteText.h, Base64.h). Keys must be UTF-8; callers put other names under
// the document's binary members themselves (JsonDocument.h).
//
// Layouts. kCompact writes one line without spaces; kIndented indents each member by two spaces
// per level, down to kIndentDepth levels, and below that writes the rest of a value on one line,
// so that a deep tree's document grows with its size and not with the square of its depth.
//
// The caller pairs every begin with its end and gives a key before each member of an object; the
// writer checks neither. It owns nothing; one thread uses an object.

#ifndef VESKCFG_JSON_WRITER_H_
#define VESKCFG_JSON_WRITER_H_

#include <ostream>
#include <string_view>
#include <vector>

namespace veskcfg {

inline constexpr std::size_t kIndentDepth = 16;

class JsonWriter {
 public:
  enum class Layout { kCompact, kIndented };

  JsonWriter(std::ostream& out, Layout layout) : out_(out), layout_(layout) {}

  void beginObject() { begin('{'); }
  void endObject() { end('}'); }
  void beginArray() { begin('['); }
  void endArray() { end(']'); }
  // The key of the next member of the object being written.
  void key(std::string_view utf8);
  // A string value: itself when bytes are UTF-8, else {"base64": ...}.
  void text(std::string_view bytes);

 private:
  void begin(char bracket);
  void end(char bracket);
  // What goes before a value: the separator from the previous member of an array, and its line.
  void beforeValue();
  void lineAt(std::size_t depth);
  bool indents(std::size_t depth) const {
    return layout_ == Layout::kIndented && depth <= kIndentDepth;
  }

  std::ostream& out_;
  const Layout layout_;
  std::vector<bool> hasMembers_;  // one per open object or array, innermost last
  bool afterKey_ = false;         // a key was written and its value not yet
};

// Writes bytes, which must be UTF-8, as a JSON string with its quotes: '"', '\\' and the control
// characters escaped, everything else as it is.
void writeJsonString(std::ostream& out, std::string_view utf8);

}  // namespace veskcfg

#endif  // VESKCFG_JSON_WRITER_H_
