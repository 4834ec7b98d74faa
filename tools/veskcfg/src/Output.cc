#include "Output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "CommandLine.h"

namespace veskcfg {

DescriptorOutput::DescriptorOutput(int descriptor) : descriptor_(descriptor) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorOutput::~DescriptorOutput() { drain(); }

bool DescriptorOutput::writeAll(const char* bytes, std::size_t count) {
  while (count > 0 && failure_ == 0) {
    const ssize_t written = ::write(descriptor_, bytes, count);
    if (written < 0) {
      if (errno != EINTR) failure_ = errno;
      continue;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return failure_ == 0;
}

bool DescriptorOutput::drain() {
  const bool written = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return written;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type next) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(next, traits_type::eof())) return traits_type::not_eof(next);
  *pptr() = traits_type::to_char_type(next);
  pbump(1);
  return next;
}

std::streamsize DescriptorOutput::xsputn(const char* bytes, std::streamsize count) {
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (count <= room) {
    traits_type::copy(pptr(), bytes, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!drain() || !writeAll(bytes, static_cast<std::size_t>(count))) return 0;
  return count;
}

int DescriptorOutput::sync() { return drain() ? 0 : -1; }

void keepWriteFailuresAsErrors() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

int finishOutput(DescriptorOutput& output, std::ostream& err, int status) {
  output.pubsync();
  int failure = output.failure();
  // What stdio holds goes out with the close, whose failure (a deferred write error of the file
  // system) is a failure of the output too.
  if (std::fclose(stdout) != 0 && failure == 0) failure = errno;
  // A reader that closed its end (head) took what it wanted: that is no failure of the command.
  if (failure == 0 || failure == EPIPE || status != kExitOk) return status;
  err << "veskcfg: cannot write the output: " << std::strerror(failure) << "\n";
  return kExitFailed;
}

}  // namespace veskcfg
