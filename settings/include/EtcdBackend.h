// EtcdBackend: a settings store kept in an etcd v3 cluster, so that every host that names the same
// cluster sees the same parameters. It talks to the members' v3 JSON gateway over HTTP or HTTPS.
// Present when the library is built with VESK_WITH_ETCD.
//
// Key layout. A parameter's key is its path and its value is the parameter's "value", so that
// `etcdctl get --prefix /vesk/` shows the configuration. Everything else lives under "/vesk-meta/":
//   /vesk-meta/g/<G>/<name>        empty; group G has the sub-group <name>, which therefore exists
//   /vesk-meta/p/<G>/<name>        "=" and the value; group G holds the parameter <name>
//   /vesk-meta/a/<P>/<attribute>   an attribute other than "value" of the parameter P
//   /vesk-meta/layout              "2", the layout's version
// <G> is a group's id in 64 hex digits, SHA-256 chained down from the root:
//   id("/vesk/") = SHA-256(0x00 "/vesk/"), id(G name "/") = SHA-256(0x01 id(G) name);
// <P> = SHA-256(0x02 id(G) name) for the parameter <name> of group G. Ids have one length, so the
// entries of one group are exactly the keys under one prefix: a listing reads the group's direct
// entries and nothing of its subtree, and no key grows with the depth of its group. The root group
// always exists; any other exists when its entry in its parent does. A parameter exists when its
// entry does, and the entry's value is the authority that reads and listings take, so that a
// parameter listing is one range of entries. Clusters of the first layout, without the version
// key and with empty entries whose values are their keys', are read too; a write brings the entry
// it writes to this form. A cluster whose version key names another layout is refused
// (kStoreFailed, naming the key). docs/etcd.md describes it all.
//
// Consistency. A write is one etcd transaction: the parameter, its entry and those of every group
// it creates, all or nothing; one that creates more groups than a transaction takes is committed
// as a large batch is (below). A listing reads all its pages (and a parameter listing the values)
// at the revision of its first read, so it is one snapshot. Reads are linearizable.
//
// Removal. A removal is all or nothing too and leaves no key of what it removed (parameter
// keys, entries, attributes), so a group made again holds only what is written anew. A group's
// removal reads the group's subtree at one revision first; a write that lands below the group
// before the removal applies makes it start again, 8 rounds at most, then answer kStoreBusy.
//
// Batches. A thread's batch is kept in the process, not in the cluster: its writes and removals
// are checked and recorded, and its own reads and listings show the cluster's state at one
// revision (that of the batch's first read) with them laid over; other threads and hosts see none
// of it. What the batch read is recorded, and its commit holds only while none of it changed
// since that revision: otherwise commitBatch answers kStoreConflict with nothing applied, as does
// a read of the batch whose revision was compacted away, and the caller runs the batch again.
// commitBatch sends its writes and removals, in their order, all or nothing, whatever their number:
// as one etcd transaction when they fit well within etcd's default bounds, otherwise staged under
// /vesk-meta/batch/ and published by one small transaction that puts the roll-forward record
// /vesk-meta/commit, after which the batch is committed and any client that meets the record
// applies it (docs/etcd.md, "Large batches"). Every request of the backend honours the record:
// while one exists it applies the batch first, so no reader sees part of a batch and no later write
// is overwritten by one. abortBatch forgets it without a request. A thread ends its batch before it
// ends: the batch is found by the thread's id, which a later thread may be given.
//
// Snapshots. beginSnapshot reads the cluster's current revision, and the thread's reads and
// listings until endSnapshot are made at that revision (linearizable, as all reads), so that a
// walk over many groups sees one state. It holds nothing in the cluster. Inside it the thread's
// writes, removals, beginBatch and a second beginSnapshot answer kStoreFailed, as beginSnapshot
// does inside a batch. A read of a snapshot whose revision the cluster compacted away meanwhile
// answers kStoreFailed, saying so; the thread ends it and may begin another. Like a batch, a
// snapshot is found by the thread's id. A walk inside a snapshot costs a few requests: once the
// thread lists a group below the first one it listed, the first group's whole subtree is read at
// the snapshot's revision, a level of up to 50 groups per transaction, and later listings in that
// subtree are answered from it (held in memory until endSnapshot); see docs/etcd.md.
//
// Checking. check reads every key of both prefixes at one revision, holding them in memory, and
// reports a line for each parameter entry without its key or of no known form, key whose value
// differs from its entry's, key under /vesk/ without its entry, entry below a group that the root
// does not reach, attribute of a parameter that is gone, unknown layout version, and key of no
// kind of the layout: kStoreCorrupt with the first 20 lines (the last says how many
// more there are). From then on the backend refuses writes, removals and commits with
// kStoreCorrupt, as Setting.h states; reads go on. Only keys put or deleted by hand make such
// damage, and they are mended by hand.
//
// Working with etcdctl. A value changed by hand must be put in both the key and its entry ("=" and
// the value); check reports a key that differs from its entry. A key put under /vesk/ by hand,
// without its entry, is neither read nor listed, and check reports it. Removing a platform's
// settings means deleting both prefixes, "/vesk/" and "/vesk-meta/".
//
// Server limits. No request has more than 100 operations or compares, or, but for one parameter's
// value, more than 1 MiB, well within etcd's defaults (--max-txn-ops 128, --max-request-bytes
// 1.5 MiB): larger writes, removals and batches are staged. A value larger than the members take
// answers kStoreFailed, names --max-request-bytes and the bound a value meets (a little under half
// of it, since a value is written twice: its key and its entry), and writes nothing.
//
// Change notification. The subscriptions of one backend share one etcd watch stream, open on one
// member at a time over one connection and read by one thread, which hands each revision to every
// subscription's own dispatcher thread; each tells only its own group. The stream goes on from
// the revision after the last one it told on the next member when that member fails or the
// connection drops; after 30 seconds without any member every subscription ends with a failing
// resync (kStoreUnavailable). A compaction of the revisions it needs makes every subscription
// tell a resync, and so does a cluster found behind what was told (a member that came back
// without its data, a cluster restored from a snapshot, another cluster's id), after which the
// stream goes on from the cluster's current revision. Each transaction, a batch's included, arrives
// whole: a staged batch's changes are held from its record's put to its delete and told then, as
// one unit. A write of attributes other than "value" puts the parameter's key again with its value,
// so that it is told as a set. A group removed below the watched one that held no parameter and
// that the subscription never saw is not told (see EtcdWatch.h).
//
// History. Every write, removal and batch that changes the tree records its change set in the
// cluster, in its own transaction (a staged batch: in its publish), at the position of that
// transaction's revision: its author, time and entries with the values before and after. Any host
// reads it; it is kept within the retention that the cluster holds, trimmed a few change sets at
// a time by the writers, never the newest. expect's conditions are compares of the batch's own
// transaction (kUnchangedSince also reads the history for removals since its position), and a
// batch whose conditions fail answers kStoreConflict and changes nothing. docs/etcd.md, "History".
//
// Threads. The calls are safe from any number of threads at once; each call in flight uses
// a connection of its own, kept for later calls. The backend owns its connections.
//
// Errors, beyond those of Setting.h: kStoreUnavailable when no member could be reached or the
// cluster has no leader; kStoreTimeout when a member did not answer in time. A write, removal or
// commit that may have reached a member whose answer was lost is never sent again (it would take
// effect twice); it answers kStoreTimeout or kStoreUnavailable with a text that says it may or may
// not have been applied (docs/etcd.md, "Faults", says what each answer lets a caller conclude);
// kStoreAccessDenied when TLS, the user's credentials or the user's permissions were refused;
// kStoreIoError when the cluster is out of space; kStoreBusy when concurrent writers kept changing
// the groups a write creates or what a removal or a batch covers, other clients kept committing
// large batches, a client that may only read met a large batch it may not apply, or a member too
// far behind its log asked to wait, which is worth a later try; kStoreFailed, with the limit named,
// for a request larger than --max-request-bytes or with more operations than --max-txn-ops allows,
// which no retry mends; kStoreFailed for any other refusal and for an answer that cannot be read.
// Every request is bounded by the options' timeouts, tried once on each endpoint at most.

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
class BatchTable;
class Client;
class WalkTable;
class WatchHub;
}  // namespace etcd

class VESK_SETTING_EXPORT EtcdBackend final : public SettingBackend {
 public:
  // Contacts no member: the first call does.
  explicit EtcdBackend(const EtcdOptions& options);
  ~EtcdBackend() override;

  EtcdBackend(const EtcdBackend&) = delete;
  EtcdBackend& operator=(const EtcdBackend&) = delete;

  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override;
  Status delParam(const std::string& parameterPath) override;
  Status delGroup(const std::string& groupPath) override;
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;

  Status beginBatch() override;
  Status commitBatch() override;
  void abortBatch() override;

  Status beginSnapshot() override;
  void endSnapshot() override;

  Status check(std::list<std::string>& problems) override;

  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;

  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;
  Status expect(const Precondition& condition) override;

 private:
  // The status of an outcome: its store code and, unless the code is one that carries none, its
  // detail worded as a failure of this store.
  [[nodiscard]] Status report(const Status& outcome) const;
  // The answer of a write or removal inside a snapshot.
  [[nodiscard]] Status readOnly() const;
  // Whether a check found the tree damaged, in which case a write answers this code.
  bool refusesWrites() const { return damaged_.load(std::memory_order_relaxed); }
  [[nodiscard]] Status damaged() const;

  std::unique_ptr<etcd::Client> client_;
  std::unique_ptr<etcd::BatchTable> batches_;
  std::unique_ptr<etcd::WalkTable> walks_;  // what each thread's snapshot has read of a subtree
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
