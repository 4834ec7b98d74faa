// The process-wide store object and the replacement of its backend.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MemoryBackend.h"
#include "Setting.h"

namespace {

using VeskSetting::Setting;

TEST(Setting, InstanceIsOneObjectThatForwardsToItsBackend) {
  ASSERT_NE(Setting::instance(), nullptr);
  EXPECT_EQ(Setting::instance(), Setting::instance());
  ASSERT_EQ(Setting::instance()->modParam("/vesk/s/p", {{"value", "1"}}), 0);
  std::string value;
  ASSERT_EQ(Setting::instance()->getParamValue("/vesk/s/p", value), 0);
  EXPECT_EQ(value, "1");
}

TEST(Setting, UseBackendSwapsAndReturnsThePrevious) {
  auto mine = std::make_shared<VeskSetting::MemoryBackend>();
  ASSERT_EQ(mine->modParam("/vesk/mine/p", {{"value", "m"}}), 0);
  auto previous = Setting::useBackend(mine);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(Setting::backend(), mine);

  std::string value;
  EXPECT_EQ(Setting::instance()->getParamValue("/vesk/mine/p", value), 0);
  EXPECT_EQ(value, "m");

  EXPECT_EQ(Setting::useBackend(nullptr), mine);  // a fresh, empty memory store
  EXPECT_EQ(Setting::instance()->getParamValue("/vesk/mine/p", value),
            VeskSetting::kStoreNoSuchGroup);
  Setting::useBackend(previous);
  EXPECT_EQ(Setting::backend(), previous);
}

}  // namespace
