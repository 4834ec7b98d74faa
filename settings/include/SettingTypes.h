// SettingTypes: the types and limits that the store's interface (Setting.h) and its backends
// (SettingBackend.h and the backends of this library) share: paths' limits, how a store is
// opened, the changes a subscription is told of, and a subscription's owner; with the store's
// codes (StoreCode.h), the Status its backends answer with (Status.h) and its history's types
// (History.h), which it brings. A header below both,
// so that a backend needs nothing of the facade. What each means to a caller is said on
// Setting.h's calls.

#ifndef VESK_SETTING_SETTING_TYPES_H_
#define VESK_SETTING_SETTING_TYPES_H_

#include <cstddef>
#include <functional>
#include <string>

#include "History.h"
#include "Status.h"
#include "StoreCode.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

inline constexpr std::size_t kMaxPathDepth = 1024;  // groups below the root, for a write
inline constexpr std::size_t kMaxPathBytes = 8192;  // bytes of a parameter path, for a write

// How a store is opened. A read-only store never creates, changes or initialises its file: a
// missing file cannot be opened, an empty one reads as an empty store, and every write or
// removal answers kStoreAccessDenied.
enum class Access { kReadWrite, kReadOnly };

// The changes a subscription is told of (Setting::watch states what is told, and when).
struct Change {
  enum class Kind {
    kSet,      // path, a parameter path, was written; value is its "value" attribute now
    kUnset,    // path, a parameter path, was removed
    kRemoved,  // path, a group path, was removed with everything below it
    kResync,   // changes may have been missed; path is the watched group
  };
  Kind kind = Kind::kResync;
  std::string path;
  std::string value;  // for kSet; for a resync that carries a failure, its reason
  // For a resync only: kStoreOk, or the code of a failure of the store that the subscription
  // could not overcome, which ends it: this resync is the last change it tells.
  int failure = 0;
};

using WatchCallback = std::function<void(const Change&)>;

inline constexpr std::size_t kWatchQueueBound = 4096;  // changes queued per subscription

// The owner of a subscription (Setting::watch). Destroying it ends the subscription: no callback
// starts after that, and a callback in progress on another thread is waited for. A callback may
// destroy its own subscription, which then ends once the callback returns.
class VESK_SETTING_EXPORT Subscription {
 public:
  virtual ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 protected:
  Subscription() = default;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SETTING_TYPES_H_
