// A test of veskcfg on one store file of its own: runs the real program in the test's folder,
// with a home folder inside it and no VESK_SETTINGS_DB, optionally with standard input and more
// environment.

#ifndef VESK_TESTS_VESKCFG_ON_A_STORE_H_
#define VESK_TESTS_VESKCFG_ON_A_STORE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TempFolder.h"

class VeskcfgOnAStore : public ::testing::Test {
 protected:
  // Runs veskcfg with arguments, input on its standard input, and the variables of more set.
  vesk_test::ProgramResult run(const std::vector<std::string>& arguments,
                               const std::string& input = "",
                               const std::map<std::string, std::string>& more = {}) {
    vesk_test::ProgramEnvironment environment;
    environment.workingDirectory = folder_.path();
    environment.set = more;
    environment.set["HOME"] = folder_.file("home");
    environment.unset = {"XDG_DATA_HOME", "VESK_SETTINGS_DB"};
    if (input.empty()) return vesk_test::runProgram(VESKCFG_PROGRAM, arguments, environment);
    const std::string inputFile = folder_.file("input");
    vesk_test::writeFile(inputFile, input);
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" < \"$VESKCFG_INPUT\"",
                                    VESKCFG_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    environment.set["VESKCFG_INPUT"] = inputFile;
    return vesk_test::runProgram("/bin/sh", all, environment);
  }

  // run on store_.
  vesk_test::ProgramResult onStore(std::vector<std::string> arguments,
                                   const std::string& input = "",
                                   const std::map<std::string, std::string>& more = {}) {
    arguments.insert(arguments.begin(), {"--store", store_});
    return run(arguments, input, more);
  }

  // Runs a command on store_ that must succeed, and answers its output.
  std::string ok(const std::vector<std::string>& arguments) {
    const vesk_test::ProgramResult result = onStore(arguments);
    EXPECT_EQ(result.exitStatus, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
    return result.out;
  }

  // Writes a file of the test's folder; answers its path.
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = folder_.file(name);
    vesk_test::writeFile(path, content);
    return path;
  }

  vesk_test::TempFolder folder_;
  const std::string store_ = folder_.file("store.db");
};

#endif  // VESK_TESTS_VESKCFG_ON_A_STORE_H_
