/*
 * Compacts the store of the process if its backend is a SQLite file and reports the trimmed
 * changes and the sizes before and after; for another backend it prints advice and fails.
 */
#include "CompactCommand.h"

#include <memory>

#include "CommandLine.h"
#include "Setting.h"
#include "SqliteBackend.h"

namespace veskcfg {

int compactStore(std::ostream& out, std::ostream& err) {
  const std::shared_ptr<VeskSetting::SettingBackend> backend = VeskSetting::Setting::backend();
  // The cast yields null for a backend of another type, which is how the kinds of store are told
  // apart. The shared pointer above keeps the backend alive while file points into it.
  auto* file = dynamic_cast<VeskSetting::SqliteBackend*>(backend.get());
  if (file == nullptr) {
    // An etcd cluster keeps its own revisions and space: compaction and defragmentation are the
    // cluster operator's, with etcd's own tool.
    err << "veskcfg: compact works on a database file; an etcd cluster is compacted with etcd's "
           "own tool: \"etcdctl compact REVISION\" (a revision older than every position the "
           "history should keep), then \"etcdctl defrag\" on each member\n";
    return kExitFailed;
  }
  VeskSetting::SqliteBackend::CompactReport report;
  if (const VeskSetting::Status compacted = file->compact(report); !compacted.ok()) {
    err << "veskcfg: " << compacted.text() << "\n";
    return kExitFailed;
  }
  out << "compacted " << file->path() << ": " << report.removedChanges
      << " recorded changes trimmed, " << report.bytesBefore << " bytes before, "
      << report.bytesAfter << " bytes after\n";
  return kExitOk;
}

}  // namespace veskcfg
