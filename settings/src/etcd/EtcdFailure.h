// Outcome: what an exchange with a cluster, or a step of the backend made of such exchanges, came
// to: a store code (or an InternalCode of EtcdExchangeFailure.h) and, for a failure, what went
// wrong, as the detail that the backend records on the settings library's error channel. The detail
// names members, users and files, never a password. A plain value that each call hands back, so
// that concurrent calls never mix their reasons.

#ifndef VESK_SETTING_ETCD_FAILURE_H_
#define VESK_SETTING_ETCD_FAILURE_H_

#include <string>
#include <string_view>
#include <utility>

#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {

class [[nodiscard]] Outcome {
 public:
  // A code without a detail: kStoreOk, or a code that needs none (kStoreNoSuchGroup,
  // kStoreNoSuchParam), or an internal code that the caller words. Implicit, so that a function
  // of outcomes answers such a code as it is.
  Outcome(int code = kStoreOk) : code_(code) {}  // NOLINT(google-explicit-constructor)
  Outcome(int code, std::string detail) : code_(code), detail_(std::move(detail)) {}

  int code() const { return code_; }
  bool ok() const { return code_ == kStoreOk; }
  const std::string& detail() const { return detail_; }

  // Adds what to the detail, after what is there already.
  void add(std::string_view what);

  // The same detail with another code.
  void setCode(int code) { code_ = code; }

 private:
  int code_;
  std::string detail_;
};

// An answer of the cluster that lacks the shape its request calls for: kStoreFailed, saying so.
Outcome malformedAnswer();

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_FAILURE_H_
