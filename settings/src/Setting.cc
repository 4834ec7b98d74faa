#include "Setting.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "BackendLocation.h"
#include "ChangeAuthor.h"
#include "FailedBackend.h"
#include "LastError.h"
#include "MemoryBackend.h"
#include "SettingBackend.h"
#include "SettingPaths.h"

namespace VeskSetting {
namespace {

constexpr const char* kLocationVariable = "VESK_SETTINGS_DB";

// The backend that the environment asks for: the store VESK_SETTINGS_DB names, a stand-in that
// answers why it could not be opened, or the in-memory store when the variable is unset or empty.
std::shared_ptr<SettingBackend> backendFromEnvironment() {
  const char* location = std::getenv(kLocationVariable);
  if (location == nullptr || *location == '\0') return std::make_shared<MemoryBackend>();
  std::shared_ptr<SettingBackend> opened;
  const Status status = openBackend(location, Access::kReadWrite, opened);
  if (status.ok()) return opened;
  return std::make_shared<FailedBackend>(
      Status(status.code(), std::string(kLocationVariable) + ": " + status.text()));
}

// What the calling thread holds open: its batch or its snapshot (one at a time), and the backend
// they came from, which they keep alive. Destroyed as the thread ends, which aborts the batch or
// ends the snapshot there, on its own thread.
struct OpenOnThread {
  std::shared_ptr<SettingBackend> backend;  // declared first, so released after the handles
  std::unique_ptr<SettingBackend::Batch> batch;
  std::unique_ptr<SettingBackend::Snapshot> snapshot;

  void end() {
    batch.reset();
    snapshot.reset();
    backend.reset();
  }
};

// The calling thread's open batch or snapshot, or null. A plain word in the thread's static TLS
// block, so that a call outside batches and snapshots, the usual one, pays one load for it.
thread_local OpenOnThread* openHere __attribute__((tls_model("initial-exec"))) = nullptr;

// Ends what the calling thread has open (open is its entry).
void endOpen(OpenOnThread& open) {
  openHere = nullptr;
  open.end();
}

// The calling thread's entry, made on its first batch or snapshot and destroyed as it ends.
OpenOnThread& openEntry() {
  struct Holder {
    OpenOnThread entry;
    ~Holder() { endOpen(entry); }
  };
  thread_local Holder holder;
  return holder.entry;
}

// The calling thread's entry, made to hold what it opens next on backend; the caller sets the
// batch or the snapshot.
OpenOnThread& holdOpen(const std::shared_ptr<SettingBackend>& backend) {
  OpenOnThread& entry = openEntry();
  entry.backend = backend;
  openHere = &entry;
  return entry;
}

// What the calling thread has open on backend: null when nothing is. A batch or snapshot of a
// backend that has since been replaced ends here, as the thread's next call finds it.
OpenOnThread* openOn(const SettingBackend* backend) {
  OpenOnThread* open = openHere;
  if (open == nullptr) return nullptr;
  if (open->backend.get() == backend) return open;
  endOpen(*open);
  return nullptr;
}

// The answers of the thread-bound calls made out of turn.
Status refusal(const char* why) { return Status(kStoreFailed, why); }
constexpr const char* kReadOnlyInSnapshot =
    "this thread has a snapshot open, in which the store is read-only";

// Answers read, made on the calling thread's open batch or snapshot of backend, or on backend
// itself when the thread has neither open.
template <typename Read>
int answerRead(SettingBackend* backend, Read read) {
  if (OpenOnThread* open = openOn(backend)) {
    return answerOf(open->batch ? read(*open->batch) : read(*open->snapshot));
  }
  return answerOf(read(*backend));
}

// Answers write, made on the calling thread's open batch of backend, or on backend itself when
// the thread has nothing open; refused while the thread has a snapshot open.
template <typename Write>
int answerWrite(SettingBackend* backend, Write write) {
  if (OpenOnThread* open = openOn(backend)) {
    return answerOf(open->batch ? write(*open->batch) : refusal(kReadOnlyInSnapshot));
  }
  return answerOf(write(*backend));
}

}  // namespace

Setting::Setting(bool fromEnvironment)
    : owner_(fromEnvironment ? backendFromEnvironment() : std::make_shared<MemoryBackend>()),
      current_(owner_.get()) {}

Setting::~Setting() = default;

Setting& Setting::store(bool fromEnvironment) {
  // Never destroyed: static objects of the host may use the store from their destructors.
  static Setting* const theStore = new Setting(fromEnvironment);
  return *theStore;
}

Setting* Setting::instance() { return &store(true); }

int Setting::getParamValue(const std::string& parameterPath, std::string& value) {
  return answerRead(current(),
                    [&](auto& store) { return store.getParamValue(parameterPath, value); });
}

int Setting::modParam(const std::string& parameterPath,
                      const std::map<std::string, std::string>& attributes) {
  return answerWrite(current(),
                     [&](auto& store) { return store.modParam(parameterPath, attributes); });
}

int Setting::delParam(const std::string& parameterPath) {
  return answerWrite(current(), [&](auto& store) { return store.delParam(parameterPath); });
}

int Setting::delGroup(const std::string& groupPath) {
  return answerWrite(current(), [&](auto& store) { return store.delGroup(groupPath); });
}

int Setting::getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups) {
  return answerRead(current(),
                    [&](auto& store) { return store.getGroupSubGroups(groupPath, subGroups); });
}

int Setting::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                            std::list<std::string>& values) {
  return answerRead(current(),
                    [&](auto& store) { return store.getGroupParams(groupPath, names, values); });
}

Subscription::~Subscription() = default;

int Setting::watch(const std::string& groupPath, WatchCallback callback,
                   std::unique_ptr<Subscription>& out) {
  if (!paths::isGroupPath(groupPath) || !callback) return kStoreBadPath;
  return answerOf(current()->watch(groupPath, std::move(callback), out));
}

std::shared_ptr<SettingBackend> Setting::useBackend(std::shared_ptr<SettingBackend> backend) {
  if (!backend) backend = std::make_shared<MemoryBackend>();
  Setting& theStore = store(false);
  theStore.current_.store(backend.get(), std::memory_order_release);
  std::swap(theStore.owner_, backend);
  return backend;
}

std::shared_ptr<SettingBackend> Setting::backend() { return instance()->owner_; }

int Setting::openFile(const std::string& path) {
  std::shared_ptr<SettingBackend> opened;
  const Status status = openFileBackend(path, Access::kReadWrite, opened);
  if (status.ok()) useBackend(std::move(opened));
  return answerOf(status);
}

int Setting::open(const std::string& location, Access access) {
  std::shared_ptr<SettingBackend> opened;
  const Status status = openBackend(location, access, opened);
  if (status.ok()) useBackend(std::move(opened));
  return answerOf(status);
}

std::string Setting::lastError() { return lastErrorText(); }

int Setting::beginBatch() {
  Setting* const store = instance();
  if (OpenOnThread* open = openOn(store->current())) {
    return answerOf(refusal(open->batch ? "a batch is already open on this thread"
                                        : "a snapshot is open on this thread; end it first"));
  }
  std::unique_ptr<SettingBackend::Batch> batch;
  const Status status = store->current()->beginBatch(batch);
  if (status.ok()) holdOpen(store->owner_).batch = std::move(batch);
  return answerOf(status);
}

int Setting::commitBatch() {
  OpenOnThread* open = openOn(instance()->current());
  if (open == nullptr || !open->batch) {
    noteCommitPosition(kNoPosition);
    return answerOf(refusal("no batch is open on this thread"));
  }
  const Status status = open->batch->commit();
  endOpen(*open);
  return answerOf(status);
}

void Setting::abortBatch() {
  OpenOnThread* open = openOn(instance()->current());
  if (open == nullptr || !open->batch) return;
  endOpen(*open);
}

int Setting::beginSnapshot() {
  Setting* const store = instance();
  if (OpenOnThread* open = openOn(store->current())) {
    return answerOf(refusal(open->batch ? "a batch is open on this thread; end it first"
                                        : "a snapshot is already open on this thread"));
  }
  std::unique_ptr<SettingBackend::Snapshot> snapshot;
  const Status status = store->current()->beginSnapshot(snapshot);
  if (status.ok()) holdOpen(store->owner_).snapshot = std::move(snapshot);
  return answerOf(status);
}

void Setting::endSnapshot() {
  OpenOnThread* open = openOn(instance()->current());
  if (open == nullptr || !open->snapshot) return;
  endOpen(*open);
}

int Setting::check(std::list<std::string>& problems) {
  return answerOf(instance()->current()->check(problems));
}

int Setting::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  if (!paths::isGroupPath(query.groupPath)) return kStoreBadPath;
  return answerRead(instance()->current(), [&](auto& store) { return store.history(query, out); });
}

int Setting::historyBounds(HistoryBounds& out) {
  return answerRead(instance()->current(), [&](auto& store) { return store.historyBounds(out); });
}

int Setting::historyRetention(HistoryRetention& out) {
  return answerRead(instance()->current(),
                    [&](auto& store) { return store.historyRetention(out); });
}

int Setting::setHistoryRetention(const HistoryRetention& retention) {
  return answerWrite(instance()->current(),
                     [&](auto& store) { return store.setHistoryRetention(retention); });
}

Position Setting::lastCommitPosition() { return committedPosition(); }

void Setting::actingFor(const std::string& party) { setActingFor(party); }

int Setting::expect(const Precondition& condition) {
  const bool group = condition.kind == Precondition::Kind::kUnchangedSince;
  if (group ? !paths::isGroupPath(condition.path) : !paths::isParameterPath(condition.path)) {
    return kStoreBadPath;
  }
  OpenOnThread* open = openOn(instance()->current());
  if (open == nullptr || !open->batch) {
    return answerOf(
        refusal("a condition is named inside a batch, and none is open on this thread"));
  }
  return answerOf(open->batch->expect(condition));
}

bool Setting::isFileLocation(const std::string& location) {
  return VeskSetting::isFileLocation(location);
}

}  // namespace VeskSetting
