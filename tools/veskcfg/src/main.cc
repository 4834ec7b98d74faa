// veskcfg: reads and writes the system parameters under /vesk/ from the command line.

#include <exception>
#include <iostream>

#include "CommandLine.h"
#include "Commands.h"

int main(int argc, char** argv) {
  veskcfg::Invocation invocation;
  const int early = veskcfg::parseCommandLine(argc, argv, invocation);
  if (early >= 0) return early;
  try {
    return veskcfg::runInvocation(invocation, std::cout, std::cerr);
  } catch (const std::exception& failure) {
    std::cerr << "veskcfg: " << failure.what() << "\n";
    return veskcfg::kExitFailed;
  }
}
