// The commit of a batch too large for one etcd transaction (EtcdRollForward.h describes the
// record that makes it all or nothing). The operations are written in chunks under a fresh stage,
// which nothing reads until it is published, while a leased owner key says that its writer is at
// work; then one small transaction publishes the stage by putting the record, if no record exists,
// the owner is still there and the guards hold; then the writer applies the chunks as any client
// would. A stage whose owner is gone and that no record names is garbage, removed by the next
// staged commit.
//
// Not thread-safe in itself; one commit is one call of one thread.

#ifndef VESK_SETTING_ETCD_STAGE_H_
#define VESK_SETTING_ETCD_STAGE_H_

#include <cstddef>
#include <vector>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// The operations that one transaction takes, planned well under etcd's defaults (128 operations,
// 1.5 MiB) since the members' settings cannot be read: a commit within both goes as one
// transaction, a larger one is staged.
inline constexpr std::size_t kOperationsPerTransaction = 100;
inline constexpr std::size_t kBytesPerTransaction = 1 << 20;
// Compares in the publishing transaction, beside its own.
inline constexpr std::size_t kGuardsPerPublish = 90;

// What sends the publishing transaction of a batch whose change set is recorded in the history
// (EtcdHistory.h): it adds the record to the transaction and sends it as callAfterRollingForward
// does, answering its outcome and answer (whose succeeded says whether the batch was published), or
// a failure of its own (kStoreConflict) with nothing sent. Called once per publish, from the
// committing thread.
class PublishRecorder {
 public:
  virtual ~PublishRecorder() = default;
  virtual Status publish(Client& client, Json compare, Json success, Json& answer) = 0;
};

struct StagedBatch {
  std::vector<Json> operations;         // of the real keys, in their order; no two touch one key
  Json guards = Json::array();          // compares that the survey's findings still hold
  bool removes = false;                 // whether the operations delete keys
  PublishRecorder* recorder = nullptr;  // null: the publish records nothing
};

// Stages batch, publishes it and applies it. kStoreOk once published (a member lost during the
// apply leaves it to the next client); stale when a guard failed and nothing was published, which
// the caller answers by surveying again; otherwise a failure, with nothing published, and the
// stage removed as far as the cluster let it be.
Status commitStaged(Client& client, const StagedBatch& batch, bool& stale);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_STAGE_H_
