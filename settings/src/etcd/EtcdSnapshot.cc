/*
 * Obtains the revision that pins a snapshot's reads, and rewords the failure of a read whose
 * revision etcd has compacted.
 */
#include "EtcdSnapshot.h"

#include <string>

#include "EtcdExchangeFailure.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {

Status currentRevision(Client& client, std::int64_t& revision) {
  Json answer;
  // Honouring the record keeps the revision from falling inside a half-applied batch; whether the
  // probed key exists is not looked at.
  Status outcome = callAfterRollingForward(
      client, kRangePath, existenceProbe(std::string(kParamRoot)).toJson(), answer);
  if (!outcome.ok()) return outcome;
  return readRevision(answer, revision) ? Status(kStoreOk) : malformedAnswer();
}

Status inSnapshot(Status outcome, std::int64_t snapshot) {
  // Success and other failures pass unchanged, as does compaction with snapshot 0.
  if (outcome.code() != kRevisionCompacted || snapshot == 0) return outcome;
  return {kStoreFailed, "the revision " + std::to_string(snapshot) +
                            " of this snapshot was compacted away meanwhile; end the snapshot "
                            "and begin another"};
}

}  // namespace etcd
}  // namespace VeskSetting
