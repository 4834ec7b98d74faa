// One connection to a settings database: the open, checked file, its prepared statements, and
// transactions on it. A connection is used by one thread at a time. Internal to the settings
// library.

#ifndef VESK_SETTING_SQLITE_CONNECTION_H_
#define VESK_SETTING_SQLITE_CONNECTION_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "History.h"
#include "SqlitePathQueries.h"
#include "SqliteStatement.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

class CommitCounter;

class Connection {
 public:
  // Opens, or creates, the settings database at path and checks it (see prepareDatabase).
  // kStoreOk with out set, or a store code with out empty and the reason as its text.
  [[nodiscard]] static Status open(const std::string& path, std::chrono::milliseconds busyTimeout,
                                   std::unique_ptr<Connection>& out);

  // Opens the settings database at path for reading only, writing nothing to any file and
  // creating none (see SqliteReadOnly.cc): a missing file answers kStoreCannotOpen, an empty one
  // reads as an empty store, and a file of another kind or version is refused as open does. A
  // writer that rewrites the file while it is opened (the first writer making its schema, or
  // folding the log in as it closes) makes it open again, until busyTimeout has passed; then it
  // answers kStoreBusy.
  [[nodiscard]] static Status openReadOnly(const std::string& path,
                                           std::chrono::milliseconds busyTimeout,
                                           std::unique_ptr<Connection>& out);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The statements of the store, prepared once when the connection opens.
  struct Statements {
    Statement begin, beginImmediate, commit, rollback, startRead;
    Statement savepoint, release, rollbackToSavepoint;
    Statement findGroup, insertGroup, listGroups, listGroupIds;
    Statement findParam, insertParam, setValue, setAttribute, listParams;
    Statement removeAttributes, removeParam;
    Statement removeSubtreeAttributes, removeSubtreeParams, removeSubtreeGroups;
  };
  Statements& statements() { return statements_; }

  // The statement of kind for a parameter depth (at most kMaxJoinedDepth) groups below the root,
  // prepared on its first use and kept: kStoreOk with statement set, or the failure's store code.
  [[nodiscard]] Status pathQuery(PathQuery kind, std::size_t depth, Statement*& statement);

  // The rows that the latest INSERT, UPDATE or DELETE on this connection changed.
  int changes() const { return sqlite3_changes(db_); }

  // The change log's and the history's statements (SqliteChangeLog.h, SqliteHistory.h), prepared
  // on first use, as a file that predates them has not got their tables.
  struct LogStatements {
    Statement append, start, newest, after, oldestRow, newestRow, newestTotal, trimSet;
    Statement historyOldestFirst, historyNewestFirst, bounds, changedSince, readRetention,
        writeRetention, stampTime, madeRows;
  };
  LogStatements& logStatements() { return logStatements_; }

  // The change set that the connection's write transaction makes: begun (emptied) when a write
  // transaction starts, filled by the first row the log appends in it (SqliteChangeLog.h).
  struct ChangeSet {
    bool started = false;
    sqlite3_int64 position = 0;  // the seq of its first row
    std::int64_t timeMs = 0;
    HistoryRetention retention;  // the file's, as the change set started
    Author author;
    std::size_t rows = 0;  // the rows appended, but for those a savepoint took back
  };
  ChangeSet& changeSet() { return changeSet_; }
  void beginChangeSet() { changeSet_ = ChangeSet(); }

  // Runs a statement that yields no rows; answers a store code, reporting a failure as `what`.
  [[nodiscard]] Status execute(Statement& statement, std::string_view what);

  // Records the failure of an SQLite call on this connection; answers its store code.
  [[nodiscard]] Status fail(int sqliteResult, std::string_view what);

  // The SQLite connection, for statements that are run once rather than kept prepared.
  sqlite3* handle() const { return db_; }

  // Whether a transaction is open on the connection.
  bool inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

  // Ends whatever transaction is open, discarding its changes.
  void rollback();

  // Whether the connection may serve later calls: false for a read-only connection that reads
  // the file without the log (no writer had it open) or reads an empty file, either of which
  // holds only while no writer comes.
  bool reusable() const { return !fileMark_.kept && !empty_; }

  // Makes the connection's close a mutation of counter (CommitCounter.h), for a connection that may
  // write the file: the last close of the file folds the log into it. counter must outlive the
  // connection.
  void closeWithin(CommitCounter* counter) { closeCounter_ = counter; }

  // Whether what was read since the connection opened is whole: false when a connection that
  // reads the file without the log finds that a writer has rewritten the file meanwhile.
  bool fileUnchanged() const;

 private:
  Connection(sqlite3* db, std::string path, std::chrono::milliseconds busyTimeout);
  [[nodiscard]] Status prepareStatements();
  // One try of openReadOnly; rewritten tells whether a writer rewrote the file meanwhile.
  [[nodiscard]] static Status openReadOnlyOnce(const std::string& path,
                                               std::chrono::milliseconds busyTimeout,
                                               std::unique_ptr<Connection>& out, bool& rewritten);

  // How the file looked when a connection that reads it without the log opened.
  struct FileMark {
    bool kept = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;  // nanoseconds
    long long changed = 0;   // nanoseconds
    bool operator==(const FileMark& other) const;
  };
  static FileMark markOf(const std::string& path);

  sqlite3* db_;
  std::string path_;
  std::chrono::milliseconds busyTimeout_;
  Statements statements_;
  std::vector<Statement> pathQueries_[kPathQueryKinds];  // per kind, indexed by depth
  LogStatements logStatements_;
  ChangeSet changeSet_;
  FileMark fileMark_;
  bool empty_ = false;  // a read-only connection to a file without the schema yet
  CommitCounter* closeCounter_ = nullptr;
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_CONNECTION_H_
