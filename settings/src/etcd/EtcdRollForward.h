// The roll-forward record: how a batch too large for one etcd transaction is committed all or
// nothing, and how every other request honours it. EtcdStage.h writes a batch's operations under
// a stage and publishes it by putting the record, which names the stage; from then on the batch
// is committed, and any client that meets the record applies the stage's chunks to the real keys
// and deletes the record with its last transaction. A request that honours the record holds only
// while no record exists, so that nothing reads or writes a tree that is part way through a
// batch; when one exists, the request rolls the batch forward and is sent again.
//
// The keys, all under "/vesk-meta/", lie outside the settings tree: the check leaves them out.
// Thread-safe as the Client is; each call is one step of its thread.

#ifndef VESK_SETTING_ETCD_ROLL_FORWARD_H_
#define VESK_SETTING_ETCD_ROLL_FORWARD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// Its keys (kCommitRecord, kStagePrefix, kOwnerPrefix, kRemovalMark) are in EtcdLayout.h.

// The keys of stage id: every one starts with stageKeys(id); its owner's key.
std::string stageKeys(std::string_view id);
std::string ownerKey(std::string_view id);

// Sends request (a txn or range request body) to path (kTxnPath or kRangePath) inside a
// transaction that compares that no record exists, and answers the answer the request alone
// would have had, with the header of the exchange. When a record exists, rolls its batch forward
// and sends the request again, a bounded number of times, then answers kStoreBusy (a request
// that met the record was not applied). delivery is the request's own (EtcdClient.h).
Status callAfterRollingForward(Client& client, const char* path, const Json& request, Json& answer,
                               Delivery delivery = Delivery::kRepeatable);

// Applies the batch that the record names, if there is one, until the record is gone. kStoreOk
// also when another client finished it meanwhile.
Status rollForward(Client& client);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_ROLL_FORWARD_H_
