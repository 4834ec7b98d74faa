// EtcdBackend: a settings store kept in an etcd v3 cluster, so that every host that names the same
// cluster sees the same parameters. It talks to the members' v3 JSON gateway over HTTP or HTTPS.
// Present when the library is built with VESK_WITH_ETCD. Each call keeps the contract that
// Setting.h states; what is particular to a cluster is said above each declaration here, and how
// the store lives in the cluster (its key layout, large batches, the watch stream, the history,
// what each fault leaves, what the cluster needs) in docs/etcd.md.

#ifndef VESK_SETTING_ETCD_BACKEND_H_
#define VESK_SETTING_ETCD_BACKEND_H_

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EtcdOptions.h"
#include "SettingBackend.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

namespace etcd {
class Client;
struct StoreRefs;
class WatchHub;
}  // namespace etcd

// A store on one cluster. The calls are safe from any number of threads at once; each call in
// flight uses a connection of its own, kept for later calls, and the backend owns its
// connections. A batch or snapshot that it hands out belongs to the thread that opened it, as
// SettingBackend.h says, and its calls use the backend's connections likewise. Every request is
// bounded by the options' timeouts and tried once on each endpoint at most. Reads are linearizable.
// Every request honours a large batch's roll-forward record (docs/etcd.md, "Large batches"): while
// one exists it applies the batch first, so no reader sees part of a batch and no later write is
// overwritten by one.
//
// Errors, beyond those of Setting.h (docs/etcd.md, "Faults", says what each answer of a write
// lets a caller conclude):
//   kStoreUnavailable  no member could be reached, or the cluster has no leader;
//   kStoreTimeout      a member did not answer in time. A write, removal or commit that may have
//                      reached a member whose answer was lost is never sent again (it would take
//                      effect twice): it answers kStoreTimeout or kStoreUnavailable with a text
//                      that says it may or may not have been applied;
//   kStoreAccessDenied TLS, the user's credentials or the user's permissions were refused;
//   kStoreIoError      the cluster is out of space;
//   kStoreBusy         worth a later try: concurrent writers kept changing the groups a write
//                      creates or what a removal or a batch covers, other clients kept committing
//                      large batches, a client that may only read met a large batch it may not
//                      apply, or a member too far behind its log asked to wait;
//   kStoreFailed       with the limit named, a request larger than --max-request-bytes or with
//                      more operations than --max-txn-ops allows, which no retry mends; a cluster
//                      whose /vesk-meta/layout names another layout (naming the key); any other
//                      refusal, and an answer that cannot be read.
class VESK_SETTING_EXPORT EtcdBackend final : public SettingBackend {
 public:
  // Copies options. Contacts no member: the first call does.
  explicit EtcdBackend(const EtcdOptions& options);
  ~EtcdBackend() override;

  EtcdBackend(const EtcdBackend&) = delete;
  EtcdBackend& operator=(const EtcdBackend&) = delete;

  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  // One etcd transaction: the parameter's key, its entry and those of every group it creates
  // (docs/etcd.md, "Key layout"), all or nothing; a write that creates more groups than a
  // transaction takes is committed as a large batch is. A value larger than the members take
  // answers kStoreFailed, naming the members' --max-request-bytes and the bound a value meets (a
  // little under half of it, since a value is written twice: its key and its entry), and writes
  // nothing.
  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override;
  // A removal is all or nothing and leaves no key of what it removed (parameter keys, entries,
  // attributes), so a group made again holds only what is written anew.
  Status delParam(const std::string& parameterPath) override;
  // Reads the group's subtree at one revision first; a write that lands below the group before
  // the removal applies makes it start again, 32 rounds at most, then answer kStoreBusy. A removal
  // too large for one transaction is staged as a large batch is.
  Status delGroup(const std::string& groupPath) override;
  // A listing reads all its pages (listPageSize entries each; a parameter listing the values
  // too) at the revision of its first read, so it is one snapshot.
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;

  // A batch (SettingBackend::Batch) is kept in the process, not in the cluster, until its
  // commit: opening one sends nothing, its writes and removals are checked and recorded, and its
  // own reads and listings show the cluster's state at one revision (that of the batch's first
  // read) with them laid over; the backend's own calls, other batches (those of the same thread
  // included) and other hosts see none of it. What the batch read is recorded, and its commit
  // holds only while none of it changed since that revision: otherwise commit answers
  // kStoreConflict with nothing applied. A read of the batch whose revision was compacted away
  // answers kStoreConflict too, and so do the batch's later reads and its commit: the caller runs
  // the batch again. A condition (expect) is a compare of the batch's own transaction
  // (kUnchangedSince also reads the history for removals since its position); a batch whose
  // conditions fail answers kStoreConflict and changes nothing. Its history reads read the
  // cluster as the backend's own do, and its setHistoryRetention is not part of it: it is
  // written at once, as the backend's own. commit sends the batch's writes and removals, in
  // their order, all or nothing, whatever their number: as one etcd transaction when they fit
  // well within etcd's default bounds, otherwise staged under /vesk-meta/batch/ and published by
  // one small transaction, after which the batch is committed and any client that meets it
  // applies it (docs/etcd.md, "Large batches"). After commit, whatever it answered, every call of
  // the batch answers kStoreFailed and sends nothing. Destroying a batch sends nothing either.
  // The batch uses the backend's connections and is destroyed before the backend.
  Status beginBatch(std::unique_ptr<Batch>& out) override;

  // Reads the cluster's current revision; the snapshot's reads and listings are made at that
  // revision (linearizable, as all reads). It holds nothing in the cluster, and destroying it
  // sends nothing. A read of a snapshot whose revision the cluster compacted away meanwhile
  // answers kStoreFailed, saying so, and so does every read of it after that; the caller ends it
  // and may begin another. A walk costs a few requests: once the snapshot lists a group below the
  // first one it listed, the first group's whole subtree is read at the snapshot's revision and
  // later listings in it are answered from memory (docs/etcd.md, "Naming the cluster"). Its
  // history reads read the cluster as the backend's own do. The snapshot uses the backend's
  // connections and is destroyed before the backend.
  Status beginSnapshot(std::unique_ptr<Snapshot>& out) override;

  // Reads every key of both prefixes at one revision, holding them in memory, and reports a line
  // for each key that does not fit the layout (docs/etcd.md, "Key layout", lists what it finds):
  // kStoreCorrupt with the first 20 lines, the last saying how many more there are. From then on
  // the backend refuses writes, removals and commits with kStoreCorrupt; reads go on. Only keys
  // put or deleted by hand make such damage, and they are mended by hand.
  Status check(std::list<std::string>& problems) override;

  // The subscriptions of one backend share one etcd watch stream, open on one member at a time
  // over one connection and read by one thread, which hands each revision to every
  // subscription's dispatcher; each tells only its own group, and each transaction, a batch's
  // included, arrives whole. The stream goes on from the revision after the last one it told on
  // the next member when that member fails or the connection drops; after 30 seconds without any
  // member every subscription ends with a failing resync (kStoreUnavailable). A compaction of the
  // revisions it needs makes every subscription tell a resync, and so does a cluster found behind
  // what was told (a member back without its data, a cluster restored from a snapshot, another
  // cluster's id). A group removed below the watched one that held no parameter and that the
  // subscription never saw is not told. docs/etcd.md, "Watching".
  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;

  // Every write, removal and batch that changes the tree records its change set in the cluster,
  // in its own transaction (a staged batch: in its publish), at the position of that
  // transaction's revision; any host reads it. It is kept within the retention that the cluster
  // holds, trimmed a few change sets at a time by the writers, never the newest.
  // docs/etcd.md, "History".
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;

 private:
  // The status of an outcome: its store code and, unless the code is one that carries none, its
  // text worded as a failure of this store.
  [[nodiscard]] Status report(const Status& outcome) const;
  // What the backend's batches and snapshots use of it.
  etcd::StoreRefs refs() const;
  // Whether a check found the tree damaged, in which case a write answers this code.
  bool refusesWrites() const { return damaged_.load(std::memory_order_relaxed); }
  [[nodiscard]] Status damaged() const;

  std::unique_ptr<etcd::Client> client_;
  // The watch stream that the backend's subscriptions share; they hold it too, so it may outlive
  // the backend.
  std::shared_ptr<etcd::WatchHub> watches_;
  int listPageSize_;
  std::atomic<bool> damaged_{false};  // a check found the tree damaged
  std::string location_;              // "etcd://" and the endpoints, for error texts
};

// Makes the backend for a location "etcd://HOST:PORT[,HOST:PORT...]" (or the endpoint list
// alone) with the rest of its options from the environment:
//   VESK_ETCD_CACERT, VESK_ETCD_CERT, VESK_ETCD_KEY   TLS files (see EtcdOptions)
//   VESK_ETCD_USER, VESK_ETCD_PASSWORD_FILE           authentication
//   VESK_ETCD_CONNECT_TIMEOUT_MS, VESK_ETCD_TIMEOUT_MS the two bounds, in milliseconds
// Contacts no member. kStoreCannotOpen, with out untouched, when the location or a variable is
// malformed or a named file cannot be read.
VESK_SETTING_EXPORT Status openEtcdBackend(const std::string& endpoints,
                                           std::shared_ptr<SettingBackend>& out);

}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_BACKEND_H_
