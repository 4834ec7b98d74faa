// The subscriptions of an etcd store, fed by one watch stream per backend. Internal to the
// settings library.
//
// The hub holds one watch stream open on one member at a time, over every key of the store from
// the roll-forward record to the end of the parameter keys, on one thread and one connection
// however many subscriptions share it, and hands each unit of events to every subscription, which
// keeps what concerns its own group: so a batch, one etcd transaction, arrives whole (a staged
// batch from its record's put to its delete, deletes first). The stream runs while the hub has a
// subscription and stops when the last one ends. When the stream ends, the hub opens it again on
// the next member from the revision after the last one it told, and gives up after kGiveUp
// without a stream (a failing resync, kStoreUnavailable); on a compaction of the revisions it
// needs, or a cluster found behind what was told and confirmed by a read through the cluster,
// every subscription is told a resync. docs/etcd.md ("Watching") states what a subscriber sees
// in each case.
//
// The parts: the request over libcurl (EtcdWatchStream.h), the decoding of its answers
// (EtcdWatchAnswers.h), the units that their events are told in (EtcdWatchUnits.h), and each
// subscription's share (EtcdWatchTap.h); the hub here opens, resumes and resyncs the stream.

#ifndef VESK_SETTING_ETCD_WATCH_H_
#define VESK_SETTING_ETCD_WATCH_H_

#include <memory>
#include <string>

#include "EtcdFailure.h"
#include "EtcdOptions.h"
#include "SettingTypes.h"

namespace VeskSetting {
namespace etcd {

class WatchHub;

// The hub of a backend whose options these are. It contacts no member and starts no thread until
// its first subscription. Its owners are the backend and each subscription, so a subscription may
// outlive the backend. Thread-safe.
std::shared_ptr<WatchHub> makeWatchHub(const EtcdOptions& options);

// Subscribes callback to groupPath through hub; the subscription sees every change committed after
// start answers (it reads the cluster's revision first, and answers that read's failure), and
// kStoreFailed when a thread cannot be started.
Status startWatch(const std::shared_ptr<WatchHub>& hub, const std::string& groupPath,
                  WatchCallback callback, std::unique_ptr<Subscription>& out);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_H_
