/*
 * Gives callers one common status for an answer they cannot read.
 */
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

Status malformedAnswer() {
  return {kStoreFailed, "an answer of the cluster is not of the expected shape"};
}

}  // namespace etcd
}  // namespace VeskSetting
