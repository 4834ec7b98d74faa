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

// Whether the group path of group, "/" + group + "/" with either slash left out where group has
// it already, starts with the root's prefix and so is not prefixed again. lead: the leading slash
// is added; the trailing one is added exactly when group does not end in one.
bool startsAtRoot(const char* group, std::size_t length, bool lead) {
  const char* wanted = kRootPrefix + (lead ? 1 : 0);  // what group itself must begin with
  const std::size_t wantedLength = kPrefixLength - (lead ? 1 : 0);
  if (length >= wantedLength) return std::memcmp(group, wanted, wantedLength) == 0;
  // Short by the final slash alone, which the trailing slash then supplies.
  return length + 1 == wantedLength && std::memcmp(group, wanted, length) == 0;
}

// Replaces path with the group path of group (length bytes) followed by extra (extraLength
// bytes), in one pass; path's buffer grows at most once and a path of the length it held before
// is written in place.
void assignPath(const char* group, std::size_t length, const char* extra, std::size_t extraLength,
                std::string& path) {
  const bool lead = length == 0 || group[0] != '/';
  const bool trail = length != 0 && group[length - 1] != '/';
  const bool rooted = startsAtRoot(group, length, lead);
  const std::size_t rootLength = rooted ? 0 : kRootLength;
  path.resize(rootLength + lead + length + trail + extraLength);
  char* out = path.data();
  std::memcpy(out, kRoot, rootLength);
  out += rootLength;
  if (lead) *out++ = '/';
  std::memcpy(out, group, length);
  out += length;
  if (trail) *out++ = '/';
  std::memcpy(out, extra, extraLength);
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

// getPath and transPath build apart from their out-parameter, so the names may point into it.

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
