// Path rules shared by the backends: which strings are group and parameter paths, and how a path
// splits into its group and its last component. Internal to the settings library.

#ifndef VESK_SETTING_SETTING_PATHS_H_
#define VESK_SETTING_SETTING_PATHS_H_

#include <algorithm>
#include <string>
#include <string_view>

#include "SettingTypes.h"
#include "Status.h"

namespace VeskSetting {
namespace paths {

inline constexpr std::string_view kRoot = "/vesk/";

inline bool underRoot(std::string_view path) { return path.substr(0, kRoot.size()) == kRoot; }

// "/vesk/" followed by anything that ends in "/" (the root itself included).
inline bool isGroupPath(std::string_view path) { return underRoot(path) && path.back() == '/'; }

// "/vesk/" followed by at least one byte, not ending in "/".
inline bool isParameterPath(std::string_view path) {
  return underRoot(path) && path.size() > kRoot.size() && path.back() != '/';
}

// For a parameter path: the group path that holds it. For a group path other than the root: the
// group path of its parent. Both end just after the last "/" that comes before the final byte.
inline std::string_view parentOf(std::string_view path) {
  return path.substr(0, path.rfind('/', path.size() - 2) + 1);
}

// The last component: a parameter's name, or a group's name without its trailing "/".
inline std::string_view nameOf(std::string_view path) {
  const std::size_t start = parentOf(path).size();
  const std::size_t end = path.back() == '/' ? path.size() - 1 : path.size();
  return path.substr(start, end - start);
}

// Whether a write may make the parameter at parameterPath, a parameter path: kStoreOk when it is
// at most kMaxPathBytes long, in a group at most kMaxPathDepth below the root; otherwise
// kStoreBadPath, with the limit it passes as its text.
[[nodiscard]] inline Status checkWriteLimits(std::string_view parameterPath) {
  if (parameterPath.size() > kMaxPathBytes) {
    return Status(kStoreBadPath, "a parameter path may hold at most " +
                                     std::to_string(kMaxPathBytes) + " bytes; this one holds " +
                                     std::to_string(parameterPath.size()));
  }
  // Every group below the root adds one "/" to the two of the root.
  const auto depth =
      static_cast<std::size_t>(std::count(parameterPath.begin(), parameterPath.end(), '/')) - 2;
  if (depth > kMaxPathDepth) {
    return Status(kStoreBadPath, "a parameter may lie at most " + std::to_string(kMaxPathDepth) +
                                     " groups below the root; this one lies " +
                                     std::to_string(depth) + " below it");
  }
  return kStoreOk;
}

}  // namespace paths
}  // namespace VeskSetting

#endif  // VESK_SETTING_SETTING_PATHS_H_
