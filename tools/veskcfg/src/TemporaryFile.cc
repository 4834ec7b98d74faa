/*
 * Ties one file on disk to the life of an object. create() sets the path that read(), path() and
 * the destructor rely on, so it comes first. When writing the content fails the path stays set,
 * and the destructor still removes the partial file unless keep() was called.
 */
#include "TemporaryFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace veskcfg {

TemporaryFile::~TemporaryFile() {
  if (!path_.empty() && !kept_) ::unlink(path_.c_str());
}

std::string TemporaryFile::create(const std::string& prefix, const std::string& suffix,
                                  const std::string& content) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = (folder != nullptr && *folder == '/') ? folder : "/tmp";
  pattern += "/" + prefix + "XXXXXX" + suffix;
  // mkstemps writes the characters it chose into its argument, so it needs a writable copy that
  // ends in a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps makes the file with mode 0600.
  const int descriptor = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (descriptor < 0) {
    return "cannot create a file in " + pattern.substr(0, pattern.rfind('/')) + ": " +
           std::strerror(errno);
  }
  path_ = name.data();
  std::size_t written = 0;
  int error = 0;
  while (written < content.size() && error == 0) {
    const ssize_t wrote = ::write(descriptor, content.data() + written, content.size() - written);
    if (wrote < 0 && errno != EINTR) error = errno;
    if (wrote > 0) written += static_cast<std::size_t>(wrote);
  }
  // close can report a write error of its own, which is taken only when no earlier one is held.
  if (::close(descriptor) != 0 && error == 0) error = errno;
  return error == 0 ? "" : "cannot write " + path_ + ": " + std::strerror(error);
}

std::string TemporaryFile::read(std::string& content) const {
  errno = 0;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return "cannot read " + path_ + ": " + std::strerror(errno);
  content.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return "cannot read " + path_;
  return "";
}

}  // namespace veskcfg
