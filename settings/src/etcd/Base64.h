// Standard base64 (with padding), the encoding of keys and values in etcd's JSON gateway.

#ifndef VESK_SETTING_ETCD_BASE64_H_
#define VESK_SETTING_ETCD_BASE64_H_

#include <string>
#include <string_view>

namespace VeskSetting {
namespace etcd {

std::string base64Encode(std::string_view bytes);

// False, with out unspecified, when text is not padded base64.
bool base64Decode(std::string_view text, std::string& out);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_BASE64_H_
