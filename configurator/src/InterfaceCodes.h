// The interface result codes that the configurator produces itself, besides those that
// transformRetCode gives for the store's answers.

#ifndef VESK_CONFIGURATOR_INTERFACE_CODES_H_
#define VESK_CONFIGURATOR_INTERFACE_CODES_H_

namespace Veskcommon {
namespace codes {

constexpr int kOk = 0;
constexpr int kStoreFailure = 5002;
constexpr int kNoSuchGroup = 5003;  // also: a null group name
constexpr int kConflict = 5006;
constexpr int kBadPath = 5007;
constexpr int kTimedOut = 5009;
constexpr int kBusy = 5010;
constexpr int kNoSuchParam = 5017;
constexpr int kInvalid = 5022;  // also: a null parameter name, and every store code not listed

}  // namespace codes
}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_INTERFACE_CODES_H_
