// What the events of an etcd watch stream mean to one subscription: the changes of the store at or
// below the watched group, told in the store's terms. Internal to the settings library.
//
// A put of a parameter key is a set with its value; the delete of a group's entry is the removal
// of that group, once its path is known: the translator knows the ids of the watched group, of the
// groups above it, and of every group below it that a change it has seen lies in or creates; a
// parameter deleted with its group is not told apart. A group removed below the watched one that
// held no parameter and was never seen is not told (its removal leaves no parameter changed).
// Not thread-safe: one translator belongs to one subscription and is used by one thread at a time.

#ifndef VESK_SETTING_ETCD_WATCH_TRANSLATOR_H_
#define VESK_SETTING_ETCD_WATCH_TRANSLATOR_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SettingTypes.h"

namespace VeskSetting {
namespace etcd {

class Translator {
 public:
  using Shared = std::shared_ptr<const Change>;

  explicit Translator(const std::string& groupPath);

  // One event: put or delete of key (value for a put). Appends what it means to changes, and the
  // paths of the groups it removes to removed; an event outside the group appends nothing.
  void add(bool put, const std::string& key, const std::string& value, std::vector<Shared>& changes,
           std::vector<std::string>& removed);

  // Keeps of one revision's changes the removals of the topmost groups removed, each where it
  // came, and what lies outside every group removed.
  static void fold(std::vector<Shared>& changes, const std::vector<std::string>& removed);

 private:
  // Knows groupPath, and the groups between the watched group and it, when it lies below.
  void learn(const std::string& groupPath);

  static constexpr std::size_t kMostKnown = 100000;
  const std::string group_;
  std::map<std::string, std::string> known_;  // id in hex to group path
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_TRANSLATOR_H_
