/*
 * Runs one operation of a batch under a savepoint, so that a failed write is undone without ending
 * the batch's transaction. Call start before the operation and pass its status to finish; the
 * destructor undoes a write that never got there. Once the transaction is lost, lostCode_ makes
 * start refuse.
 */
#include "SqliteBatchCall.h"

#include "SettingTypes.h"
#include "SqliteErrors.h"
#include "SqliteStatement.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

BatchCall::~BatchCall() {
  // Reached with the savepoint still open only when the operation threw.
  if (savepointOpen_) undo();
  noteLoss(kStoreFailed);
}

Status BatchCall::start() {
  if (lostCode_ == kStoreOk && !connection_.inTransaction()) lostCode_ = kStoreFailed;
  if (lostCode_ != kStoreOk) {
    return Status::storeFailure(
        lostCode_, path_, "the batch was lost to an earlier failure and keeps nothing; abort it");
  }
  if (!write_) return kStoreOk;
  Status code = connection_.execute(connection_.statements().savepoint, "cannot start a write");
  savepointOpen_ = code == kStoreOk;
  return code;
}

Status BatchCall::finish(Status code) {
  if (savepointOpen_ && code == kStoreOk) {
    code = connection_.execute(connection_.statements().release, "cannot write");
    // A failed release leaves the flag set, so undo still runs below.
    if (code == kStoreOk) savepointOpen_ = false;
  }
  if (savepointOpen_) undo();
  noteLoss(code != kStoreOk ? code.code() : kStoreFailed);
  return code;
}

void BatchCall::undo() noexcept {
  savepointOpen_ = false;
  if (!connection_.inTransaction()) return;  // the savepoint went with the transaction
  auto& statements = connection_.statements();
  int rc = Query(statements.rollbackToSavepoint).step();
  // ROLLBACK TO leaves the savepoint on SQLite's stack; only the release removes it.
  if (rc == SQLITE_DONE) rc = Query(statements.release).step();
  if (rc == SQLITE_DONE) return;
  connection_.rollback();
  discarded_ = true;
}

void BatchCall::noteLoss(int code) noexcept {
  // The first loss keeps its code.
  if (lostCode_ != kStoreOk) return;
  if (discarded_ || !connection_.inTransaction()) lostCode_ = code;
}

}  // namespace sqlite
}  // namespace VeskSetting
