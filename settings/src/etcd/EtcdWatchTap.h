// One subscription's share of an etcd watch stream: the units of events that the stream hands it,
// translated into the store's changes at or below its group (EtcdWatchTranslator.h) and posted to
// its dispatcher. Internal to the settings library.

#ifndef VESK_SETTING_ETCD_WATCH_TAP_H_
#define VESK_SETTING_ETCD_WATCH_TAP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EtcdWatchAnswers.h"
#include "EtcdWatchTranslator.h"
#include "WatchDispatcher.h"

namespace VeskSetting {
namespace etcd {

// Holds its dispatcher, its translator and the first revision it is told. Not thread-safe: the
// hub uses it under its mutex only.
class Tap {
 public:
  Tap(std::shared_ptr<watching::Dispatcher> dispatcher, const std::string& groupPath);

  // Posts what the events of unit from revision from() on mean to the group, as one unit; those
  // of a staged batch (applied in chunks, in any order) with its deletes first, as in one
  // transaction its deletes come before its puts of other keys.
  void tell(const std::vector<WatchEvent>& unit, bool batch);

  watching::Dispatcher& dispatcher() { return *dispatcher_; }
  std::int64_t from() const { return from_; }
  void setFrom(std::int64_t revision) { from_ = revision; }

 private:
  const std::shared_ptr<watching::Dispatcher> dispatcher_;
  Translator translator_;
  std::int64_t from_ = 0;
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_TAP_H_
