#include "BackendLocation.h"

#include <cctype>
#include <memory>
#include <string_view>
#include <utility>

#include "ReadOnlyBackend.h"
#include "SettingTypes.h"
#include "SqliteBackend.h"

#ifdef VESK_SETTING_WITH_ETCD
#include "EtcdBackend.h"
#endif

namespace VeskSetting {
namespace {

// The scheme of "SCHEME://REST" (letters, digits, "+", "-", "." after a leading letter), or empty
// when location has none and so is a file path.
std::string_view schemeOf(std::string_view location) {
  const std::size_t end = location.find("://");
  if (end == std::string_view::npos || end == 0) return {};
  const std::string_view scheme = location.substr(0, end);
  if (std::isalpha(static_cast<unsigned char>(scheme[0])) == 0) return {};
  for (const char c : scheme) {
    const bool allowed =
        std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    if (!allowed) return {};
  }
  return scheme;
}

// Opens a store of one scheme at its location; as openBackend.
using OpenScheme = Status (*)(const std::string& location, Access access,
                              std::shared_ptr<SettingBackend>& out);

#ifdef VESK_SETTING_WITH_ETCD
// The etcd store has no read-only mode of its own: it is wrapped in one.
[[nodiscard]] Status openEtcd(const std::string& location, Access access,
                              std::shared_ptr<SettingBackend>& out) {
  std::shared_ptr<SettingBackend> opened;
  Status status = openEtcdBackend(location, opened);
  if (status.ok()) {
    out = access == Access::kReadOnly ? std::make_shared<ReadOnlyBackend>(std::move(opened))
                                      : std::move(opened);
  }
  return status;
}
constexpr OpenScheme kOpenEtcd = openEtcd;
#else
constexpr OpenScheme kOpenEtcd = nullptr;
#endif

// Every scheme the library knows, and how this build opens it: nullptr for a scheme it was built
// without.
struct Scheme {
  std::string_view name;
  std::string_view piece;  // what the build would need, for the refusal's text
  OpenScheme open;
};
constexpr Scheme kSchemes[] = {
    {"etcd", "etcd", kOpenEtcd},
};

}  // namespace

bool isFileLocation(const std::string& location) { return schemeOf(location).empty(); }

Status openFileBackend(const std::string& path, Access access,
                       std::shared_ptr<SettingBackend>& out) {
  SqliteOptions options;
  options.readOnly = access == Access::kReadOnly;
  std::shared_ptr<SqliteBackend> opened;
  Status status = SqliteBackend::open(path, opened, options);
  if (status.ok()) out = std::move(opened);
  return status;
}

Status openBackend(const std::string& location, Access access,
                   std::shared_ptr<SettingBackend>& out) {
  const std::string_view scheme = schemeOf(location);
  if (scheme.empty()) return openFileBackend(location, access, out);
  for (const Scheme& known : kSchemes) {
    if (known.name != scheme) continue;
    if (known.open == nullptr) {
      return Status::storeFailure(kStoreCannotOpen, location,
                                  "this library was built without " + std::string(known.piece));
    }
    return known.open(location, access, out);
  }
  return Status::storeFailure(kStoreCannotOpen, location,
                              "unknown kind of location \"" + std::string(scheme) + "://\"");
}

}  // namespace VeskSetting
