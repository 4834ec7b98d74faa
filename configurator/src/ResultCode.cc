// Translation of the settings store's codes into the interface's.

#include "InterfaceCodes.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {

int SystemConfiguratorImpl::transformRetCode(int storeCode) {
  switch (storeCode) {
    case 0:
      return codes::kOk;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
      return codes::kStoreFailure;
    case 3:
      return codes::kNoSuchParam;
    case 8:
    case 22:
      return codes::kBadPath;
    case 14:
      return codes::kBusy;
    case 15:
      return codes::kTimedOut;
    case 17:
      return codes::kConflict;
    case 24:
    case 1004:
      return codes::kNoSuchGroup;
    case 1001:
      return 5024;
    case 1002:
      return 5025;
    case 1003:
      return 5026;
    case 1005:
      return 5027;
    case 1006:
      return 5028;
    case 1007:
      return 5029;
    default:
      return codes::kInvalid;
  }
}

}  // namespace Veskcommon
