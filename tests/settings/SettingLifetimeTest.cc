// The process-wide store outlives the host's static objects: one whose destructor uses it after
// main has returned finds it whole, in memory and on a file store, and what it writes there is
// kept. The host runs as a process of its own, since only a process's exit runs those destructors.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

TEST(SettingLifetime, AStaticObjectsDestructorUsesTheStoreAfterMainHasReturned) {
  vesk_test::TempFolder folder;
  const std::string file = folder.file("exit.db");
  struct Case {
    const char* store;
    std::string location;  // empty: the variable is unset, and the store is in memory
  };
  for (const Case& run : std::vector<Case>{{"memory", ""}, {"file", file}}) {
    SCOPED_TRACE(run.store);
    vesk_test::ProgramEnvironment environment;
    if (run.location.empty()) {
      environment.unset.push_back("VESK_SETTINGS_DB");
    } else {
      environment.set["VESK_SETTINGS_DB"] = run.location;
    }
    const auto result =
        vesk_test::runProgram(VESK_SETTING_AT_EXIT_PROBE, {"from main"}, environment);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "0\t\n0\tfrom main\n0\t\n0\tat exit\n");
    EXPECT_EQ(result.err, "");  // a sanitizer's report, for one
  }
  std::shared_ptr<VeskSetting::SqliteBackend> store;
  ASSERT_EQ(VeskSetting::SqliteBackend::open(file, store), 0);
  std::string value;
  EXPECT_EQ(store->getParamValue("/vesk/exit/from-destructor", value), 0);
  EXPECT_EQ(value, "at exit");
}

}  // namespace
