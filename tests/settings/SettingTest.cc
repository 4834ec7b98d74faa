// The process-wide store object and the replacement of its backend.

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "MemoryBackend.h"
#include "Setting.h"
#include "SettingBackend.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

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

TEST(Setting, OpenFileInstallsAFileStoreAndBatchesReachIt) {
  vesk_test::TempFolder folder;
  const std::string file = folder.file("store.db");
  auto previous = Setting::useBackend(nullptr);
  ASSERT_EQ(Setting::openFile(file), 0) << Setting::lastError();
  auto installed = std::dynamic_pointer_cast<VeskSetting::SqliteBackend>(Setting::backend());
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed->path(), file);

  Setting* store = Setting::instance();
  ASSERT_EQ(Setting::beginBatch(), 0);
  ASSERT_EQ(store->modParam("/vesk/f/one", {{"value", "1"}}), 0);
  ASSERT_EQ(store->modParam("/vesk/f/two", {{"value", "2"}}), 0);
  Setting::abortBatch();
  std::string value;
  EXPECT_EQ(store->getParamValue("/vesk/f/one", value), VeskSetting::kStoreNoSuchGroup);
  ASSERT_EQ(Setting::beginBatch(), 0);
  ASSERT_EQ(store->modParam("/vesk/f/one", {{"value", "1"}}), 0);
  ASSERT_EQ(Setting::commitBatch(), 0);

  // The data is in the file, for any other store that opens it.
  std::shared_ptr<VeskSetting::SqliteBackend> other;
  ASSERT_EQ(VeskSetting::SqliteBackend::open(file, other), 0);
  EXPECT_EQ(other->getParamValue("/vesk/f/one", value), 0);
  EXPECT_EQ(value, "1");
  Setting::useBackend(previous);
}

TEST(Setting, ABackendWithoutBatchesRefusesThemAndSaysSo) {
  // Only what every backend must answer: no batches, no history.
  struct Plain final : VeskSetting::SettingBackend {
    int getParamValue(const std::string&, std::string&) override { return 0; }
    int modParam(const std::string&, const std::map<std::string, std::string>&) override {
      return 0;
    }
    int getGroupSubGroups(const std::string&, std::list<std::string>&) override { return 0; }
    int getGroupParams(const std::string&, std::list<std::string>&,
                       std::list<std::string>&) override {
      return 0;
    }
  };
  auto previous = Setting::useBackend(std::make_shared<Plain>());
  EXPECT_EQ(Setting::beginBatch(), VeskSetting::kStoreFailed);
  EXPECT_EQ(Setting::lastError(), "this settings store does not support batches");
  EXPECT_EQ(Setting::commitBatch(), VeskSetting::kStoreFailed);
  Setting::abortBatch();
  Setting::useBackend(previous);
}

TEST(Setting, LastErrorBelongsToTheCallingThread) {
  vesk_test::TempFolder folder;
  EXPECT_EQ(Setting::openFile(folder.path()), VeskSetting::kStoreCannotOpen);
  const std::string mine = Setting::lastError();
  EXPECT_NE(mine.find(folder.path()), std::string::npos);
  std::string theirs = "unset";
  std::thread([&] {
    theirs = Setting::lastError();
    Setting::openFile("");
  }).join();
  EXPECT_EQ(theirs, "");
  EXPECT_EQ(Setting::lastError(), mine);
}

// watch refuses what is not a group, and an empty callback, before the backend sees them; a
// backend without change notification says so.
TEST(Setting, WatchTakesAGroupAndACallbackAndForwardsToTheBackend) {
  std::unique_ptr<VeskSetting::Subscription> subscription;
  const VeskSetting::WatchCallback ignore = [](const VeskSetting::Change&) {};
  for (const char* path : {"/vesk/net/port", "/other/", "", "/vesk"}) {
    EXPECT_EQ(Setting::instance()->watch(path, ignore, subscription), VeskSetting::kStoreBadPath)
        << path;
  }
  EXPECT_EQ(Setting::instance()->watch("/vesk/", nullptr, subscription),
            VeskSetting::kStoreBadPath);
  EXPECT_FALSE(subscription);

  Setting::useBackend(nullptr);
  ASSERT_EQ(Setting::instance()->watch("/vesk/", ignore, subscription), VeskSetting::kStoreOk);
  EXPECT_TRUE(subscription);
}

}  // namespace
