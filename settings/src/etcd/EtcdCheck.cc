#include "EtcdCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "EtcdExchangeFailure.h"
#include "EtcdIndexCheck.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Starts of a check whose revision was compacted away while it read.
constexpr int kCheckAttempts = 3;
// Keys read per request of a check.
constexpr std::int64_t kCheckPageSize = 1000;
// Lines of problems that a check answers at most.
constexpr std::size_t kProblemLines = 20;

// Every key under prefix and its value, read page by page at one revision (given, or that of the
// first page).
Status readAllKeys(Client& client, std::string_view prefix, std::int64_t& revision,
                   std::vector<KeyValue>& keys) {
  Range page;
  page.key = std::string(prefix);
  page.end = prefixEnd(prefix);
  page.limit = kCheckPageSize;
  for (bool more = true; more;) {
    page.revision = revision;
    Json answer;
    Status outcome = callAfterRollingForward(client, kRangePath, page.toJson(), answer);
    if (!outcome.ok()) return outcome;
    const std::size_t before = keys.size();
    if (!readKeyValues(answer, keys) || (revision == 0 && !readRevision(answer, revision))) {
      return malformedAnswer();
    }
    more = readMore(answer) && keys.size() > before;
    if (more) page.key = keys.back().key + '\0';
    // The keys of staged batches lie outside the tree that the check judges.
    keys.erase(std::remove_if(keys.begin() + static_cast<std::ptrdiff_t>(before), keys.end(),
                              [](const KeyValue& entry) { return isCommitKey(entry.key); }),
               keys.end());
  }
  return kStoreOk;
}

// The problems of the cluster's tree, read at one revision.
Status findProblems(Client& client, std::vector<std::string>& problems) {
  Status outcome = kRevisionCompacted;
  for (int attempt = 0; attempt < kCheckAttempts && outcome.code() == kRevisionCompacted;
       ++attempt) {
    std::vector<KeyValue> parameterKeys;
    std::vector<KeyValue> metaKeys;
    std::int64_t revision = 0;
    outcome = readAllKeys(client, kParamRoot, revision, parameterKeys);
    if (outcome.ok()) outcome = readAllKeys(client, kMetaRoot, revision, metaKeys);
    if (outcome.ok()) problems = findIndexProblems(parameterKeys, metaKeys);
  }
  return outcome;
}

}  // namespace

Status checkTree(Client& client, std::list<std::string>& problems) {
  std::vector<std::string> found;
  const Status outcome = findProblems(client, found);
  if (!outcome.ok() || found.empty()) return outcome;
  const std::size_t shown = found.size() <= kProblemLines ? found.size() : kProblemLines - 1;
  for (std::size_t i = 0; i < shown; ++i) problems.push_back(std::move(found[i]));
  if (shown < found.size()) {
    problems.push_back("and " + std::to_string(found.size() - shown) + " more problems");
  }
  return {kStoreCorrupt, "the settings tree in the cluster is damaged: " +
                             std::to_string(found.size()) + " problems found"};
}

}  // namespace etcd
}  // namespace VeskSetting
