/*
 * Answers settings calls from a script held in memory and keeps a record of them. Each of the four
 * overrides goes through answer(), which logs the call and copies the script under the mutex; the
 * override then moves its outputs from that copy and returns the scripted status. The free
 * functions build common scripts, and ScopedBackend swaps a backend in for its own lifetime.
 */
#include "ScriptedBackend.h"

#include <utility>

#include "Setting.h"

namespace vesk_test {

void ScriptedBackend::script(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

std::vector<StoreCall> ScriptedBackend::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Returns a copy, so the callers can move strings and lists out of it while script_ stays whole
// for the next call.
ScriptedBackend::Script ScriptedBackend::answer(StoreCall call) {
  Script script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    script = script_;
  }
  // Runs with the mutex released, so the hook may itself use script() or calls(). A script it sets
  // applies from the next call, and a call that throws is already recorded.
  if (script.before) script.before();
  if (script.throws) throw ScriptedStoreError();
  return script;
}

VeskSetting::Status ScriptedBackend::getParamValue(const std::string& parameterPath,
                                                   std::string& value) {
  Script script = answer({"getParamValue", parameterPath, {}});
  // The output is replaced whatever the code, so a test can pair a failure with a filled value.
  value = std::move(script.value);
  return {script.code, script.reason};
}

VeskSetting::Status ScriptedBackend::modParam(
    const std::string& parameterPath, const std::map<std::string, std::string>& attributes) {
  Script script = answer({"modParam", parameterPath, attributes});
  return {script.code, script.reason};
}

VeskSetting::Status ScriptedBackend::getGroupSubGroups(const std::string& groupPath,
                                                       std::list<std::string>& subGroups) {
  Script script = answer({"getGroupSubGroups", groupPath, {}});
  subGroups = std::move(script.first);
  return {script.code, script.reason};
}

VeskSetting::Status ScriptedBackend::getGroupParams(const std::string& groupPath,
                                                    std::list<std::string>& names,
                                                    std::list<std::string>& values) {
  Script script = answer({"getGroupParams", groupPath, {}});
  names = std::move(script.first);
  values = std::move(script.second);
  return {script.code, script.reason};
}

ScriptedBackend::Script scriptValue(int code, std::string value) {
  ScriptedBackend::Script script;
  script.code = code;
  script.value = std::move(value);
  return script;
}

ScriptedBackend::Script scriptListing(int code, std::list<std::string> first,
                                      std::list<std::string> second) {
  ScriptedBackend::Script script;
  script.code = code;
  script.first = std::move(first);
  script.second = std::move(second);
  return script;
}

ScriptedBackend::Script scriptThrow() {
  ScriptedBackend::Script script;
  script.throws = true;
  return script;
}

ScopedBackend::ScopedBackend(std::shared_ptr<VeskSetting::SettingBackend> backend)
    : previous_(VeskSetting::Setting::useBackend(std::move(backend))) {}

// Puts back what the constructor displaced, so nested scopes must end in reverse order.
ScopedBackend::~ScopedBackend() { VeskSetting::Setting::useBackend(std::move(previous_)); }

}  // namespace vesk_test
