// What the etcd tests share: the endpoints the test script names in the environment, options for
// them, the reset of a cluster's settings between tests, raw access to its keys past the store,
// and a read of a whole tree through the store.

#ifndef VESK_TESTS_CONTRACT_ETCD_TEST_SUPPORT_H_
#define VESK_TESTS_CONTRACT_ETCD_TEST_SUPPORT_H_

#include <map>
#include <string>
#include <vector>

#include "EtcdOptions.h"
#include "SettingBackend.h"

namespace vesk_test {

// The comma-separated endpoints in the environment variable name; empty when it is not set.
std::vector<std::string> endpointsFrom(const char* name);

// Options for endpoints with bounds short enough for tests that wait for failures.
VeskSetting::EtcdOptions testOptions(std::vector<std::string> endpoints);

// Deletes every key of the settings layout, "/vesk/" and "/vesk-meta/". A store code.
int wipeSettings(const VeskSetting::EtcdOptions& options);

// The value of the raw key, or "<none>" when it does not exist or cannot be read.
std::string rawValue(const VeskSetting::EtcdOptions& options, const std::string& key);

// Every raw key under prefix, in key order.
std::vector<std::string> rawKeys(const VeskSetting::EtcdOptions& options,
                                 const std::string& prefix);

// Puts or deletes one raw key, past the settings store and its index. A store code.
int rawPut(const VeskSetting::EtcdOptions& options, const std::string& key,
           const std::string& value);
int rawDelete(const VeskSetting::EtcdOptions& options, const std::string& key);

// Compacts the cluster's history up to its current revision, so that no earlier revision can be
// read any more. A store code.
int compactHistory(const VeskSetting::EtcdOptions& options);

// Adds every parameter at or below group, read through backend, to params (path to value). A
// group that does not exist adds nothing and answers kStoreOk; otherwise the store code of the
// first read that failed.
int readTree(VeskSetting::SettingBackend& backend, const std::string& group,
             std::map<std::string, std::string>& params);

}  // namespace vesk_test

#endif  // VESK_TESTS_CONTRACT_ETCD_TEST_SUPPORT_H_
