// How the process-wide store is chosen: VESK_SETTINGS_DB names a file store, a store that cannot
// be opened answers its failure instead of falling back to memory, and without the variable the
// store is in memory. Each case runs a fresh process, since the choice is made once per process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

vesk_test::ProgramResult probe(const std::vector<std::string>& calls, const char* location) {
  vesk_test::ProgramEnvironment environment;
  if (location != nullptr) {
    environment.set["VESK_SETTINGS_DB"] = location;
  } else {
    environment.unset.push_back("VESK_SETTINGS_DB");
  }
  auto result = vesk_test::runProgram(VESK_SETTING_ENV_PROBE, calls, environment);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result;
}

class SettingEnvironment : public ::testing::Test {
 protected:
  vesk_test::TempFolder folder_;
};

TEST_F(SettingEnvironment, VariableNamesTheFileThatEveryProcessShares) {
  const std::string file = folder_.file("env.db");
  EXPECT_EQ(probe({"set", "/vesk/net/port", "443"}, file.c_str()).out, "0\t\n");
  EXPECT_EQ(probe({"get", "/vesk/net/port"}, file.c_str()).out, "0\t443\n");
  std::shared_ptr<VeskSetting::SqliteBackend> store;
  ASSERT_EQ(VeskSetting::SqliteBackend::open(file, store), 0);
  std::string value;
  EXPECT_EQ(store->getParamValue("/vesk/net/port", value), 0);
  EXPECT_EQ(value, "443");
}

TEST_F(SettingEnvironment, StoreThatCannotBeOpenedAnswersWhyOnEveryCall) {
  const std::string garbage = folder_.file("garbage.db");
  vesk_test::writeFile(garbage, std::string(2048, '\x7f'));
  const auto result =
      probe({"get", "/vesk/a/b", "set", "/vesk/a/b", "1", "del", "/vesk/a/b"}, garbage.c_str());
  const std::string expected = "1001\tVESK_SETTINGS_DB: settings store \"" + garbage + "\"";
  // Each of the three calls answers the failure, on a line of its own.
  std::size_t answers = 0;
  for (std::size_t at = 0; (at = result.out.find(expected, at)) != std::string::npos; ++at) {
    EXPECT_TRUE(at == 0 || result.out[at - 1] == '\n');
    ++answers;
  }
  EXPECT_EQ(answers, 3u);
  EXPECT_THAT(result.out, HasSubstr("not a database"));
  EXPECT_EQ(vesk_test::readFile(garbage), std::string(2048, '\x7f'));

  const auto unknown = probe({"get", "/vesk/a/b"}, "nosuchkind://host:1");
  EXPECT_THAT(unknown.out, StartsWith("1003\t"));
  EXPECT_THAT(unknown.out, HasSubstr("unknown kind of location"));

  const auto folder = probe({"set", "/vesk/a/b", "1"}, folder_.path().c_str());
  EXPECT_THAT(folder.out, StartsWith("1003\t"));
}

TEST_F(SettingEnvironment, WithoutTheVariableTheStoreIsInMemory) {
  for (const char* location : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(probe({"set", "/vesk/m/p", "1", "get", "/vesk/m/p"}, location).out, "0\t\n0\t1\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(SettingEnvironment, FirstUseThroughOpenFileLeavesTheVariableAlone) {
  const std::string named = folder_.file("named.db");
  const std::string chosen = folder_.file("chosen.db");
  const auto result =
      probe({"open", chosen, "set", "/vesk/c/p", "2", "get", "/vesk/c/p"}, named.c_str());
  EXPECT_EQ(result.out, "0\t\n0\t\n0\t2\n");
  EXPECT_TRUE(std::filesystem::exists(chosen));
  EXPECT_FALSE(std::filesystem::exists(named));
}

}  // namespace
