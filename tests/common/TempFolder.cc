/*
 * Makes a uniquely named folder with mkdtemp, deletes its whole tree in the destructor, and reads
 * or replaces files as raw bytes.
 */
#include "TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vesk_test {

TempFolder::TempFolder(const std::string& prefix) {
  std::error_code failed;
  std::filesystem::path base = std::filesystem::temp_directory_path(failed);
  if (failed) base = "/tmp";
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the X characters in place, so pattern holds the real name only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder %s: %s\n", pattern.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The overload with an error code does not throw on a file system error, which in a destructor
  // would end the process.
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::error_code ignored;
  // Turns away folders and missing paths before a stream is opened on them.
  if (!std::filesystem::is_regular_file(path, ignored)) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vesk_test
