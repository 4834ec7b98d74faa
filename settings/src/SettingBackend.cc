#include "SettingBackend.h"

namespace VeskSetting {

SettingBackend::~SettingBackend() = default;

}  // namespace VeskSetting
