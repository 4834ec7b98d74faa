#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

void Outcome::add(std::string_view what) {
  if (!detail_.empty()) detail_.append("; ");
  detail_.append(what);
}

Outcome malformedAnswer() {
  return {kStoreFailed, "an answer of the cluster is not of the expected shape"};
}

}  // namespace etcd
}  // namespace VeskSetting
