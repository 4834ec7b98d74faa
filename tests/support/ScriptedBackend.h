// ScriptedBackend: a settings backend for tests. It records every call it receives and answers
// with what the test scripted: a status (a code and its reason), the contents of the output
// containers, or an exception. It is written against the public headers alone, as a backend from
// outside the library would be.
// ScopedBackend installs a backend behind Setting::instance() and restores the previous one.
//
// The script and the record are guarded by one mutex, so calls may come from several threads;
// a test changes the script only while no call is in flight.

#ifndef VESK_TESTS_SUPPORT_SCRIPTED_BACKEND_H_
#define VESK_TESTS_SUPPORT_SCRIPTED_BACKEND_H_

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "SettingBackend.h"

namespace vesk_test {

struct StoreCall {
  std::string operation;  // "getParamValue", "modParam", "getGroupSubGroups" or "getGroupParams"
  std::string path;
  std::map<std::string, std::string> attributes;  // what modParam received

  bool operator==(const StoreCall& other) const {
    return operation == other.operation && path == other.path && attributes == other.attributes;
  }
};

// What a scripted store throws when told to.
struct ScriptedStoreError : std::runtime_error {
  ScriptedStoreError() : std::runtime_error("scripted store failure") {}
};

class ScriptedBackend final : public VeskSetting::SettingBackend {
 public:
  struct Script {
    int code = 0;                   // the answer of every call
    std::string reason;             // the text its status carries (for Setting::lastError())
    std::string value;              // getParamValue's text
    std::list<std::string> first;   // getGroupSubGroups' entries, or getGroupParams' names
    std::list<std::string> second;  // getGroupParams' values
    bool throws = false;            // throw ScriptedStoreError instead of answering
    std::function<void()> before;   // run at each call, before the answer is given
  };

  void script(Script script);
  std::vector<StoreCall> calls() const;

  VeskSetting::Status getParamValue(const std::string& parameterPath, std::string& value) override;
  VeskSetting::Status modParam(const std::string& parameterPath,
                               const std::map<std::string, std::string>& attributes) override;
  VeskSetting::Status getGroupSubGroups(const std::string& groupPath,
                                        std::list<std::string>& subGroups) override;
  VeskSetting::Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                     std::list<std::string>& values) override;

 private:
  // Records the call and gives the script to answer it with, or throws.
  Script answer(StoreCall call);

  mutable std::mutex mutex_;
  Script script_;
  std::vector<StoreCall> calls_;
};

// Scripts that answer code, with value for getParamValue.
ScriptedBackend::Script scriptValue(int code, std::string value = {});
// Scripts that answer code, with first and second as the listing's lists.
ScriptedBackend::Script scriptListing(int code, std::list<std::string> first,
                                      std::list<std::string> second = {});
// Scripts that throw ScriptedStoreError at every call.
ScriptedBackend::Script scriptThrow();

class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<VeskSetting::SettingBackend> backend);
  ~ScopedBackend();
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::shared_ptr<VeskSetting::SettingBackend> previous_;
};

}  // namespace vesk_test

#endif  // VESK_TESTS_SUPPORT_SCRIPTED_BACKEND_H_
