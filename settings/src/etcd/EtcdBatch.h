// The batches of an etcd backend. etcd has no transaction that stays open across requests, so a
// batch is kept in the process until its commit, which sends it as one etcd transaction: the
// writes of a thread's batch are recorded here (merged per parameter, as writing them one after
// the other would leave them), and the thread's reads during its batch lay them over what the
// cluster answers. Nothing here talks to a cluster.

#ifndef VESK_SETTING_ETCD_BATCH_H_
#define VESK_SETTING_ETCD_BATCH_H_

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace VeskSetting {
namespace etcd {

// The writes of one batch, not yet sent. Paths are parameter paths.
class PendingWrites {
 public:
  using Attributes = std::map<std::string, std::string>;
  using Writes = std::map<std::string, Attributes>;  // path to its merged attributes

  // Records a write: its attributes replace those of the same names written before.
  void add(const std::string& parameterPath, const Attributes& attributes);

  const Writes& writes() const { return writes_; }

  // The merged attributes of the parameter at path, or null when the batch does not write it.
  const Attributes* find(const std::string& parameterPath) const;

  // Whether the batch writes a parameter below groupPath, and so makes the group exist.
  bool createsGroup(const std::string& groupPath) const;

  // Lays the batch's direct sub-groups of groupPath over a listing of them (paths, ascending
  // byte order, as the cluster lists them).
  void overlaySubGroups(const std::string& groupPath, std::list<std::string>& subGroups) const;

  // Lays the batch's parameters of groupPath over a listing of them (names ascending, values in
  // step): a written value replaces the listed one; a parameter the listing lacks is added, with
  // its written value or, written without one, the empty value it is created with.
  void overlayParams(const std::string& groupPath, std::list<std::string>& names,
                     std::list<std::string>& values) const;

 private:
  Writes writes_;
};

// The open batches of one backend, one per thread. Thread-safe; a thread reaches only its own.
class BatchTable {
 public:
  // Opens the calling thread's batch; false when it has one open already.
  bool begin();

  // The calling thread's open batch, or null. The pointer stays valid until the thread ends its
  // batch.
  PendingWrites* mine();

  // Ends the calling thread's batch, moving its writes into out; false when it had none open.
  bool take(PendingWrites& out);

 private:
  std::mutex mutex_;
  std::unordered_map<std::thread::id, PendingWrites> open_;
  // The size of open_, read without the lock so that calls outside batches take no lock: a
  // thread's own begin comes before its later calls, so it never reads 0 while its batch is open.
  std::atomic<std::size_t> openCount_{0};
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_BATCH_H_
