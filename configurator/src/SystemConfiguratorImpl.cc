// The class's special members. Instances hold nothing, so there is nothing to copy or release.

#include "SystemConfiguratorImpl.h"

namespace Veskcommon {

SystemConfiguratorImpl::SystemConfiguratorImpl() = default;

SystemConfiguratorImpl::SystemConfiguratorImpl(const SystemConfiguratorImpl&) = default;

SystemConfiguratorImpl& SystemConfiguratorImpl::operator=(const SystemConfiguratorImpl&) = default;

SystemConfiguratorImpl::~SystemConfiguratorImpl() = default;

}  // namespace Veskcommon
