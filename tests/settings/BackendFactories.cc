#include "BackendFactories.h"

#include <stdexcept>

#include "MemoryBackend.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace vesk_test {
namespace {

// A SQLite store in a database file of a folder of its own; the folder goes with the store.
std::shared_ptr<VeskSetting::SettingBackend> makeSqliteStore() {
  struct Holder {
    TempFolder folder;  // declared first, so removed after the store has closed its file
    std::shared_ptr<VeskSetting::SqliteBackend> store;
  };
  auto holder = std::make_shared<Holder>();
  const int code = VeskSetting::SqliteBackend::open(holder->folder.file("store.db"), holder->store);
  if (code != VeskSetting::kStoreOk) {
    throw std::runtime_error("cannot open a SQLite store: " + VeskSetting::Setting::lastError());
  }
  return std::shared_ptr<VeskSetting::SettingBackend>(holder, holder->store.get());
}

}  // namespace

std::vector<BackendFactory> contractBackends() {
  std::vector<BackendFactory> factories;
  factories.push_back({"Memory", [] { return std::make_shared<VeskSetting::MemoryBackend>(); }});
  factories.push_back({"Sqlite", makeSqliteStore});
  return factories;
}

}  // namespace vesk_test
