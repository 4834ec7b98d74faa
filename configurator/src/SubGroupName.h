// The name that a listing hands out for one sub-group entry of the store.

#ifndef VESK_CONFIGURATOR_SUB_GROUP_NAME_H_
#define VESK_CONFIGURATOR_SUB_GROUP_NAME_H_

#include <string_view>

namespace Veskcommon {

// The text between the last "/" before the entry's final character and that final character,
// which is always dropped: "/vesk/net/ip/" gives "ip", "/vesk/net/ip" gives "i", "abc" gives "ab".
// An entry of fewer than two characters gives the empty name. No entry is refused.
inline std::string_view subGroupName(std::string_view entry) {
  if (entry.size() < 2) return {};
  const std::size_t last = entry.size() - 1;
  const std::size_t slash = entry.rfind('/', last - 1);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return entry.substr(start, last - start);
}

}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_SUB_GROUP_NAME_H_
