// The two path helpers: a caller's group name becomes "/vesk/.../", and a parameter path is that
// group path followed directly by the parameter's name.

#include <cstring>
#include <string>

#include "ResultCodes.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {
namespace {

constexpr char kRoot[] = "/vesk";         // the fixed root, without its trailing "/"
constexpr char kRootPrefix[] = "/vesk/";  // the prefix of every path under the root
constexpr std::size_t kRootLength = sizeof(kRoot) - 1;
constexpr std::size_t kPrefixLength = sizeof(kRootPrefix) - 1;

// Builds the group path of group, with room for extra more bytes, in one allocation. The result is
// built apart from any out-parameter, so group may point into the caller's path.
std::string groupPathOf(const char* group, std::size_t extra) {
  const std::size_t length = std::strlen(group);
  std::string path;
  path.reserve(kRootLength + 1 + length + 1 + extra);
  if (length == 0 || group[0] != '/') path.push_back('/');
  path.append(group, length);
  if (path.back() != '/') path.push_back('/');
  if (path.compare(0, kPrefixLength, kRootPrefix) != 0) path.insert(0, kRoot, kRootLength);
  return path;
}

}  // namespace

int SystemConfiguratorImpl::getPath(const char* group, std::string& path) {
  if (group == nullptr) return ResultCode::kNoSuchGroup;
  path = groupPathOf(group, 0);
  return ResultCode::kOk;
}

int SystemConfiguratorImpl::transPath(const char* group, const char* name, std::string& path) {
  if (name == nullptr) return ResultCode::kInvalid;
  if (group == nullptr) return ResultCode::kNoSuchGroup;
  const std::size_t nameLength = std::strlen(name);
  std::string built = groupPathOf(group, nameLength);
  built.append(name, nameLength);
  path = std::move(built);
  return ResultCode::kOk;
}

}  // namespace Veskcommon
