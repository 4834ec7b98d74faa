// veskcfg: reads and writes the system parameters under /vesk/ from the command line.

#include <unistd.h>

#include <exception>
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "Output.h"
#include "Setting.h"

namespace {

int run(int argc, char** argv, std::ostream& out) {
  veskcfg::Invocation invocation;
  const int early = veskcfg::parseCommandLine(argc, argv, invocation);
  if (early >= 0) return early;
  try {
    return veskcfg::runInvocation(invocation, out, std::cerr);
  } catch (const std::exception& failure) {
    std::cerr << "veskcfg: " << failure.what() << "\n";
    return veskcfg::kExitFailed;
  }
}

// Sends std::cout (which the help and the version use) to a buffer while the object lives.
class CoutRedirect {
 public:
  explicit CoutRedirect(std::streambuf* buffer) : previous_(std::cout.rdbuf(buffer)) {}
  ~CoutRedirect() { std::cout.rdbuf(previous_); }
  CoutRedirect(const CoutRedirect&) = delete;
  CoutRedirect& operator=(const CoutRedirect&) = delete;

 private:
  std::streambuf* previous_;
};

}  // namespace

int main(int argc, char** argv) {
  veskcfg::keepWriteFailuresAsErrors();
  veskcfg::DescriptorOutput output(STDOUT_FILENO);
  int status;
  {
    const CoutRedirect redirect(&output);
    status = run(argc, argv, std::cout);
  }
  status = veskcfg::finishOutput(output, std::cerr, status);
  // The process-wide store is never destroyed; closing its files here leaves them tidy.
  VeskSetting::Setting::useBackend(nullptr);
  return status;
}
