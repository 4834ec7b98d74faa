// What an exchange with a cluster, or a step of the backend made of such exchanges, came to: a
// Status of a store code (or an InternalCode of EtcdExchangeFailure.h) and, for a failure, what
// went wrong, which the backend words as a failure of its store at its boundary. The text names
// members, users and files, never a password. A plain value that each call hands back, so that
// concurrent calls never mix their reasons.

#ifndef VESK_SETTING_ETCD_FAILURE_H_
#define VESK_SETTING_ETCD_FAILURE_H_

#include "Status.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {

// An answer of the cluster that lacks the shape its request calls for: kStoreFailed, saying so.
Status malformedAnswer();

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_FAILURE_H_
