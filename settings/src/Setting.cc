#include "Setting.h"

#include <utility>

#include "MemoryBackend.h"
#include "SettingBackend.h"

namespace VeskSetting {

Setting::Setting() : owner_(std::make_shared<MemoryBackend>()), current_(owner_.get()) {}

Setting::~Setting() = default;

Setting* Setting::instance() {
  static Setting store;
  return &store;
}

int Setting::getParamValue(const std::string& parameterPath, std::string& value) {
  return current()->getParamValue(parameterPath, value);
}

int Setting::modParam(const std::string& parameterPath,
                      const std::map<std::string, std::string>& attributes) {
  return current()->modParam(parameterPath, attributes);
}

int Setting::getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups) {
  return current()->getGroupSubGroups(groupPath, subGroups);
}

int Setting::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                            std::list<std::string>& values) {
  return current()->getGroupParams(groupPath, names, values);
}

std::shared_ptr<SettingBackend> Setting::useBackend(std::shared_ptr<SettingBackend> backend) {
  if (!backend) backend = std::make_shared<MemoryBackend>();
  Setting* store = instance();
  store->current_.store(backend.get(), std::memory_order_release);
  std::swap(store->owner_, backend);
  return backend;
}

std::shared_ptr<SettingBackend> Setting::backend() { return instance()->owner_; }

}  // namespace VeskSetting
