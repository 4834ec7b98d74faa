// The batches and snapshots that an etcd backend hands out (SettingBackend::Batch and Snapshot).
// Each keeps its own state: a snapshot its revision and its walk (EtcdSubtree.h), a batch its
// PendingWrites (EtcdBatch.h). The backend keeps nothing of them, and its own calls never look at
// them. Part of the etcd backend; EtcdBackend.h states the contract.

#ifndef VESK_SETTING_ETCD_HANDLES_H_
#define VESK_SETTING_ETCD_HANDLES_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "EtcdBatch.h"
#include "EtcdClient.h"
#include "EtcdSubtree.h"
#include "History.h"
#include "SettingBackend.h"
#include "Status.h"

namespace VeskSetting {
namespace etcd {

// What a batch or snapshot uses of the backend that opened it. The backend owns all of it, and
// its handles are destroyed before it (SettingBackend.h), so a handle holds references only.
struct StoreRefs {
  Client& client;
  int listPageSize;
  const std::atomic<bool>& damaged;  // a check found the tree damaged: writes are refused
  const std::string& location;       // for error texts

  // The status of an outcome: its store code and, unless the code is one that carries none, its
  // text worded as a failure of the store at location.
  [[nodiscard]] Status report(const Status& outcome) const;
  // The answer of a write, removal or commit once a check found the tree damaged.
  [[nodiscard]] Status damagedTree() const;
  bool refusesWrites() const { return damaged.load(std::memory_order_relaxed); }
};

// The reads of the history, as the backend's own calls make them: of the cluster as it is, not at
// a batch's or snapshot's revision (the history is kept beside the tree, and its positions are
// what a caller compares). Each answers as report words it.
Status historyOf(const StoreRefs& store, const HistoryQuery& query, std::vector<HistoryEntry>& out);
Status historyBoundsOf(const StoreRefs& store, HistoryBounds& out);
Status historyRetentionOf(const StoreRefs& store, HistoryRetention& out);
// Writes the retention in a transaction of its own.
Status writeHistoryRetention(const StoreRefs& store, const HistoryRetention& retention);

// A snapshot at the cluster's revision when it began (above 0). Its reads are made at that
// revision, its listings through its walk. Once a read found the revision compacted away, that
// read and every read after it answer kStoreFailed, saying so: the snapshot can read no more.
class SnapshotHandle final : public SettingBackend::Snapshot {
 public:
  SnapshotHandle(const StoreRefs& store, std::int64_t revision)
      : store_(store), revision_(revision) {}

  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;

 private:
  // The answer of a read made at the snapshot's revision, remembered when it lost the revision.
  Status answer(Status outcome);

  const StoreRefs store_;
  const std::int64_t revision_;
  Walk walk_;
  Status lost_;  // kStoreOk until a read found the revision compacted away
};

// A batch, kept in the process until its commit (EtcdBackend.h states what it guarantees). Once
// a read found the batch's revision compacted away (kStoreConflict), the batch is lost: every
// later read and its commit answer the same, and nothing of it is applied. Once commit was
// called, whatever it answered, every call answers kStoreFailed and sends nothing.
class BatchHandle final : public SettingBackend::Batch {
 public:
  explicit BatchHandle(const StoreRefs& store) : store_(store) {}

  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;

  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override;
  Status delParam(const std::string& parameterPath) override;
  Status delGroup(const std::string& groupPath) override;
  Status expect(const Precondition& condition) override;
  // Not part of the batch: the retention is written at once, in a transaction of its own, as the
  // backend's own call writes it, and stays whether the batch commits or not.
  Status setHistoryRetention(const HistoryRetention& retention) override;
  Status commit() override;

 private:
  // The answer of every call once commit was called.
  Status ended() const;
  // The answer of a read of the batch's tree, remembered when it lost the batch's revision.
  Status answer(Status outcome);

  const StoreRefs store_;
  PendingWrites pending_;
  Status lost_;  // kStoreOk until a read found the batch's revision compacted away
  bool committed_ = false;
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_HANDLES_H_
