// The subscriptions of an etcd store, fed by one watch stream per backend. Internal to the
// settings library.
//
// The stream. A hub holds one watch stream open on a member's v3 gateway (POST /v3/watch, whose
// answer is a stream of JSON messages, one per line, read as they come through libcurl) over every
// key of the store, from the roll-forward record to the end of the parameter keys, on one thread
// and one connection, however many subscriptions share it. It hands each revision's events to
// every subscription as one unit; each subscription translates them (EtcdWatchTranslator.h) and
// posts what concerns its group to its own dispatcher, so that a batch, one etcd transaction,
// arrives whole, and a subscription sees only its own group. The changes of a staged batch are
// held from its record's put until its delete and handed on then, as one unit, deletes first. The
// stream runs while the hub has a subscription and stops when the last one ends.
//
// Resuming. When the stream ends (a member failed, the connection dropped), the hub opens it again
// on the next member from the revision after the last one it told, so that nothing is lost or told
// twice; after kGiveUp of trying without a stream, every subscription ends with a failing resync
// (kStoreUnavailable). When the cluster has compacted the revisions the stream needs, every
// subscription is told a resync and the stream goes on from the oldest revision the cluster
// keeps. When the cluster is found behind what the subscriptions were told (a member that came
// back without its data, a cluster restored from a snapshot: the revision a member answers is
// below the last one told, or the cluster's id is another), and a read through the cluster
// confirms it, every subscription is told a resync and the stream goes on from the cluster's
// current revision.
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
Outcome startWatch(const std::shared_ptr<WatchHub>& hub, const std::string& groupPath,
                   WatchCallback callback, std::unique_ptr<Subscription>& out);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_H_
