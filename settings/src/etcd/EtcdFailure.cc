#include "EtcdFailure.h"

#include "Setting.h"

namespace VeskSetting {
namespace etcd {
namespace {

std::string& text() {
  thread_local std::string failure;
  return failure;
}

}  // namespace

void noteFailure(std::string_view what) { text().assign(what); }

void addFailure(std::string_view what) {
  if (!text().empty()) text().append("; ");
  text().append(what);
}

const std::string& failureText() { return text(); }

int malformedAnswer() {
  noteFailure("an answer of the cluster is not of the expected shape");
  return kStoreFailed;
}

}  // namespace etcd
}  // namespace VeskSetting
