// Translation of the settings store's codes into the interface's, by the table of ResultCodes.h.

#include "ResultCodes.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {

static_assert(translateStoreCode(1004) == ResultCode::kNoSuchGroup &&
                  translateStoreCode(1007) == ResultCode::kRefused &&
                  translateStoreCode(13) == ResultCode::kInvalid,
              "the table translates as it is written");

int SystemConfiguratorImpl::transformRetCode(int storeCode) {
  return translateStoreCode(storeCode);
}

}  // namespace Veskcommon
