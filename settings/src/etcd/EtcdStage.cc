#include "EtcdStage.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "Base64.h"
#include "EtcdLayout.h"
#include "EtcdRollForward.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

constexpr const char* kLeaseGrantPath = "/v3/lease/grant";
constexpr const char* kLeaseKeepAlivePath = "/v3/lease/keepalive";
constexpr const char* kLeaseRevokePath = "/v3/lease/revoke";

// The owner's lease outlives a writer by this long at most; it is renewed well within it.
constexpr int kLeaseSeconds = 60;
constexpr auto kRenewEvery = std::chrono::seconds(10);
// A chunk is applied as one transaction with the delete of its own key: it holds fewer operations
// than one transaction takes, and its JSON (whose values are base64, longer than the bytes the
// member counts) at most half of the bytes.
constexpr std::size_t kChunkOperations = kOperationsPerTransaction - 1;
constexpr std::size_t kChunkBytes = kBytesPerTransaction / 2;
// Stages that one commit looks at for garbage, at most.
constexpr int kGarbagePerCommit = 16;

std::string chunkKey(const std::string& id, std::size_t seq) {
  char number[24];
  std::snprintf(number, sizeof number, "/%010zu", seq);
  return stageKeys(id) + number;
}

// Removes the stages whose owner is gone and that no record names: their writers died, or gave
// up, before publishing them.
Status collectGarbage(Client& client) {
  std::string cursor(kStagePrefix);
  const std::string end = prefixEnd(kStagePrefix);
  for (int looked = 0; looked < kGarbagePerCommit; ++looked) {
    Range range;
    range.key = cursor;
    range.end = end;
    range.limit = 1;
    range.keysOnly = true;
    Json answer;
    Status outcome = client.call(kRangePath, range.toJson(), answer);
    std::vector<KeyValue> found;
    if (outcome.ok() && !readKeyValues(answer, found)) outcome = malformedAnswer();
    if (!outcome.ok() || found.empty()) return outcome;
    const std::string rest = found.front().key.substr(kStagePrefix.size());
    const std::string id = rest.substr(0, rest.find('/'));
    const std::string stage = stageKeys(id);
    Json compare = Json::array({versionIsZero(ownerKey(id)), versionIsZero(kCommitRecord)});
    outcome = client.call(
        kTxnPath,
        transaction(std::move(compare), Json::array({deleteOperation(stage, prefixEnd(stage))})),
        answer);
    if (!outcome.ok()) return outcome;
    cursor = prefixEnd(stage);
  }
  return kStoreOk;
}

// One stage of the calling thread: its id, its owner's lease, the chunks written so far.
class Stage {
 public:
  explicit Stage(Client& client) : client_(client), id_(freshId()) {}
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage() { revoke(); }

  // Takes a lease and puts the owner key under it.
  Status open() {
    Json answer;
    Status outcome = client_.call(kLeaseGrantPath, Json{{"TTL", kLeaseSeconds}}, answer);
    if (!outcome.ok()) return outcome;
    const auto id = answer.find("ID");
    if (id == answer.end() || !id->is_string()) return malformedAnswer();
    lease_ = id->get<std::string>();
    renewed_ = std::chrono::steady_clock::now();
    Json put{
        {"request_put", {{"key", base64Encode(ownerKey(id_))}, {"value", ""}, {"lease", lease_}}}};
    return client_.call(kTxnPath, transaction(Json::array(), Json::array({std::move(put)})),
                        answer);
  }

  // Writes operations as chunks, several chunks to a transaction.
  Status write(const std::vector<Json>& operations) {
    Json chunk = Json::array();
    std::size_t chunkBytes = 0;
    Status outcome = kStoreOk;
    for (const Json& operation : operations) {
      const std::size_t bytes = operation.dump().size();
      if (!chunk.empty() &&
          (chunk.size() >= kChunkOperations || chunkBytes + bytes > kChunkBytes)) {
        outcome = addChunk(chunk);
        if (!outcome.ok()) return outcome;
        chunk = Json::array();
        chunkBytes = 0;
      }
      chunk.push_back(operation);
      chunkBytes += bytes;
    }
    if (!chunk.empty()) outcome = addChunk(chunk);
    if (outcome.ok()) outcome = flush();
    return outcome;
  }

  // Puts the record, if no record exists, the owner is still there and guards hold. stale when
  // they did not; nothing is published then.
  Status publish(const Json& guards, bool removes, PublishRecorder* recorder, bool& stale) {
    Json compare = Json::array({versionIsAboveZero(ownerKey(id_))});
    for (const Json& guard : guards) compare.push_back(guard);
    Json success = Json::array({putOperation(kCommitRecord, id_)});
    if (removes) success.push_back(putOperation(kRemovalMark, {}));
    Json answer;
    // Sent again to the next member when its answer is lost: while the batch is there a second
    // sending fails its compare on the record, and wasPublished tells; one that lands after the
    // batch was applied and its stage removed names a stage without chunks, which the next
    // client that meets it finishes at once, changing nothing. A recorder sends it so too.
    Status outcome =
        recorder != nullptr
            ? recorder->publish(client_, std::move(compare), std::move(success), answer)
            : callAfterRollingForward(client_, kTxnPath,
                                      transaction(std::move(compare), std::move(success)), answer,
                                      Delivery::kRepeatable);
    stale = outcome.ok() && !readSucceeded(answer);
    return outcome;
  }

  // After a publish whose compares failed: whether the stage was published all the same, by an
  // earlier sending of the same publish whose answer was lost (a publish goes on to the next
  // member then, since a second sending fails its compares). It was when the record names the
  // stage, or when its owner is there (no one else removes a stage then) and none of its chunks
  // is left: published and applied.
  Status wasPublished(bool& published) {
    Range chunks;
    chunks.key = stageKeys(id_) + '/';
    chunks.end = prefixEnd(chunks.key);
    chunks.countOnly = true;
    Range record;
    record.key = std::string(kCommitRecord);
    Json answer;
    Status outcome = client_.call(
        kTxnPath,
        transaction(Json::array(), Json::array({rangeOperation(chunks),
                                                rangeOperation(existenceProbe(ownerKey(id_))),
                                                rangeOperation(record)})),
        answer);
    std::int64_t left = 0;
    std::int64_t owner = 0;
    std::vector<KeyValue> named;
    const Json* leftAnswer = rangeAnswerAt(answer, 0);
    const Json* ownerAnswer = rangeAnswerAt(answer, 1);
    const Json* recordAnswer = rangeAnswerAt(answer, 2);
    if (outcome.ok() && (leftAnswer == nullptr || ownerAnswer == nullptr ||
                         recordAnswer == nullptr || !readCount(*leftAnswer, left) ||
                         !readCount(*ownerAnswer, owner) || !readKeyValues(*recordAnswer, named))) {
      outcome = malformedAnswer();
    }
    published = outcome.ok() &&
                ((!named.empty() && named.front().value == id_) || (left == 0 && owner > 0));
    return outcome;
  }

  // Deletes what was staged. Only for a stage known not to be published.
  void discard() {
    Json answer;
    const std::string stage = stageKeys(id_);
    (void)client_.call(kTxnPath,
                       transaction(Json::array({versionIsAboveZero(ownerKey(id_))}),
                                   Json::array({deleteOperation(stage, prefixEnd(stage)),
                                                deleteOperation(ownerKey(id_), {})})),
                       answer);
  }

 private:
  Status addChunk(const Json& chunk) {
    std::string text = chunk.dump();
    pendingBytes_ += text.size();
    pending_.push_back(putOperation(chunkKey(id_, chunks_++), text));
    if (pending_.size() < kOperationsPerTransaction && pendingBytes_ < kBytesPerTransaction) {
      return kStoreOk;
    }
    return flush();
  }

  Status flush() {
    if (pending_.empty()) return kStoreOk;
    Json answer;
    Status outcome =
        client_.call(kTxnPath, transaction(Json::array(), std::move(pending_)), answer);
    pending_ = Json::array();
    pendingBytes_ = 0;
    if (outcome.ok()) renew();
    return outcome;
  }

  // Keeps the lease alive while the stage is being written; a lease lost makes publish stale.
  void renew() {
    const auto now = std::chrono::steady_clock::now();
    if (now - renewed_ < kRenewEvery) return;
    Json answer;
    (void)client_.call(kLeaseKeepAlivePath, Json{{"ID", lease_}}, answer);
    renewed_ = now;
  }

  void revoke() {
    if (lease_.empty()) return;
    Json answer;
    (void)client_.call(kLeaseRevokePath, Json{{"ID", lease_}}, answer);
    lease_.clear();
  }

  Client& client_;
  const std::string id_;
  std::string lease_;  // empty: none taken
  std::chrono::steady_clock::time_point renewed_;
  Json pending_ = Json::array();  // puts of chunks not yet sent
  std::size_t pendingBytes_ = 0;
  std::size_t chunks_ = 0;
};

}  // namespace

Status commitStaged(Client& client, const StagedBatch& batch, bool& stale) {
  stale = false;
  Status outcome = rollForward(client);
  if (outcome.ok()) outcome = collectGarbage(client);
  if (!outcome.ok()) return outcome;
  Stage stage(client);
  outcome = stage.open();
  if (outcome.ok()) outcome = stage.write(batch.operations);
  if (!outcome.ok()) {
    stage.discard();
    outcome.add("the batch was not published, so nothing of it was applied");
    return outcome;
  }
  outcome = stage.publish(batch.guards, batch.removes, batch.recorder, stale);
  if (stale) {
    bool published = false;
    outcome = stage.wasPublished(published);
    stale = outcome.ok() && !published;
    if (stale) stage.discard();
  }
  // A failed exchange may have published the record or not: the stage stays for the record to
  // name, or, once its lease is revoked, for the next commit to remove.
  if (!outcome.ok()) {
    if (outcome.code() == kStoreTimeout || outcome.code() == kStoreUnavailable) {
      outcome.add("the batch may or may not have been committed; read it back to know");
    }
    return outcome;
  }
  if (stale) return outcome;
  // Committed: the record names the stage. Any client that meets it finishes what this one
  // cannot.
  (void)rollForward(client);
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
