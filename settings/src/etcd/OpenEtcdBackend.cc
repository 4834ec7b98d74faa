/*
 * Builds an etcd backend from a location string, and answers one that cannot be read with a store
 * failure.
 */
#include <memory>

#include "EtcdBackend.h"
#include "EtcdLocation.h"
#include "Status.h"
#include "StoreCode.h"

namespace VeskSetting {

Status openEtcdBackend(const std::string& endpoints, std::shared_ptr<SettingBackend>& out) {
  EtcdOptions options;
  const Status read = etcd::optionsFromLocation(endpoints, options);
  if (!read.ok()) return Status::storeFailure(read.code(), endpoints, read.text());
  // Assigned only on success, so a failure leaves out as it was.
  out = std::make_shared<EtcdBackend>(options);
  return kStoreOk;
}

}  // namespace VeskSetting
