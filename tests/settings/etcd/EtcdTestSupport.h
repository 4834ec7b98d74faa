// What the etcd tests share: the endpoints the test script names in the environment, options for
// them, and the reset of a cluster's settings between tests.

#ifndef VESK_TESTS_SETTINGS_ETCD_TEST_SUPPORT_H_
#define VESK_TESTS_SETTINGS_ETCD_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "EtcdOptions.h"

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

}  // namespace vesk_test

#endif  // VESK_TESTS_SETTINGS_ETCD_TEST_SUPPORT_H_
