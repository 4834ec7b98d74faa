// Standard base64 (RFC 4648: its alphabet, with padding) by OpenSSL's block functions: the
// encoding of keys and values in etcd's JSON gateway, and of the names and values that are not
// UTF-8 in veskcfg's JSON. Pure functions, safe from any thread. Defined here, in the header, so
// that the library and the tools that use its internal headers share one copy; whoever includes
// it links OpenSSL's libcrypto.

#ifndef VESK_SETTING_BASE64_H_
#define VESK_SETTING_BASE64_H_

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace VeskSetting {
namespace base64 {

inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// OpenSSL's block functions take int lengths: long inputs go through in chunks that keep the
// 3-byte to 4-character grouping.
inline constexpr std::size_t kChunkBytes = 3 * 1024 * 1024;
inline constexpr std::size_t kChunkChars = kChunkBytes / 3 * 4;

inline const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace base64

inline std::string base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += base64::kChunkBytes) {
    const std::string_view chunk = bytes.substr(at, base64::kChunkBytes);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[written]), base64::bytesOf(chunk),
                        static_cast<int>(chunk.size())));
  }
  out.resize(written);
  return out;
}

// Decodes text into out. False, with out unspecified, when text is not base64 as base64Encode
// writes it: a length that is not a multiple of four, a byte outside the alphabet (white space
// too), or padding anywhere but in the last one or two places.
inline bool base64Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  const std::size_t padStart = std::min(text.size(), text.find('='));
  const std::size_t padding = text.size() - padStart;
  if (padding > 2 || text.find_first_not_of('=', padStart) != std::string_view::npos ||
      text.substr(0, padStart).find_first_not_of(base64::kAlphabet) != std::string_view::npos) {
    return false;
  }
  out.assign(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += base64::kChunkChars) {
    const std::string_view chunk = text.substr(at, base64::kChunkChars);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[written]),
                                        base64::bytesOf(chunk), static_cast<int>(chunk.size()));
    if (decoded < 0) return false;
    written += static_cast<std::size_t>(decoded);
  }
  // EVP_DecodeBlock counts the bytes that the padding stands for: take them off.
  out.resize(written - padding);
  return true;
}

}  // namespace VeskSetting

#endif  // VESK_SETTING_BASE64_H_
