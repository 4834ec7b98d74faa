// A subscription on an etcd store: a thread that holds one watch stream open on a member's v3
// gateway (POST /v3/watch, whose answer is a stream of JSON messages, one per line, read as they
// come through libcurl) over the keys of the watched group and the entries of every group, and
// posts each revision's changes to the subscription's dispatcher as one unit, so that a batch,
// one etcd transaction, arrives whole. Internal to the settings library.
//
// Translation. A put of a parameter key is a set with its value; the delete of a group's entry is
// the removal of that group, once its path is known: the subscription knows the ids of the
// watched group, of the groups above it, and of every group below it that a change it has seen
// lies in or creates; a parameter deleted with its group is not told apart. A group removed below
// the watched one that held no parameter and was never seen is not told (its removal leaves no
// parameter changed).
//
// Resuming. When the stream ends (a member failed, the connection dropped), the thread opens it
// again on the next member from the revision after the last one it told, so that nothing is lost
// or told twice; after kGiveUp of trying without a stream, the subscription ends with a failing
// resync (kStoreUnavailable). When the cluster has compacted the revisions the stream needs, it
// tells a resync and goes on from the oldest revision the cluster keeps.

#ifndef VESK_SETTING_ETCD_WATCH_H_
#define VESK_SETTING_ETCD_WATCH_H_

#include <memory>
#include <string>

#include "EtcdFailure.h"
#include "EtcdOptions.h"
#include "Setting.h"

namespace VeskSetting {
namespace etcd {

// Subscribes callback to groupPath of the cluster that options name; the subscription sees every
// change committed after start answers (it reads the cluster's revision first, and answers that
// read's failure).
Outcome startWatch(const EtcdOptions& options, const std::string& groupPath, WatchCallback callback,
                   std::unique_ptr<Subscription>& out);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_H_
