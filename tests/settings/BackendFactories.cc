#include "BackendFactories.h"

#include <gtest/gtest.h>

#include "MemoryBackend.h"

#ifdef VESK_TEST_WITH_ETCD
#include "EtcdBackend.h"
#include "EtcdTestSupport.h"
#endif

namespace vesk_test {

std::vector<BackendFactory> contractBackends() {
  std::vector<BackendFactory> factories;
  factories.push_back({"Memory", [] { return std::make_shared<VeskSetting::MemoryBackend>(); }});
#ifdef VESK_TEST_WITH_ETCD
  // A cluster named by VESK_TEST_ETCD ("HOST:PORT[,HOST:PORT...]"); its settings are wiped
  // before each test, so that every test starts from an empty store.
  if (!endpointsFrom("VESK_TEST_ETCD").empty()) {
    factories.push_back({"Etcd", []() -> std::shared_ptr<VeskSetting::SettingBackend> {
                           const auto options = testOptions(endpointsFrom("VESK_TEST_ETCD"));
                           EXPECT_EQ(wipeSettings(options), 0)
                               << "the test cluster cannot be reset";
                           return std::make_shared<VeskSetting::EtcdBackend>(options);
                         }});
  }
#endif
  return factories;
}

}  // namespace vesk_test
