#include "EtcdRollForward.h"

#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Base64.h"
#include "EtcdHistory.h"
#include "EtcdLayout.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Records met by one request before it gives up: each is a batch that another client committed
// while the request was being sent again.
constexpr int kHonourAttempts = 8;
// Chunks applied before the record is read again: a bound on the work of a client whose record
// was finished and replaced by others meanwhile.
constexpr int kChunksPerLook = 64;
// Chunks read at once and applied at once, each from a thread of its own, so that the members
// commit them together rather than one after the other.
constexpr std::int64_t kChunksAtOnce = 8;

// The record as the cluster holds it: the stage it names and its mod_revision (0: none).
struct Record {
  std::string stage;
  std::int64_t revision = 0;
};

Status readRecord(Client& client, Record& record) {
  Range range;
  range.key = std::string(kCommitRecord);
  Json answer;
  Status outcome = client.call(kRangePath, range.toJson(), answer);
  if (!outcome.ok()) return outcome;
  record = Record();
  std::vector<KeyValue> found;
  if (!readKeyValues(answer, found)) return malformedAnswer();
  if (found.empty()) return kStoreOk;
  record.stage = std::move(found.front().value);
  record.revision = found.front().modRevision;
  return record.revision > 0 && !record.stage.empty() ? Status(kStoreOk) : malformedAnswer();
}

// The first chunks left of the record's stage; none when all are applied.
Status firstChunks(Client& client, const Record& record, std::vector<KeyValue>& chunks) {
  Range range;
  range.key = stageKeys(record.stage) + '/';
  range.end = prefixEnd(range.key);
  range.limit = kChunksAtOnce;
  Json answer;
  chunks.clear();
  Status outcome = client.call(kRangePath, range.toJson(), answer);
  if (outcome.ok() && !readKeyValues(answer, chunks)) outcome = malformedAnswer();
  return outcome;
}

// The key (and end) of a staged operation, decoded, when it lies within one of the store's two
// prefixes; a stage is the writer's words, and the client that applies it may hold rights that the
// writer did not, so nothing outside the store's own keys is applied.
bool withinStore(const Json& request, bool isDelete) {
  std::string key;
  const auto encoded = request.find("key");
  if (encoded == request.end() || !encoded->is_string() ||
      !base64Decode(encoded->get_ref<const std::string&>(), key)) {
    return false;
  }
  for (const std::string_view root : {kParamRoot, kMetaRoot}) {
    if (!startsWith(key, root)) continue;
    const auto end = request.find("range_end");
    if (end == request.end()) return true;
    std::string endKey;
    return isDelete && end->is_string() &&
           base64Decode(end->get_ref<const std::string&>(), endKey) && endKey > key &&
           endKey <= prefixEnd(root);
  }
  return false;
}

// Whether every operation of a chunk is a put or a removal of the store's own keys, as the
// stages this library writes hold.
bool onlyStoreOperations(const Json& operations) {
  for (const Json& operation : operations) {
    if (!operation.is_object() || operation.size() != 1) return false;
    const auto put = operation.find("request_put");
    const auto removal = operation.find("request_delete_range");
    const bool isPut = put != operation.end() && put->is_object();
    const bool isDelete = removal != operation.end() && removal->is_object();
    if (!isPut && !isDelete) return false;
    const Json& request = isPut ? *put : *removal;
    for (const auto& field : request.items()) {
      const std::string& name = field.key();
      const bool known = name == "key" ||
                         (isPut ? name == "value" || name == "ignore_value" : name == "range_end");
      if (!known) return false;
    }
    if (!withinStore(request, isDelete)) return false;
  }
  return true;
}

// Applies one chunk with the delete of its key, while the record is the one read. A chunk that
// another client applied first, or a record replaced meanwhile, makes the transaction fail,
// harmlessly; the caller then reads the record again.
Status applyChunk(Client& client, const Record& record, const KeyValue& chunk) {
  Json operations = Json::parse(chunk.value, nullptr, /*allow_exceptions=*/false);
  if (!operations.is_array()) {
    return {kStoreCorrupt, "the staged chunk " + chunk.key + " is not a list of operations"};
  }
  if (!onlyStoreOperations(operations)) {
    return {kStoreCorrupt,
            "the staged chunk " + chunk.key +
                " holds an operation other than a put or removal of the store's keys"};
  }
  operations.push_back(deleteOperation(chunk.key, {}));
  Json compare =
      Json::array({modRevisionIs(kCommitRecord, record.revision), versionIsAboveZero(chunk.key)});
  Json answer;
  return client.call(kTxnPath, transaction(std::move(compare), std::move(operations)), answer);
}

// Applies chunks at once; the first failure, if any.
Status applyChunks(Client& client, const Record& record, const std::vector<KeyValue>& chunks) {
  std::vector<Status> outcomes(chunks.size());
  std::vector<std::thread> threads;
  threads.reserve(chunks.size());
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    try {
      threads.emplace_back([&, i] { outcomes[i] = applyChunk(client, record, chunks[i]); });
    } catch (const std::system_error&) {
      outcomes[i] = applyChunk(client, record, chunks[i]);  // no thread to spare: in turn
    }
  }
  if (!chunks.empty()) outcomes[0] = applyChunk(client, record, chunks[0]);
  for (std::thread& thread : threads) thread.join();
  for (Status& outcome : outcomes) {
    if (!outcome.ok()) return outcome;
  }
  return kStoreOk;
}

// Deletes the record and its stage, while the record is the one read. The owner key stays until
// its lease ends, so that a writer whose publish was sent twice can tell that it was applied.
Status finish(Client& client, const Record& record) {
  const std::string stage = stageKeys(record.stage);
  Json success =
      Json::array({deleteOperation(kCommitRecord, {}), deleteOperation(stage, prefixEnd(stage))});
  Json answer;
  return client.call(
      kTxnPath,
      transaction(Json::array({modRevisionIs(kCommitRecord, record.revision)}), std::move(success)),
      answer);
}

}  // namespace

std::string stageKeys(std::string_view id) { return std::string(kStagePrefix).append(id); }

std::string ownerKey(std::string_view id) { return std::string(kOwnerPrefix).append(id); }

Status rollForward(Client& client) {
  Record record;
  Status outcome = readRecord(client, record);
  while (outcome.ok() && record.revision > 0) {
    std::vector<KeyValue> chunks;
    for (int applied = 0; outcome.ok() && applied < kChunksPerLook; applied += kChunksAtOnce) {
      outcome = firstChunks(client, record, chunks);
      if (!outcome.ok() || chunks.empty()) break;
      outcome = applyChunks(client, record, chunks);
    }
    if (outcome.ok() && chunks.empty()) outcome = finish(client, record);
    if (outcome.ok()) outcome = readRecord(client, record);
  }
  return outcome;
}

Status callAfterRollingForward(Client& client, const char* path, const Json& request, Json& answer,
                               Delivery delivery) {
  // The compare joins the request's own, not a transaction around it: etcd checks the
  // permissions of the operations of a transaction's top level alone. When the transaction
  // fails, its failure branch tells whether the record was the reason.
  const bool range = std::strcmp(path, kRangePath) == 0;
  Json txn = range ? transaction(Json::array(), Json::array({rangeOperation(Range())})) : request;
  if (range) txn["success"][0]["request_range"] = request;
  txn["compare"].push_back(versionIsZero(kCommitRecord));
  txn["failure"] = Json::array({rangeOperation(existenceProbe(std::string(kCommitRecord)))});
  for (int attempt = 0; attempt < kHonourAttempts; ++attempt) {
    Status outcome = client.call(kTxnPath, txn, answer, delivery);
    if (!outcome.ok()) return outcome;
    std::int64_t records = 0;
    if (!readSucceeded(answer)) {
      const Json* probe = rangeAnswerAt(answer, 0);
      if (probe == nullptr || !readCount(*probe, records)) return malformedAnswer();
    }
    if (records == 0) {
      if (!range) return kStoreOk;
      const Json* found = rangeAnswerAt(answer, 0);
      if (found == nullptr) return malformedAnswer();
      Json header = std::move(answer["header"]);
      Json only = *found;
      answer = std::move(only);
      answer["header"] = std::move(header);
      return kStoreOk;
    }
    outcome = rollForward(client);
    // A client that may only read cannot apply the batch; a writer, or time, will.
    if (outcome.code() == kStoreAccessDenied) {
      return {kStoreBusy, "a large batch is being applied, and this client may not apply it: " +
                              outcome.text()};
    }
    if (!outcome.ok()) return outcome;
  }
  return {kStoreBusy, "other clients kept committing large batches while this request waited"};
}

}  // namespace etcd
}  // namespace VeskSetting
