#include "SettingBackend.h"

#include <utility>

#include "SettingTypes.h"
#include "Status.h"

namespace VeskSetting {
namespace {

// TRANSITION: a batch or snapshot made of a backend's thread-bound calls.
class ThreadBoundSnapshot : public SettingBackend::Batch {
 public:
  ThreadBoundSnapshot(SettingBackend& backend, bool batch) : backend_(backend), batch_(batch) {}
  ~ThreadBoundSnapshot() override {
    if (!open_) return;
    if (batch_) {
      backend_.abortBatch();
    } else {
      backend_.endSnapshot();
    }
  }
  Status getParamValue(const std::string& p, std::string& v) override {
    return open_ ? backend_.getParamValue(p, v) : ended();
  }
  Status getGroupSubGroups(const std::string& g, std::list<std::string>& s) override {
    return open_ ? backend_.getGroupSubGroups(g, s) : ended();
  }
  Status getGroupParams(const std::string& g, std::list<std::string>& n,
                        std::list<std::string>& v) override {
    return open_ ? backend_.getGroupParams(g, n, v) : ended();
  }
  Status history(const HistoryQuery& q, std::vector<HistoryEntry>& o) override {
    return open_ ? backend_.history(q, o) : ended();
  }
  Status historyBounds(HistoryBounds& o) override {
    return open_ ? backend_.historyBounds(o) : ended();
  }
  Status historyRetention(HistoryRetention& o) override {
    return open_ ? backend_.historyRetention(o) : ended();
  }
  Status modParam(const std::string& p, const std::map<std::string, std::string>& a) override {
    return open_ ? backend_.modParam(p, a) : ended();
  }
  Status delParam(const std::string& p) override { return open_ ? backend_.delParam(p) : ended(); }
  Status delGroup(const std::string& g) override { return open_ ? backend_.delGroup(g) : ended(); }
  Status expect(const Precondition& c) override { return open_ ? backend_.expect(c) : ended(); }
  Status setHistoryRetention(const HistoryRetention& r) override {
    return open_ ? backend_.setHistoryRetention(r) : ended();
  }
  Status commit() override {
    if (!open_) return ended();
    open_ = false;
    return backend_.commitBatch();
  }

 private:
  static Status ended() { return Status(kStoreFailed, "the batch has ended"); }
  SettingBackend& backend_;
  const bool batch_;
  bool open_ = true;
};

}  // namespace

SettingBackend::Snapshot::~Snapshot() = default;

Status SettingBackend::Snapshot::history(const HistoryQuery&, std::vector<HistoryEntry>&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::Snapshot::historyBounds(HistoryBounds&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::Snapshot::historyRetention(HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::Batch::delParam(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::Batch::delGroup(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::Batch::expect(const Precondition&) {
  return Status(kStoreFailed, "this settings store does not support conditional commits");
}

Status SettingBackend::Batch::setHistoryRetention(const HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::beginBatch(std::unique_ptr<Batch>& out) {
  Status status = beginBatch();
  if (status.ok()) out = std::make_unique<ThreadBoundSnapshot>(*this, true);
  return status;
}

Status SettingBackend::beginSnapshot(std::unique_ptr<Snapshot>& out) {
  Status status = beginSnapshot();
  if (status.ok()) out = std::make_unique<ThreadBoundSnapshot>(*this, false);
  return status;
}

SettingBackend::~SettingBackend() = default;

Status SettingBackend::beginBatch() {
  return Status(kStoreFailed, "this settings store does not support batches");
}

Status SettingBackend::commitBatch() {
  return Status(kStoreFailed, "this settings store does not support batches");
}

void SettingBackend::abortBatch() {}

Status SettingBackend::delParam(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::delGroup(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::beginSnapshot() {
  return Status(kStoreFailed, "this settings store does not support snapshots");
}

void SettingBackend::endSnapshot() {}

Status SettingBackend::check(std::list<std::string>&) {
  return Status(kStoreFailed, "this settings store cannot check itself");
}

Status SettingBackend::watch(const std::string&, WatchCallback, std::unique_ptr<Subscription>&) {
  return Status(kStoreFailed, "this settings store does not tell of changes");
}

Status SettingBackend::history(const HistoryQuery&, std::vector<HistoryEntry>&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::historyBounds(HistoryBounds&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::historyRetention(HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::setHistoryRetention(const HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::expect(const Precondition&) {
  return Status(kStoreFailed, "this settings store does not support conditional commits");
}

}  // namespace VeskSetting
