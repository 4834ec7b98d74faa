// The two path helpers: a caller's group name becomes "/vesk/.../", and a parameter path is that
// group path followed directly by the parameter's name.

#include <cstring>
#include <string>

#include "InterfaceCodes.h"
#include "StorePath.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {
namespace {

constexpr char kRoot[] = "/vesk";         // the fixed root, without its trailing "/"
constexpr char kRootPrefix[] = "/vesk/";  // the prefix of every path under the root
constexpr std::size_t kRootLength = sizeof(kRoot) - 1;
constexpr std::size_t kPrefixLength = sizeof(kRootPrefix) - 1;

// Replaces path with the group path of group (length bytes) followed by extra (extraLength
// bytes), growing path's buffer at most once.
void assignPath(const char* group, std::size_t length, const char* extra, std::size_t extraLength,
                std::string& path) {
  path.clear();
  path.reserve(kRootLength + 1 + length + 1 + extraLength);
  if (length == 0 || group[0] != '/') path.push_back('/');
  path.append(group, length);
  if (path.back() != '/') path.push_back('/');
  if (path.compare(0, kPrefixLength, kRootPrefix) != 0) path.insert(0, kRoot, kRootLength);
  path.append(extra, extraLength);
}

}  // namespace

int buildGroupPath(const char* group, std::string& path) {
  if (group == nullptr) return codes::kNoSuchGroup;
  assignPath(group, std::strlen(group), "", 0, path);
  return codes::kOk;
}

int buildParameterPath(const char* group, const char* name, std::string& path) {
  if (name == nullptr) return codes::kInvalid;
  if (group == nullptr) return codes::kNoSuchGroup;
  assignPath(group, std::strlen(group), name, std::strlen(name), path);
  return codes::kOk;
}

// The public helpers build apart from their out-parameter, so the names may point into it.

int SystemConfiguratorImpl::getPath(const char* group, std::string& path) {
  std::string built;
  const int code = buildGroupPath(group, built);
  if (code == codes::kOk) path = std::move(built);
  return code;
}

int SystemConfiguratorImpl::transPath(const char* group, const char* name, std::string& path) {
  std::string built;
  const int code = buildParameterPath(group, name, built);
  if (code == codes::kOk) path = std::move(built);
  return code;
}

}  // namespace Veskcommon
