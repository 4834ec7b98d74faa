// Runs a program as a child process, with arguments, an environment and standard input of the
// test's choosing, and collects its exit status and output; or starts programs that run side by
// side with the test, and waits for them.

#ifndef VESK_TESTS_COMMON_RUN_PROGRAM_H_
#define VESK_TESTS_COMMON_RUN_PROGRAM_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vesk_test {

struct ProgramResult {
  int exitStatus = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;      // what it wrote on standard output
  std::string err;      // what it wrote on standard error
};

struct ProgramEnvironment {
  std::map<std::string, std::string> set;  // variables given these values
  std::vector<std::string> unset;          // variables removed
  std::string workingDirectory;            // empty: the test's own
};

// Runs program with arguments (program itself is argument zero) in this process's environment
// changed as environment says.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramEnvironment& environment = ProgramEnvironment());

// Starts the program arguments[0] with arguments (itself as argument zero) in this process's
// environment, its output and input the test's own, and returns at once: the child's process id,
// or -1 when it could not be started. For programs a test runs side by side; waitForExit ends each.
pid_t startProgram(const std::vector<std::string>& arguments);

// Waits until the child pid ends: its exit status, or -1 when it did not exit normally or is no
// child of this process.
int waitForExit(pid_t pid);

}  // namespace vesk_test

#endif  // VESK_TESTS_COMMON_RUN_PROGRAM_H_
