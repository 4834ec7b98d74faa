// The two path helpers: a caller's group name becomes "/vesk/.../", and a parameter path is that
// group path followed directly by the parameter's name.

#include "GroupPath.h"

#include <cstring>
#include <string>
#include <utility>

#include "ResultCodes.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {
namespace {

constexpr char kRoot[] = "/vesk";         // the fixed root, without its trailing "/"
constexpr char kRootPrefix[] = "/vesk/";  // the prefix of every path under the root
constexpr std::size_t kRootLength = sizeof(kRoot) - 1;
constexpr std::size_t kPrefixLength = sizeof(kRootPrefix) - 1;

// Whether the group path of group, before the root is put in front, starts with the root's
// prefix already: that path is group with a "/" put in front unless it starts with one (lead) and
// one put behind unless it ends with one (or is empty, when the one in front ends it).
bool startsAtRoot(const char* group, std::size_t length, bool lead) {
  const char* rest = kRootPrefix;
  std::size_t restLength = kPrefixLength;
  if (lead) {
    ++rest;  // the "/" put in front
    --restLength;
  }
  if (length >= restLength) return std::memcmp(group, rest, restLength) == 0;
  // Only "vesk" or "/vesk", with the "/" put behind, make the whole prefix when shorter.
  return length == restLength - 1 && std::memcmp(group, rest, length) == 0;
}

// Writes the group path of group into path followed by the tailLength bytes of tail, in one pass
// that allocates only when path's capacity is short. Neither group nor tail may point into path.
void buildGroupPath(const char* group, const char* tail, std::size_t tailLength,
                    std::string& path) {
  const std::size_t length = std::strlen(group);
  const bool lead = length == 0 || group[0] != '/';
  const bool trail = length != 0 && group[length - 1] != '/';
  const std::size_t rootLength = startsAtRoot(group, length, lead) ? 0 : kRootLength;
  path.resize(rootLength + lead + length + trail + tailLength);
  char* out = &path[0];
  std::memcpy(out, kRoot, rootLength);
  out += rootLength;
  if (lead) *out++ = '/';
  std::memcpy(out, group, length);
  out += length;
  if (trail) *out++ = '/';
  if (tailLength != 0) std::memcpy(out, tail, tailLength);
}

}  // namespace

int SystemConfiguratorImpl::getPath(const char* group, std::string& path) {
  if (group == nullptr) return ResultCode::kNoSuchGroup;
  // Built apart from path, since group may point into it.
  std::string built;
  buildGroupPath(group, nullptr, 0, built);
  path = std::move(built);
  return ResultCode::kOk;
}

int SystemConfiguratorImpl::transPath(const char* group, const char* name, std::string& path) {
  if (name == nullptr) return ResultCode::kInvalid;
  if (group == nullptr) return ResultCode::kNoSuchGroup;
  // Built apart from path, since group or name may point into it.
  std::string built;
  buildParamPath(group, name, built);
  path = std::move(built);
  return ResultCode::kOk;
}

void buildParamPath(const char* group, const char* name, std::string& path) {
  buildGroupPath(group, name, std::strlen(name), path);
}

}  // namespace Veskcommon
