/*
 * Turns the bytes of a named file or of standard input into an ImportPlan, writing one line on err
 * and answering kExitFailed when opening, reading or parsing fails. A separate check tells a
 * database file from a document by its first 16 bytes.
 */
#include "DocumentFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "CommandLine.h"
#include "ErrorWords.h"

namespace veskcfg {

int readDocumentFile(const std::string& file, ImportPlan& plan, std::ostream& err) {
  const bool fromInput = file == "-";
  const std::string name = fromInput ? "standard input" : file;
  std::ifstream in;
  if (!fromInput) {
    // Cleared first, so that an error left by an earlier call is not printed as the reason.
    errno = 0;
    in.open(file, std::ios::binary);
    if (!in) {
      err << "veskcfg: cannot read \"" << file << "\""
          << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
      return kExitFailed;
    }
  }
  std::istream& stream = fromInput ? std::cin : in;
  const std::string text(std::istreambuf_iterator<char>(stream), {});
  if (stream.bad()) {
    err << "veskcfg: cannot read \"" << name << "\"\n";
    return kExitFailed;
  }
  std::string error;
  if (!parseImport(text, plan, error)) {
    err << "veskcfg: \"" << name << "\": " << shortened(error) << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

bool isDatabaseFile(const std::string& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
  std::ifstream in(path, std::ios::binary);
  char start[sizeof kHeader] = {};
  in.read(start, sizeof start);
  // A file shorter than 16 bytes, or one that cannot be opened, fails on the count before anything
  // is compared.
  return in.gcount() == static_cast<std::streamsize>(sizeof start) &&
         std::memcmp(start, kHeader, sizeof kHeader) == 0;
}

}  // namespace veskcfg
