// Byte strings and text: whether bytes are UTF-8, and base64 (RFC 4648, the standard alphabet,
// with padding), the form in which veskcfg's JSON carries names and values that are not UTF-8.
// Pure functions, safe from any thread.

#ifndef VESKCFG_BYTE_TEXT_H_
#define VESKCFG_BYTE_TEXT_H_

#include <string>
#include <string_view>

namespace veskcfg {

// Whether bytes are well-formed UTF-8 (RFC 3629: shortest forms only, no surrogates, nothing
// above U+10FFFF), which is what a JSON string may hold.
bool isUtf8(std::string_view bytes);

std::string encodeBase64(std::string_view bytes);

// Decodes text into bytes: false when text is not base64 as encodeBase64 writes it (a length
// that is not a multiple of four, a byte outside the alphabet, padding anywhere but at the end).
bool decodeBase64(std::string_view text, std::string& bytes);

}  // namespace veskcfg

#endif  // VESKCFG_BYTE_TEXT_H_
