#include "EtcdBackend.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ChangeAuthor.h"
#include "EtcdBatch.h"
#include "EtcdBatchReads.h"
#include "EtcdCheck.h"
#include "EtcdClient.h"
#include "EtcdCommit.h"
#include "EtcdExchangeFailure.h"
#include "EtcdFailure.h"
#include "EtcdHistory.h"
#include "EtcdHistoryReads.h"
#include "EtcdReads.h"
#include "EtcdRemoval.h"
#include "EtcdRollForward.h"
#include "EtcdSnapshot.h"
#include "EtcdSubtree.h"
#include "EtcdWatch.h"
#include "EtcdWrites.h"
#include "SettingPaths.h"
#include "StoreCode.h"

// The backend itself: each call checks its path, finds what the calling thread has open (a batch,
// a snapshot, or neither), hands the work to the piece that does it (EtcdWrites, EtcdReads,
// EtcdRemoval, EtcdBatchReads and EtcdCommit, EtcdSnapshot, EtcdCheck), and words the reason of a
// failed outcome once, in report.

namespace VeskSetting {
namespace {

using etcd::Json;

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

EtcdBackend::EtcdBackend(const EtcdOptions& options)
    : client_(std::make_unique<etcd::Client>(options)),
      batches_(std::make_unique<etcd::BatchTable>()),
      walks_(std::make_unique<etcd::WalkTable>()),
      watches_(etcd::makeWatchHub(options)),
      listPageSize_(std::max(1, options.listPageSize)),
      location_(locationOf(options)) {}

EtcdBackend::~EtcdBackend() = default;

Status EtcdBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const etcd::BatchTable::View open = batches_->view();
  if (open.batch != nullptr)
    return report(etcd::readInBatch(*client_, *open.batch, parameterPath, value));
  return report(etcd::inSnapshot(etcd::readParameter(*client_, parameterPath, value, open.snapshot),
                                 open.snapshot));
}

Status EtcdBackend::modParam(const std::string& parameterPath,
                             const std::map<std::string, std::string>& attributes) {
  noteCommitPosition(kNoPosition);
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (Status limits = paths::checkWriteLimits(parameterPath); !limits.ok()) return limits;
  if (refusesWrites()) return damaged();
  const etcd::BatchTable::View open = batches_->view();
  if (open.snapshot != 0) return readOnly();
  etcd::PendingWrites* pending = open.batch;
  if (pending == nullptr) return report(etcd::writeParameter(*client_, parameterPath, attributes));
  pending->add(parameterPath, attributes);
  return kStoreOk;
}

Status EtcdBackend::delParam(const std::string& parameterPath) {
  noteCommitPosition(kNoPosition);
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (refusesWrites()) return damaged();
  const etcd::BatchTable::View open = batches_->view();
  if (open.snapshot != 0) return readOnly();
  etcd::PendingWrites* pending = open.batch;
  if (pending == nullptr) return report(etcd::removeParameter(*client_, parameterPath));
  std::string value;
  Status outcome = etcd::readInBatch(*client_, *pending, parameterPath, value);
  if (outcome.ok()) pending->removeParam(parameterPath);
  return report(outcome);
}

Status EtcdBackend::delGroup(const std::string& groupPath) {
  noteCommitPosition(kNoPosition);
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  if (refusesWrites()) return damaged();
  const etcd::BatchTable::View open = batches_->view();
  if (open.snapshot != 0) return readOnly();
  etcd::PendingWrites* pending = open.batch;
  if (pending == nullptr) return report(etcd::removeGroup(*client_, groupPath));
  bool exists = false;
  Status outcome = etcd::batchHasGroup(*client_, *pending, groupPath, exists);
  if (!outcome.ok()) return report(outcome);
  if (!exists) return kStoreNoSuchGroup;
  pending->removeGroup(groupPath);
  return kStoreOk;
}

Status EtcdBackend::getGroupSubGroups(const std::string& groupPath,
                                      std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const etcd::BatchTable::View open = batches_->view();
  if (open.batch != nullptr) {
    return report(
        etcd::listSubGroupsInBatch(*client_, listPageSize_, *open.batch, groupPath, subGroups));
  }
  std::shared_ptr<const etcd::Subtree> tree;
  Status outcome = open.snapshot != 0 ? walks_->route(*client_, groupPath, open.snapshot, tree)
                                      : Status(kStoreOk);
  if (outcome.ok()) {
    outcome = tree != nullptr ? tree->subGroups(groupPath, subGroups)
                              : etcd::listSubGroups(*client_, listPageSize_, groupPath,
                                                    open.snapshot, subGroups);
  }
  return report(etcd::inSnapshot(std::move(outcome), open.snapshot));
}

Status EtcdBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                   std::list<std::string>& values) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const etcd::BatchTable::View open = batches_->view();
  if (open.batch != nullptr) {
    return report(
        etcd::listParamsInBatch(*client_, listPageSize_, *open.batch, groupPath, names, values));
  }
  std::shared_ptr<const etcd::Subtree> tree;
  Status outcome = open.snapshot != 0 ? walks_->route(*client_, groupPath, open.snapshot, tree)
                                      : Status(kStoreOk);
  if (outcome.ok()) {
    outcome = tree != nullptr ? tree->parameters(groupPath, names, values)
                              : etcd::listParameters(*client_, listPageSize_, groupPath,
                                                     open.snapshot, names, values);
  }
  return report(etcd::inSnapshot(std::move(outcome), open.snapshot));
}

Status EtcdBackend::beginBatch() {
  if (batches_->begin()) return kStoreOk;
  return report({kStoreFailed, "a batch or a snapshot is already open on this thread"});
}

Status EtcdBackend::commitBatch() {
  noteCommitPosition(kNoPosition);
  etcd::PendingWrites pending;
  if (!batches_->take(pending)) {
    return report({kStoreFailed, "no batch is open on this thread"});
  }
  if (refusesWrites()) return damaged();
  if (pending.lost()) {
    return report({kStoreConflict,
                   "a condition of this batch failed, so nothing of it was "
                   "committed"});
  }
  etcd::Commit commit(pending, /*groupsMustExist=*/false, currentAuthor());
  const Status outcome = commit.run(*client_);
  if (outcome.ok()) noteCommitPosition(static_cast<Position>(commit.committedRevision()));
  return report(outcome);
}

void EtcdBackend::abortBatch() {
  etcd::PendingWrites discarded;
  batches_->take(discarded);
}

Status EtcdBackend::beginSnapshot() {
  const etcd::BatchTable::View open = batches_->view();
  if (open.batch != nullptr || open.snapshot != 0) {
    return report({kStoreFailed, "a batch or a snapshot is already open on this thread"});
  }
  std::int64_t revision = 0;
  Status outcome = etcd::currentRevision(*client_, revision);
  if (outcome.ok() && !batches_->beginSnapshot(revision)) {
    outcome = {kStoreFailed, "a batch or a snapshot is already open on this thread"};
  }
  if (outcome.ok()) walks_->end();  // a walk of an earlier snapshot of this thread
  return report(outcome);
}

void EtcdBackend::endSnapshot() {
  batches_->endSnapshot();
  walks_->end();
}

Status EtcdBackend::check(std::list<std::string>& problems) {
  const Status outcome = etcd::checkTree(*client_, problems);
  if (outcome.code() == kStoreCorrupt) damaged_.store(true, std::memory_order_relaxed);
  return report(outcome);
}

Status EtcdBackend::damaged() const {
  return report(
      {kStoreCorrupt,
       "a check found the settings tree in the cluster damaged, so this store writes no more"});
}

Status EtcdBackend::readOnly() const {
  return report({kStoreFailed, "this thread has a snapshot open, and a snapshot is read-only"});
}

Status EtcdBackend::watch(const std::string& groupPath, WatchCallback callback,
                          std::unique_ptr<Subscription>& out) {
  return report(etcd::startWatch(watches_, groupPath, std::move(callback), out));
}

Status EtcdBackend::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  if (!paths::isGroupPath(query.groupPath)) return kStoreBadPath;
  std::vector<HistoryEntry> read;
  const Status outcome = etcd::readHistory(*client_, query, read);
  if (outcome.ok()) out.insert(out.end(), read.begin(), read.end());
  return report(outcome);
}

Status EtcdBackend::historyBounds(HistoryBounds& out) {
  return report(etcd::readHistoryBounds(*client_, out));
}

Status EtcdBackend::historyRetention(HistoryRetention& out) {
  etcd::HistoryState state;
  const Status outcome = etcd::readHistoryState(*client_, state);
  if (outcome.ok()) out = state.retention;
  return report(outcome);
}

Status EtcdBackend::setHistoryRetention(const HistoryRetention& retention) {
  if (refusesWrites()) return damaged();
  if (batches_->view().snapshot != 0) return readOnly();
  Json answer;
  return report(etcd::callAfterRollingForward(
      *client_, etcd::kTxnPath,
      etcd::transaction(Json::array(),
                        Json::array({etcd::putOperation(etcd::kHistoryRetention,
                                                        etcd::retentionText(retention))})),
      answer));
}

Status EtcdBackend::expect(const Precondition& condition) {
  etcd::PendingWrites* pending = batches_->mine();
  if (pending == nullptr) {
    return report({kStoreFailed,
                   "a condition is made inside a batch, and none is open on this "
                   "thread"});
  }
  if (pending->lost()) return report({kStoreConflict, "a condition of this batch failed already"});
  if (condition.kind != Precondition::Kind::kUnchangedSince) {
    // Checked now on the batch's own tree, as a store that holds its batch's transaction open
    // does; then, unless the batch itself made the parameter what it is, again by its commit.
    std::string value;
    const Status read = etcd::readInBatch(*client_, *pending, condition.path, value);
    if (!read.ok() && read.code() != kStoreNoSuchParam && read.code() != kStoreNoSuchGroup) {
      return report(read);
    }
    const bool holds = condition.kind == Precondition::Kind::kAbsent
                           ? !read.ok()
                           : read.ok() && value == condition.value;
    if (!holds) {
      pending->lose();
      return report({kStoreConflict, "the batch expects " + condition.path +
                                         (condition.kind == Precondition::Kind::kAbsent
                                              ? " to be absent, and it is there"
                                              : " to hold another value than it does")});
    }
    if (pending->find(condition.path) != nullptr || pending->hidesParam(condition.path)) {
      return kStoreOk;
    }
  }
  pending->expect(condition);
  return kStoreOk;
}

Status EtcdBackend::report(const Status& outcome) const {
  if (outcome.code() == etcd::kRevisionCompacted) {
    return Status::storeFailure(
        kStoreFailed, location_,
        "the revision of a listing was compacted away while it read, each time");
  }
  const int code = outcome.code() < 0 ? kStoreFailed : outcome.code();
  if (code == kStoreOk || code == kStoreNoSuchGroup || code == kStoreNoSuchParam) return code;
  return Status::storeFailure(code, location_, outcome.text());
}

}  // namespace VeskSetting
