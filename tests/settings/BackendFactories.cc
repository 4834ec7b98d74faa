#include "BackendFactories.h"

#include "MemoryBackend.h"

namespace vesk_test {

std::vector<BackendFactory> contractBackends() {
  std::vector<BackendFactory> factories;
  factories.push_back({"Memory", [] { return std::make_shared<VeskSetting::MemoryBackend>(); }});
  return factories;
}

}  // namespace vesk_test
