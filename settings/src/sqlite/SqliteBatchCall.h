// One call of a batch, on the batch's connection. Internal to the settings library.
//
// A batch's transaction can end before the batch does: on some failures (a failed write or read of
// the file, a full disk, memory running out) SQLite rolls the whole transaction back, whether the
// call then answers a code or throws std::bad_alloc. Were that left unnoticed, the batch's later
// writes would each run and commit on their own. So a BatchCall checks that the transaction is
// still open before the call runs and again on every way out of it, exceptions included; once the
// transaction is gone it sets the batch's lost code, which every later call and the commit answer.
//
// A write runs inside a savepoint, which undoes that call alone when it fails. When the undo itself
// fails, the transaction holds part of the call, so it is discarded whole and the batch is lost.

#ifndef VESK_SETTING_SQLITE_BATCH_CALL_H_
#define VESK_SETTING_SQLITE_BATCH_CALL_H_

#include <string>

#include "SqliteConnection.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

class BatchCall {
 public:
  // lostCode is the batch's: kStoreOk while its transaction stands, else the failure that ended it.
  BatchCall(Connection& connection, bool write, int& lostCode, const std::string& path)
      : connection_(connection), write_(write), lostCode_(lostCode), path_(path) {}
  ~BatchCall();

  BatchCall(const BatchCall&) = delete;
  BatchCall& operator=(const BatchCall&) = delete;

  // Readies the call: kStoreOk, or the batch's loss (with its reason), or the
  // failure to open the write's savepoint.
  [[nodiscard]] Status start();

  // Ends a started call whose operation answered code: a write that succeeded is kept in the
  // transaction, one that failed is undone. Answers the call's code.
  [[nodiscard]] Status finish(Status code);

 private:
  // Undoes the write's savepoint; when that fails, discards the transaction.
  void undo() noexcept;
  // Notes that the transaction ended, or was discarded, as the loss of the batch to code.
  void noteLoss(int code) noexcept;

  Connection& connection_;
  const bool write_;
  int& lostCode_;
  const std::string& path_;
  bool savepointOpen_ = false;
  bool discarded_ = false;
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_BATCH_CALL_H_
