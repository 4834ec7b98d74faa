// Path rules shared by the backends: which strings are group and parameter paths, and how a path
// splits into its group and its last component. Internal to the settings library.

#ifndef VESK_SETTING_SETTING_PATHS_H_
#define VESK_SETTING_SETTING_PATHS_H_

#include <string>
#include <string_view>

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

}  // namespace paths
}  // namespace VeskSetting

#endif  // VESK_SETTING_SETTING_PATHS_H_
