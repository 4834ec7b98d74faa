// MemoryBackend: a settings store held in the process's memory, the default behind Setting. It
// lives as long as the object and is lost with it.
//
// Any number of readers run at once, on separate threads without contending with each other; a
// write excludes everyone else for its duration, so every call, listings included, sees one
// consistent state. Parameters keep every attribute written to
// them; getParamValue reads "value", which a parameter that was never given one holds empty.

#ifndef VESK_SETTING_MEMORY_BACKEND_H_
#define VESK_SETTING_MEMORY_BACKEND_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "SettingBackend.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

class SpreadSharedMutex;

class VESK_SETTING_EXPORT MemoryBackend final : public SettingBackend {
 public:
  MemoryBackend();
  ~MemoryBackend() override;

  MemoryBackend(const MemoryBackend&) = delete;
  MemoryBackend& operator=(const MemoryBackend&) = delete;

  int getParamValue(const std::string& parameterPath, std::string& value) override;
  int modParam(const std::string& parameterPath,
               const std::map<std::string, std::string>& attributes) override;
  int getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups) override;
  int getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                     std::list<std::string>& values) override;

 private:
  struct Parameter {
    std::string value;
    std::map<std::string, std::string> otherAttributes;
  };
  struct Group {
    std::set<std::string> subGroups;                 // names, without the trailing "/"
    std::map<std::string, const Parameter*> params;  // name to its entry in params_
  };

  struct CreatedGroups;

  // Sets attributes on parameter: all of them, or none when an allocation fails.
  static void assign(Parameter& parameter, const std::map<std::string, std::string>& attributes);
  Group& groupFor(const std::string& groupPath, CreatedGroups& created);
  void takeBack(const CreatedGroups& created) noexcept;

  const std::unique_ptr<SpreadSharedMutex> mutex_;
  std::unordered_map<std::string, Group> groups_;      // key: group path
  std::unordered_map<std::string, Parameter> params_;  // key: parameter path
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_MEMORY_BACKEND_H_
