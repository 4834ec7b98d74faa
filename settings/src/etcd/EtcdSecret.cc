#include "EtcdSecret.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <memory>

namespace VeskSetting {
namespace etcd {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void Secret::wipe() {
  text_.resize(text_.capacity());
  OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

bool readSecretFile(const std::string& path, Secret& secret) {
  secret.wipe();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  // Reads into a buffer reserved up front, so that growing the text never leaves a copy behind.
  std::string& text = secret.text();
  text.reserve(4096);
  char chunk[256];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (text.size() + got > text.capacity()) {
      OPENSSL_cleanse(chunk, sizeof chunk);
      secret.wipe();
      return false;  // far longer than any password
    }
    text.append(chunk, got);
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  if (std::ferror(file.get())) {
    secret.wipe();
    return false;
  }
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return true;
}

}  // namespace etcd
}  // namespace VeskSetting
