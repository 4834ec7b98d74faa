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

// What the calling thread holds open on a backend, ended when the thread ends. A batch or
// snapshot is the thread's own, and a backend keeps it for that thread: one left open by a thread
// that ended would hold the memory store's writers' turn for good, and on SQLite or etcd pass to
// the next thread given the same thread id. Holds the backend weakly, so that it never keeps one
// alive.
class OpenOnThread {
 public:
  OpenOnThread() = default;
  OpenOnThread(const OpenOnThread&) = delete;
  OpenOnThread& operator=(const OpenOnThread&) = delete;
  ~OpenOnThread() {
    if (const std::shared_ptr<SettingBackend> backend = batch_.lock()) backend->abortBatch();
    if (const std::shared_ptr<SettingBackend> backend = snapshot_.lock()) backend->endSnapshot();
  }

  void batchBegun(const std::shared_ptr<SettingBackend>& backend) { batch_ = backend; }
  void batchEnded() { batch_.reset(); }
  void snapshotBegun(const std::shared_ptr<SettingBackend>& backend) { snapshot_ = backend; }
  void snapshotEnded() { snapshot_.reset(); }

 private:
  std::weak_ptr<SettingBackend> batch_;
  std::weak_ptr<SettingBackend> snapshot_;
};

OpenOnThread& openOnThisThread() {
  thread_local OpenOnThread open;
  return open;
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
  return answerOf(current()->getParamValue(parameterPath, value));
}

int Setting::modParam(const std::string& parameterPath,
                      const std::map<std::string, std::string>& attributes) {
  return answerOf(current()->modParam(parameterPath, attributes));
}

int Setting::delParam(const std::string& parameterPath) {
  return answerOf(current()->delParam(parameterPath));
}

int Setting::delGroup(const std::string& groupPath) {
  return answerOf(current()->delGroup(groupPath));
}

int Setting::getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups) {
  return answerOf(current()->getGroupSubGroups(groupPath, subGroups));
}

int Setting::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                            std::list<std::string>& values) {
  return answerOf(current()->getGroupParams(groupPath, names, values));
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
  Setting* store = instance();
  const Status status = store->current()->beginBatch();
  if (status.ok()) openOnThisThread().batchBegun(store->owner_);
  return answerOf(status);
}

int Setting::commitBatch() {
  const Status status = instance()->current()->commitBatch();
  openOnThisThread().batchEnded();
  return answerOf(status);
}

void Setting::abortBatch() {
  instance()->current()->abortBatch();
  openOnThisThread().batchEnded();
}

int Setting::beginSnapshot() {
  Setting* store = instance();
  const Status status = store->current()->beginSnapshot();
  if (status.ok()) openOnThisThread().snapshotBegun(store->owner_);
  return answerOf(status);
}

void Setting::endSnapshot() {
  instance()->current()->endSnapshot();
  openOnThisThread().snapshotEnded();
}

int Setting::check(std::list<std::string>& problems) {
  return answerOf(instance()->current()->check(problems));
}

int Setting::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  if (!paths::isGroupPath(query.groupPath)) return kStoreBadPath;
  return answerOf(instance()->current()->history(query, out));
}

int Setting::historyBounds(HistoryBounds& out) {
  return answerOf(instance()->current()->historyBounds(out));
}

int Setting::historyRetention(HistoryRetention& out) {
  return answerOf(instance()->current()->historyRetention(out));
}

int Setting::setHistoryRetention(const HistoryRetention& retention) {
  return answerOf(instance()->current()->setHistoryRetention(retention));
}

Position Setting::lastCommitPosition() { return committedPosition(); }

void Setting::actingFor(const std::string& party) { setActingFor(party); }

int Setting::expect(const Precondition& condition) {
  const bool group = condition.kind == Precondition::Kind::kUnchangedSince;
  if (group ? !paths::isGroupPath(condition.path) : !paths::isParameterPath(condition.path)) {
    return kStoreBadPath;
  }
  return answerOf(instance()->current()->expect(condition));
}

bool Setting::isFileLocation(const std::string& location) {
  return VeskSetting::isFileLocation(location);
}

}  // namespace VeskSetting
