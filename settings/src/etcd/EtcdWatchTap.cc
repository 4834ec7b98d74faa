/*
 * Drops a unit's events below from_, gathers what the rest mean in one list, folds it and posts it
 * in a single call, or not at all when it is empty.
 */
#include "EtcdWatchTap.h"

#include <algorithm>
#include <utility>

namespace VeskSetting {
namespace etcd {

Tap::Tap(std::shared_ptr<watching::Dispatcher> dispatcher, const std::string& groupPath)
    : dispatcher_(std::move(dispatcher)), translator_(groupPath) {}

void Tap::tell(const std::vector<WatchEvent>& unit, bool batch) {
  std::vector<Translator::Shared> changes;
  std::vector<std::string> removed;
  for (const WatchEvent& event : unit) {
    if (event.revision >= from_)
      translator_.add(event.put, event.key, event.value, changes, removed);
  }
  if (batch) {
    // Stable, so that each side keeps its order: set a, unset b, set c becomes unset b, set a, set
    // c.
    std::stable_partition(changes.begin(), changes.end(), [](const Translator::Shared& change) {
      return change->kind != Change::Kind::kSet;
    });
  }
  Translator::fold(changes, removed);
  if (!changes.empty()) dispatcher_->post(changes);
}

}  // namespace etcd
}  // namespace VeskSetting
