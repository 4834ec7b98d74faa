/*
 * Reads an input to its end through a raw descriptor, with one loop for named files and standard
 * input alike.
 */
#include "ReadInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veskcfg {
namespace {

// A file descriptor opened here, closed with its owner.
class OpenedFile {
 public:
  explicit OpenedFile(int fd) : fd_(fd) {}
  ~OpenedFile() {
    // Standard input, which was not opened here, and the -1 of a failed open both fall outside
    // this test.
    if (fd_ > STDERR_FILENO) ::close(fd_);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string inputName(const std::string& file) { return file == "-" ? "standard input" : file; }

bool readInput(const std::string& file, std::string& bytes, std::string& error) {
  const OpenedFile input(file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(input.get(), buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      // A signal that came before any byte was read is no failure, so the read is tried again.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace veskcfg
