#include "Base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace VeskSetting {
namespace etcd {
namespace {

// OpenSSL's block functions take int lengths: long inputs go through in chunks that keep the
// 3-byte to 4-character grouping.
constexpr std::size_t kChunkBytes = 3 * 1024 * 1024;
constexpr std::size_t kChunkChars = kChunkBytes / 3 * 4;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    const std::string_view chunk = bytes.substr(at, kChunkBytes);
    written +=
        static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[written]),
                                                 bytesOf(chunk), static_cast<int>(chunk.size())));
  }
  out.resize(written);
  return out;
}

bool base64Decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += kChunkChars) {
    const std::string_view chunk = text.substr(at, kChunkChars);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[written]),
                                        bytesOf(chunk), static_cast<int>(chunk.size()));
    if (decoded < 0) return false;
    written += static_cast<std::size_t>(decoded);
  }
  // Padding only ends the text; EVP_DecodeBlock counts the bytes it stands for: take them off.
  const std::size_t padStart = std::min(text.size(), text.find('='));
  const std::size_t padding = text.size() - padStart;
  if (padding > 2 || text.find_first_not_of('=', padStart) != std::string_view::npos) {
    return false;
  }
  out.resize(written - padding);
  return true;
}

}  // namespace etcd
}  // namespace VeskSetting
