// Byte strings and text: whether bytes are UTF-8, which veskcfg's JSON carries as strings; it
// carries other bytes in base64 (the settings library's Base64.h). Pure functions, safe from any
// thread.

#ifndef VESKCFG_BYTE_TEXT_H_
#define VESKCFG_BYTE_TEXT_H_

#include <string>
#include <string_view>

namespace veskcfg {

// Whether bytes are well-formed UTF-8 (RFC 3629: shortest forms only, no surrogates, nothing
// above U+10FFFF), which is what a JSON string may hold.
bool isUtf8(std::string_view bytes);

}  // namespace veskcfg

#endif  // VESKCFG_BYTE_TEXT_H_
