#include "BackendFactories.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "MemoryBackend.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

#ifdef VESK_TEST_WITH_ETCD
#include "EtcdBackend.h"
#include "EtcdTestSupport.h"
#endif

namespace vesk_test {
namespace {

// A SQLite store in a database file of a folder of its own; the folder goes with the store.
std::shared_ptr<VeskSetting::SettingBackend> makeSqliteStore() {
  struct Holder {
    TempFolder folder;  // declared first, so removed after the store has closed its file
    std::shared_ptr<VeskSetting::SqliteBackend> store;
  };
  auto holder = std::make_shared<Holder>();
  const VeskSetting::Status opened =
      VeskSetting::SqliteBackend::open(holder->folder.file("store.db"), holder->store);
  if (!opened.ok()) {
    throw std::runtime_error("cannot open a SQLite store: " + opened.text());
  }
  return std::shared_ptr<VeskSetting::SettingBackend>(holder, holder->store.get());
}

}  // namespace

std::vector<BackendFactory> contractBackends() {
  std::vector<BackendFactory> factories;
  factories.push_back({"Memory", [] { return std::make_shared<VeskSetting::MemoryBackend>(); }});
  factories.push_back({"Sqlite", makeSqliteStore});
#ifdef VESK_TEST_WITH_ETCD
  // A cluster named by VESK_TEST_ETCD ("HOST:PORT[,HOST:PORT...]"); its settings are wiped
  // before each test, so that every test starts from an empty store.
  if (!endpointsFrom("VESK_TEST_ETCD").empty()) {
    factories.push_back({"Etcd", []() -> std::shared_ptr<VeskSetting::SettingBackend> {
                           const auto options = testOptions(endpointsFrom("VESK_TEST_ETCD"));
                           EXPECT_EQ(wipeSettings(options), 0)
                               << "the test cluster cannot be reset";
                           return std::make_shared<VeskSetting::EtcdBackend>(options);
                         }});
  }
#endif
  return factories;
}

}  // namespace vesk_test
