/*
 * Serves single settings calls against an etcd cluster and makes the batches and snapshots that
 * work on it. modParam, delParam and delGroup follow one order: they reset the noted commit
 * position, judge the path, turn the change down when writes are refused, and only then go to the
 * cluster. The calls share the client, the watch hub, the list page size, the location for error
 * texts and the damaged flag, which check raises.
 */
#include "EtcdBackend.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "ChangeAuthor.h"
#include "EtcdCheck.h"
#include "EtcdClient.h"
#include "EtcdHandles.h"
#include "EtcdReads.h"
#include "EtcdRemoval.h"
#include "EtcdSnapshot.h"
#include "EtcdWatch.h"
#include "EtcdWrites.h"
#include "SettingPaths.h"
#include "StoreCode.h"

// The backend itself: each call checks its path, hands the work to the piece that does it
// (EtcdWrites, EtcdReads, EtcdRemoval, EtcdCheck, EtcdHistoryReads), and words the reason of a
// failed outcome once, in report. Its batches and snapshots are objects of their own
// (EtcdHandles.h), which it hands out and keeps nothing of.

namespace VeskSetting {
namespace {

// The location that names the cluster of options, for error texts.
std::string locationOf(const EtcdOptions& options) {
  std::string location = "etcd://";
  for (const std::string& endpoint : options.endpoints) {
    if (location.size() > 7) location.push_back(',');
    location.append(endpoint);
  }
  return location;
}

}  // namespace

// A configured page size below 1 is raised to 1, so 0 or -5 lists one entry per request.
EtcdBackend::EtcdBackend(const EtcdOptions& options)
    : client_(std::make_unique<etcd::Client>(options)),
      watches_(etcd::makeWatchHub(options)),
      listPageSize_(std::max(1, options.listPageSize)),
      location_(locationOf(options)) {}

EtcdBackend::~EtcdBackend() = default;

// The damaged flag is atomic and cannot be copied, so the result refers to this backend's members
// and must not be used after the backend is gone.
etcd::StoreRefs EtcdBackend::refs() const { return {*client_, listPageSize_, damaged_, location_}; }

Status EtcdBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  // Revision 0 pins the read to no revision, where a batch passes the one it reads at.
  return report(etcd::readParameter(*client_, parameterPath, value, 0));
}

Status EtcdBackend::modParam(const std::string& parameterPath,
                             const std::map<std::string, std::string>& attributes) {
  // Comes before the first return, so that a change turned down by the checks below does not leave
  // an earlier commit's position noted.
  noteCommitPosition(kNoPosition);
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (Status limits = paths::checkWriteLimits(parameterPath); !limits.ok()) return limits;
  if (refusesWrites()) return damaged();
  return report(etcd::writeParameter(*client_, parameterPath, attributes));
}

Status EtcdBackend::delParam(const std::string& parameterPath) {
  noteCommitPosition(kNoPosition);
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (refusesWrites()) return damaged();
  return report(etcd::removeParameter(*client_, parameterPath));
}

Status EtcdBackend::delGroup(const std::string& groupPath) {
  noteCommitPosition(kNoPosition);
  // The root is a valid group path, yet it cannot be removed.
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  if (refusesWrites()) return damaged();
  return report(etcd::removeGroup(*client_, groupPath));
}

Status EtcdBackend::getGroupSubGroups(const std::string& groupPath,
                                      std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  return report(etcd::listSubGroups(*client_, listPageSize_, groupPath, 0, subGroups));
}

Status EtcdBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                   std::list<std::string>& values) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  return report(etcd::listParameters(*client_, listPageSize_, groupPath, 0, names, values));
}

Status EtcdBackend::beginBatch(std::unique_ptr<Batch>& out) {
  out = std::make_unique<etcd::BatchHandle>(refs());
  return kStoreOk;
}

Status EtcdBackend::beginSnapshot(std::unique_ptr<Snapshot>& out) {
  std::int64_t revision = 0;
  const Status outcome = etcd::currentRevision(*client_, revision);
  // Set only once the revision is known; on a failure out stays as it was.
  if (outcome.ok()) out = std::make_unique<etcd::SnapshotHandle>(refs(), revision);
  return report(outcome);
}

Status EtcdBackend::check(std::list<std::string>& problems) {
  const Status outcome = etcd::checkTree(*client_, problems);
  // Only a tree found corrupt raises the flag, not a failure to read it, and a later sound check
  // leaves it raised. Relaxed order is enough, as no other data is published through the flag.
  if (outcome.code() == kStoreCorrupt) damaged_.store(true, std::memory_order_relaxed);
  return report(outcome);
}

Status EtcdBackend::damaged() const { return refs().damagedTree(); }

Status EtcdBackend::watch(const std::string& groupPath, WatchCallback callback,
                          std::unique_ptr<Subscription>& out) {
  return report(etcd::startWatch(watches_, groupPath, std::move(callback), out));
}

Status EtcdBackend::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  // Passed on without report, like the other history calls; refs() gives the callee the same
  // report to use.
  return etcd::historyOf(refs(), query, out);
}

Status EtcdBackend::historyBounds(HistoryBounds& out) { return etcd::historyBoundsOf(refs(), out); }

Status EtcdBackend::historyRetention(HistoryRetention& out) {
  return etcd::historyRetentionOf(refs(), out);
}

Status EtcdBackend::setHistoryRetention(const HistoryRetention& retention) {
  return etcd::writeHistoryRetention(refs(), retention);
}

Status EtcdBackend::report(const Status& outcome) const { return refs().report(outcome); }

}  // namespace VeskSetting
