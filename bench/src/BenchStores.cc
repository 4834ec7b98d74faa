#include "BenchStores.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "MemoryBackend.h"
#include "Setting.h"
#include "SqliteBackend.h"

namespace vesk_bench {

TempFolder::TempFolder() {
  std::error_code failed;
  std::string pattern = (std::filesystem::temp_directory_path(failed) / "vesk-bench-XXXXXX");
  if (failed) return;
  if (mkdtemp(pattern.data()) != nullptr) path_ = std::move(pattern);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

const std::vector<StoreKind>& storeKinds() {
  static const std::vector<StoreKind> kinds = {
      {"memory",
       [](const std::string&, std::string&) {
         return std::shared_ptr<VeskSetting::SettingBackend>(
             std::make_shared<VeskSetting::MemoryBackend>());
       },
       registerMemoryLimits},
      {"sqlite",
       [](const std::string& folder, std::string& error) {
         std::shared_ptr<VeskSetting::SqliteBackend> opened;
         if (VeskSetting::SqliteBackend::open(folder + "/settings.db", opened) !=
             VeskSetting::kStoreOk) {
           error = VeskSetting::Setting::lastError();
         }
         return std::shared_ptr<VeskSetting::SettingBackend>(std::move(opened));
       },
       registerSqliteLimits},
  };
  return kinds;
}

int prepare(BenchStore& store) {
  std::call_once(store.filled, [&store] { store.fillCode = fill(*store.backend); });
  if (store.fillCode == VeskSetting::kStoreOk) VeskSetting::Setting::useBackend(store.backend);
  return store.fillCode;
}

}  // namespace vesk_bench
