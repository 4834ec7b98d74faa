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

#ifdef VESK_BENCH_WITH_ETCD
#include <list>

#include "EtcdBackend.h"
#endif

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

namespace {

#ifdef VESK_BENCH_WITH_ETCD
// A listing on etcd costs the member's range of the group's entries, some microseconds per entry:
// its listing sizes stop at 1,000, which keeps a run of every pair within minutes.
const std::vector<std::size_t> kEtcdListingSizes = {10, 100, 1000};
// A batch is one etcd transaction, which etcd bounds to 128 operations by default: 32 writes of
// these contents take fewer than 100 (two per new parameter, and no write creates more than two
// groups, only the first more than one).
constexpr std::size_t kEtcdFillBatch = 32;

// Opens the cluster that location names and checks that it holds no settings yet.
std::shared_ptr<VeskSetting::SettingBackend> openEmptyEtcd(const std::string& location,
                                                           std::string& error) {
  std::shared_ptr<VeskSetting::SettingBackend> opened;
  if (const VeskSetting::Status status = VeskSetting::openEtcdBackend(location, opened);
      !status.ok()) {
    error = status.text();
    return nullptr;
  }
  std::list<std::string> subGroups;
  std::list<std::string> names;
  std::list<std::string> values;
  VeskSetting::Status status = opened->getGroupSubGroups("/vesk/", subGroups);
  if (status.ok()) status = opened->getGroupParams("/vesk/", names, values);
  if (!status.ok()) {
    error = status.text();
    return nullptr;
  }
  if (!subGroups.empty() || !names.empty()) {
    error = "the cluster holds settings already; the benchmark fills an empty cluster only";
    return nullptr;
  }
  return opened;
}

void addEtcd(std::vector<StoreKind>& kinds) {
  const char* location = getenv("VESK_BENCH_ETCD");
  if (location == nullptr || *location == '\0') return;
  kinds.push_back({"etcd",
                   [named = std::string(location)](const std::string&, std::string& error) {
                     return openEmptyEtcd(named, error);
                   },
                   kEtcdListingSizes, kEtcdFillBatch, registerEtcdLimits});
}
#else
void addEtcd(std::vector<StoreKind>&) {}
#endif

}  // namespace

const std::vector<StoreKind>& storeKinds() {
  static const std::vector<StoreKind> kinds = [] {
    std::vector<StoreKind> made = {
        {"memory",
         [](const std::string&, std::string&) {
           return std::shared_ptr<VeskSetting::SettingBackend>(
               std::make_shared<VeskSetting::MemoryBackend>());
         },
         defaultListingSizes(), 0, registerMemoryLimits},
        {"sqlite",
         [](const std::string& folder, std::string& error) {
           std::shared_ptr<VeskSetting::SqliteBackend> opened;
           const VeskSetting::Status status =
               VeskSetting::SqliteBackend::open(folder + "/settings.db", opened);
           if (!status.ok()) error = status.text();
           return std::shared_ptr<VeskSetting::SettingBackend>(std::move(opened));
         },
         defaultListingSizes(), 0, registerSqliteLimits},
    };
    addEtcd(made);
    return made;
  }();
  return kinds;
}

int prepare(BenchStore& store) {
  std::call_once(store.filled, [&store] {
    const VeskSetting::Status filled =
        fill(*store.backend, store.kind->listingSizes, store.kind->fillBatchSize);
    store.fillCode = filled.code();
    if (!filled.ok()) {
      store.fillError = "store code " + std::to_string(store.fillCode) + ": " + filled.text();
    }
  });
  if (store.fillCode == VeskSetting::kStoreOk) VeskSetting::Setting::useBackend(store.backend);
  return store.fillCode;
}

}  // namespace vesk_bench
