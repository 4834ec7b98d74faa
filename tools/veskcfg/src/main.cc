// veskcfg: reads and writes the system parameters under /vesk/ from the command line.

#include <exception>
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"
#include "Setting.h"

int main(int argc, char** argv) {
  veskcfg::Invocation invocation;
  const int early = veskcfg::parseCommandLine(argc, argv, invocation);
  if (early >= 0) return early;
  int status;
  try {
    status = veskcfg::runInvocation(invocation, std::cout, std::cerr);
  } catch (const std::exception& failure) {
    std::cerr << "veskcfg: " << failure.what() << "\n";
    status = veskcfg::kExitFailed;
  }
  // The process-wide store is never destroyed; closing its files here leaves them tidy.
  VeskSetting::Setting::useBackend(nullptr);
  return status;
}
