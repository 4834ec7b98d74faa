#include "SqliteBackend.h"

#include <atomic>
#include <utility>
#include <vector>

#include "ChangeAuthor.h"
#include "CommitCounter.h"
#include "FairWriteLock.h"
#include "Mutex.h"
#include "SettingPaths.h"
#include "SettingTypes.h"
#include "SqliteBatchCall.h"
#include "SqliteChangeLog.h"
#include "SqliteCompact.h"
#include "SqliteConnection.h"
#include "SqliteErrors.h"
#include "SqliteHistory.h"
#include "SqliteIntegrity.h"
#include "SqliteReadCache.h"
#include "SqliteRemoval.h"
#include "SqliteStart.h"
#include "SqliteTree.h"
#include "SqliteWatch.h"
#include "Status.h"
#include "ThreadAnnotations.h"
#include "ThreadSlot.h"

namespace VeskSetting {

using sqlite::Connection;

namespace {

enum class Intent { kRead, kWrite };

// What an operation runs: one statement, which SQLite makes a transaction of its own, or several,
// which need one around them.
enum class Span { kOneStatement, kStatements };

// Idle connections kept for reuse besides those on the idleSlots; a burst of more threads closes
// the surplus afterwards.
constexpr std::size_t kMaxIdleConnections = 32;
constexpr std::size_t kShelves = 8;
constexpr std::size_t kCacheLine = 64;

// Discards the open transaction of a connection unless it was ended.
class RollbackUnlessEnded {
 public:
  explicit RollbackUnlessEnded(Connection& connection) : connection_(connection) {}
  ~RollbackUnlessEnded() { connection_.rollback(); }

 private:
  Connection& connection_;
};

// Answers kStoreCorrupt for a database file that was changed behind the store's back.
[[nodiscard]] Status refuseReplaced(const std::string& path) {
  return Status::storeFailure(
      kStoreCorrupt, path,
      "the file was replaced or overwritten while the store had it open, and its "
      "log is the earlier file's: stop every process that uses the store, then put "
      "the earlier file back, or remove the log (-wal and -shm) to keep the new "
      "one; a store file in use is never copied over");
}

// Before the commit of a write transaction that made a change set: the log is trimmed to the
// retention, in the same transaction.
[[nodiscard]] Status beforeCommit(Connection& connection) {
  if (connection.changeSet().rows == 0) return kStoreOk;
  sqlite3_int64 removed = 0;
  return sqlite::trimChanges(connection, sqlite::kTrimStepRows, removed);
}

// Commits the write transaction open on connection as one mutation of the file (see
// CommitCounter.h), telling readers of every process: its ticket is taken before the COMMIT and
// finished after it, and a COMMIT that fails is rolled back before the ticket is finished. A file
// that was changed behind the store's back is not committed to.
[[nodiscard]] Status commitWrite(Connection& connection, sqlite::CommitCounter* counter,
                                 const std::string& path, std::string_view what) {
  if (counter == nullptr) return connection.execute(connection.statements().commit, what);
  sqlite::CommitCounter::Mutation mutation(*counter, path);
  if (!mutation.intact()) {
    counter->poison();
    connection.rollback();
    return refuseReplaced(path);
  }
  const std::uint64_t ticket = mutation.beginCommit();
  Status code = connection.execute(connection.statements().commit, what);
  if (code != kStoreOk) connection.rollback();
  mutation.markFile();
  mutation.endCommit(ticket);
  return code;
}

// Runs operation as one transaction of its own on connection; a write one makes one change set,
// and its commit is told through counter.
template <typename Operation>
[[nodiscard]] Status inTransaction(Connection& connection, Intent access, Operation& operation,
                                   sqlite::CommitCounter* counter, const std::string& path) {
  auto& statements = connection.statements();
  Status code =
      connection.execute(access == Intent::kWrite ? statements.beginImmediate : statements.begin,
                         "cannot start a transaction");
  if (code != kStoreOk) return code;
  RollbackUnlessEnded guard(connection);
  if (access == Intent::kWrite) connection.beginChangeSet();
  code = operation(connection);
  if (code == kStoreOk && access == Intent::kWrite) code = beforeCommit(connection);
  if (code != kStoreOk) return code;
  if (access == Intent::kWrite) return commitWrite(connection, counter, path, "cannot commit");
  return connection.execute(statements.commit, "cannot commit");
}

// The position that a write transaction of connection, just committed, made.
Position committedChangeSet(Connection& connection) {
  const Connection::ChangeSet& changeSet = connection.changeSet();
  return changeSet.started && changeSet.rows > 0 ? static_cast<Position>(changeSet.position)
                                                 : kNoPosition;
}

// The store's operations, each made through run(access, operation, span), which runs operation on
// a connection: a plain call's own transaction, or a batch's or a snapshot's. The paths are
// checked by the callers.

template <typename Run>
[[nodiscard]] Status readValueWith(Run& run, const std::string& parameterPath, std::string& value) {
  if (sqlite::depthOf(parameterPath) <= sqlite::kMaxJoinedDepth) {
    auto read = [&](Connection& connection) {
      return sqlite::readValueAt(connection, parameterPath, value);
    };
    return run(Intent::kRead, read, Span::kOneStatement);
  }
  auto read = [&](Connection& connection) {
    sqlite3_int64 group = 0;
    Status code = sqlite::findGroup(connection, paths::parentOf(parameterPath), group);
    if (code == kStoreOk) {
      code = sqlite::readValue(connection, group, paths::nameOf(parameterPath), value);
    }
    return code;
  };
  return run(Intent::kRead, read, Span::kStatements);
}

template <typename Run>
[[nodiscard]] Status readSubGroupsWith(Run& run, const std::string& groupPath,
                                       std::list<std::string>& subGroups) {
  auto read = [&](Connection& connection) {
    sqlite3_int64 group = 0;
    Status code = sqlite::findGroup(connection, groupPath, group);
    if (code == kStoreOk) code = sqlite::listSubGroups(connection, group, groupPath, subGroups);
    return code;
  };
  return run(Intent::kRead, read, Span::kStatements);
}

template <typename Run>
[[nodiscard]] Status readParamsWith(Run& run, const std::string& groupPath,
                                    std::list<std::string>& names, std::list<std::string>& values) {
  auto read = [&](Connection& connection) {
    sqlite3_int64 group = 0;
    Status code = sqlite::findGroup(connection, groupPath, group);
    if (code == kStoreOk) code = sqlite::listParams(connection, group, names, values);
    return code;
  };
  return run(Intent::kRead, read, Span::kStatements);
}

// A write of a parameter; counter and path are the store's, for a write that needs a transaction
// of its own.
template <typename Run>
[[nodiscard]] Status writeParamWith(Run& run, sqlite::CommitCounter* counter,
                                    const std::string& path, const std::string& parameterPath,
                                    const std::map<std::string, std::string>& attributes) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (Status limits = paths::checkWriteLimits(parameterPath); !limits.ok()) return limits;
  // The usual write, a new value for a parameter that exists, is one UPDATE that finds the
  // parameter by its path; a write that finds no parameter to update, or sets other attributes,
  // makes what it needs. Either way the change is logged, with the value before, in the same
  // transaction.
  const bool valueOnly = attributes.size() == 1 && attributes.begin()->first == "value";
  const bool joined = valueOnly && sqlite::depthOf(parameterPath) <= sqlite::kMaxJoinedDepth;
  const auto given = attributes.find("value");
  auto write = [&](Connection& connection) {
    std::string before;
    Status code = sqlite::readValueOfPath(connection, parameterPath, before);
    if (code != kStoreOk && code != kStoreNoSuchGroup && code != kStoreNoSuchParam) return code;
    const bool existed = code == kStoreOk;
    const std::string_view was = before;
    if (joined && existed) {
      const std::string_view value = given->second;
      if (was == value) return Status(kStoreOk);  // another writer made it so meanwhile
      bool updated = false;
      code = sqlite::updateValueAt(connection, parameterPath, value, updated);
      if (code != kStoreOk) return code;
      if (updated) {
        return sqlite::logChange(connection, Change::Kind::kSet, parameterPath, &was, &value);
      }
    }
    sqlite3_int64 group = 0;
    bool changed = false;
    code = sqlite::makeGroup(connection, paths::parentOf(parameterPath), group);
    if (code == kStoreOk) {
      code =
          sqlite::writeParam(connection, group, paths::nameOf(parameterPath), attributes, changed);
    }
    if (code != kStoreOk || !changed) return code;
    // A write of other attributes alone leaves the value as it was (empty for a new parameter).
    const std::string_view value =
        given != attributes.end() ? std::string_view(given->second) : was;
    return sqlite::logChange(connection, Change::Kind::kSet, parameterPath,
                             existed ? &was : nullptr, &value);
  };
  if (!joined) return run(Intent::kWrite, write, Span::kStatements);
  // A write of the value the parameter holds changes nothing: one statement finds that out, and
  // nothing is committed or told. Every other write is one transaction (in a batch, the batch's
  // own).
  auto writeUnlessHeld = [&](Connection& connection) {
    bool holds = false;
    Status code =
        sqlite::holdsValueAt(connection, parameterPath, attributes.begin()->second, holds);
    if (code != kStoreOk || holds) return code;
    return connection.inTransaction()
               ? write(connection)
               : inTransaction(connection, Intent::kWrite, write, counter, path);
  };
  return run(Intent::kWrite, writeUnlessHeld, Span::kOneStatement);
}

template <typename Run>
[[nodiscard]] Status removeParamWith(Run& run, const std::string& parameterPath) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  // A parameter with no attribute but its value goes in one DELETE that finds it by its path;
  // one with others, or none to remove, is looked up level by level, which also tells which of
  // the group and the parameter is missing. Either way the removal is logged with its value.
  const bool joined = sqlite::depthOf(parameterPath) <= sqlite::kMaxJoinedDepth;
  auto remove = [&](Connection& connection) {
    std::string before;
    Status code = sqlite::readValueOfPath(connection, parameterPath, before);
    if (code != kStoreOk) return code;
    bool removed = false;
    if (joined) code = sqlite::removeBareAt(connection, parameterPath, removed);
    if (code == kStoreOk && !removed) {
      sqlite3_int64 group = 0;
      code = sqlite::findGroup(connection, paths::parentOf(parameterPath), group);
      if (code == kStoreOk) {
        code = sqlite::removeParam(connection, group, paths::nameOf(parameterPath));
      }
    }
    if (code == kStoreOk) {
      const std::string_view was = before;
      code = sqlite::logChange(connection, Change::Kind::kUnset, parameterPath, &was, nullptr);
    }
    return code;
  };
  return run(Intent::kWrite, remove, Span::kStatements);
}

template <typename Run>
[[nodiscard]] Status removeGroupWith(Run& run, const std::string& groupPath) {
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  auto remove = [&](Connection& connection) {
    sqlite3_int64 group = 0;
    Status code = sqlite::findGroup(connection, groupPath, group);
    if (code == kStoreOk) code = sqlite::logSubtreeRemoval(connection, group, groupPath);
    if (code == kStoreOk) code = sqlite::removeGroup(connection, group);
    if (code == kStoreOk) {
      code = sqlite::logChange(connection, Change::Kind::kRemoved, groupPath, nullptr, nullptr);
    }
    return code;
  };
  return run(Intent::kWrite, remove, Span::kStatements);
}

template <typename Run>
[[nodiscard]] Status readHistoryWith(Run& run, const HistoryQuery& query,
                                     std::vector<HistoryEntry>& out) {
  auto read = [&](Connection& connection) { return sqlite::readHistory(connection, query, out); };
  return run(Intent::kRead, read, Span::kStatements);
}

template <typename Run>
[[nodiscard]] Status readHistoryBoundsWith(Run& run, HistoryBounds& out) {
  auto read = [&](Connection& connection) { return sqlite::readHistoryBounds(connection, out); };
  return run(Intent::kRead, read, Span::kStatements);
}

template <typename Run>
[[nodiscard]] Status readRetentionWith(Run& run, HistoryRetention& out) {
  auto read = [&](Connection& connection) { return sqlite::readRetention(connection, out); };
  return run(Intent::kRead, read, Span::kStatements);
}

// The new retention holds from now on: the log is trimmed to it at once, in the same transaction.
template <typename Run>
[[nodiscard]] Status writeRetentionWith(Run& run, const HistoryRetention& retention) {
  auto write = [&](Connection& connection) {
    Status code = sqlite::writeRetention(connection, retention);
    connection.beginChangeSet();  // the trim reads the retention just written
    sqlite3_int64 removed = 0;
    if (code == kStoreOk) code = sqlite::trimChanges(connection, 0, removed);
    return code;
  };
  return run(Intent::kWrite, write, Span::kStatements);
}

}  // namespace

struct SqliteBackend::State {
  // A connection taken from the pool, given back when the lease ends.
  class Lease {
   public:
    explicit Lease(State& state) : state_(state) {}
    ~Lease() {
      if (connection_) state_.giveBack(std::move(connection_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    [[nodiscard]] Status acquire() { return state_.acquire(connection_); }
    Connection& connection() { return *connection_; }

   private:
    State& state_;
    std::unique_ptr<Connection> connection_;
  };

  State(std::string file, const SqliteOptions& chosen)
      : path(std::move(file)), options(chosen), cache(chosen.readCacheBytes) {
    idle.reserve(kMaxIdleConnections);  // so that giving a connection back never allocates
  }
  ~State() {
    for (IdleConnectionSlot& idleSlot : idleSlots)
      delete idleSlot.connection.load(std::memory_order_acquire);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  [[nodiscard]] Status acquire(std::unique_ptr<Connection>& out) EXCLUDES(mutex);
  void giveBack(std::unique_ptr<Connection> connection) EXCLUDES(mutex);
  [[nodiscard]] Status refuse(int code, const char* why) const {
    return Status::storeFailure(code, path, why);
  }
  [[nodiscard]] Status refuseWrite() const {
    return refuse(kStoreAccessDenied, "opened read-only; it takes no writes, removals or batches");
  }
  [[nodiscard]] Status takeWriteTurn(FairWriteLock::Turn& turn);
  // Whether the file was changed behind the store's back (see CommitCounter.h); then every
  // reader of every process is sent to the file, where each finds the same.
  bool replaced() {
    if (counter == nullptr || counter->fileAsMarked(path)) return false;
    counter->poison();
    return true;
  }

  // Whether a plain read may be answered from the cache and kept in it, with the commit counter's
  // version then: the store has a counter and no commit is in flight. Reads of a batch or a
  // snapshot never come here: they see what the cache does not.
  bool cacheable(std::uint64_t& version);
  // Keeps the answer of a read made since cacheable answered version, through put(version),
  // when the counter still stands at version (so that the read saw the state at version),
  // bringing the cache to version first. Costs the read nothing when it cannot.
  template <typename Put>
  void keep(std::uint64_t version, Put put);
  // Brings the cache to version with the change log's rows since its own; false when the log
  // cannot be read or the counter moved meanwhile.
  bool bringCacheTo(std::uint64_t version);

  // Runs operation as a plain call: on a connection of the pool, in a transaction of its own
  // (span kStatements) or as one statement, a write after its turn among this process's writers.
  template <typename Operation>
  [[nodiscard]] Status perform(Intent access, Operation operation, Span span = Span::kStatements)
      EXCLUDES(mutex);
  // Runs operation as one call of the batch whose write transaction is open on connection;
  // lostCode is that batch's (see SqliteBatchCall.h).
  template <typename Operation>
  [[nodiscard]] Status performInBatch(Connection& connection, int& lostCode, Intent access,
                                      Operation& operation);
  // Runs the read operation in the snapshot whose read transaction is open on connection;
  // lostCode is that snapshot's, the failure that ended its transaction early.
  template <typename Operation>
  [[nodiscard]] Status performInSnapshot(Connection& connection, int& lostCode,
                                         Operation& operation);

  const std::string path;
  const SqliteOptions options;
  Mutex mutex;
  // The writers of this process take turns here before they ask SQLite for its write lock:
  // SQLite's lock is polled, so writers of one process left to race for it can miss it for the
  // whole busy timeout while each holds it only briefly.
  FairWriteLock writers;
  sqlite::DamageMark damage;  // set at the first damage any call meets
  // The file's commit counter: null for a read-only store that found none, whose reads then all
  // read the file. Declared before the connections, whose closes are its mutations.
  std::unique_ptr<sqlite::CommitCounter> counter;
  // An idle connection per thread slot, which the threads of that slot give back and take
  // again without the mutex; idle holds the others.
  struct alignas(kCacheLine) IdleConnectionSlot {
    std::atomic<Connection*> connection{nullptr};
  };
  IdleConnectionSlot idleSlots[kShelves];
  std::vector<std::unique_ptr<Connection>> idle GUARDED_BY(mutex);
  sqlite::ReadCache cache;  // answers at one version of counter
};

bool SqliteBackend::State::cacheable(std::uint64_t& version) {
  if (counter == nullptr || !cache.enabled()) return false;
  return counter->stable(version);
}

template <typename Put>
void SqliteBackend::State::keep(std::uint64_t version, Put put) {
  std::uint64_t now = 0;
  if (!counter->stable(now) || now != version) return;
  if (bringCacheTo(version)) put(version);
}

bool SqliteBackend::State::bringCacheTo(std::uint64_t version) {
  const sqlite::ReadCache::Position from = cache.position();
  if (from.known && from.version == version) return true;
  Lease lease(*this);
  if (lease.acquire() != kStoreOk) return false;
  sqlite::LogRead read;
  // A cache that holds nothing needs only where the log stands.
  Status code = from.known ? sqlite::readChanges(lease.connection(), from.logRow, read)
                           : sqlite::newestChange(lease.connection(), read.newest);
  std::uint64_t now = 0;
  if (code != kStoreOk || !counter->stable(now) || now != version) return false;
  if (!counter->fileAsMarked(path)) return false;  // the next read of the file answers that
  return cache.advance(from, version, read);
}

Status SqliteBackend::State::acquire(std::unique_ptr<Connection>& out) {
  IdleConnectionSlot& idleSlot = idleSlots[threadSlot() % kShelves];
  if (Connection* kept = idleSlot.connection.exchange(nullptr, std::memory_order_acquire)) {
    out.reset(kept);
    return kStoreOk;
  }
  {
    MutexLock lock(mutex);
    if (!idle.empty()) {
      out = std::move(idle.back());
      idle.pop_back();
      return kStoreOk;
    }
  }
  if (options.readOnly) return Connection::openReadOnly(path, options.busyTimeout, out);
  Status code = Connection::open(path, options.busyTimeout, out);
  if (code == kStoreOk) out->closeWithin(counter.get());
  return code;
}

void SqliteBackend::State::giveBack(std::unique_ptr<Connection> connection) {
  connection->rollback();
  // A connection whose transaction would not end is closed rather than reused.
  if (connection->inTransaction() || !connection->reusable()) return;
  Connection* empty = nullptr;
  auto& idleSlot = idleSlots[threadSlot() % kShelves].connection;
  if (idleSlot.load(std::memory_order_relaxed) == nullptr &&
      idleSlot.compare_exchange_strong(empty, connection.get(), std::memory_order_release,
                                       std::memory_order_relaxed)) {
    connection.release();  // the idleSlot holds it now
    return;
  }
  MutexLock lock(mutex);
  if (idle.size() < kMaxIdleConnections) idle.push_back(std::move(connection));
}

Status SqliteBackend::State::takeWriteTurn(FairWriteLock::Turn& turn) {
  if (writers.take(options.busyTimeout, turn)) return kStoreOk;
  return refuse(kStoreBusy, "other writers of this process kept the store past the busy timeout");
}

template <typename Operation>
Status SqliteBackend::State::perform(Intent access, Operation operation, Span span) {
  if (access == Intent::kWrite && options.readOnly) return refuseWrite();
  if (access == Intent::kWrite && damage.seen()) return damage.refuse(path);
  FairWriteLock::Turn turn;
  if (access == Intent::kWrite) {
    Status code = takeWriteTurn(turn);
    if (code != kStoreOk) return code;
  }
  Lease lease(*this);
  Status code = lease.acquire();
  if (code == kStoreOk) {
    if (access == Intent::kWrite) lease.connection().beginChangeSet();
    code = span == Span::kOneStatement
               ? operation(lease.connection())
               : inTransaction(lease.connection(), access, operation, counter.get(), path);
  }
  if (code == kStoreOk && !lease.connection().fileUnchanged()) {
    code = refuse(kStoreBusy, "a writer rewrote the file during the read; read again");
  }
  if (code == kStoreOk && access == Intent::kWrite) {
    noteCommitPosition(committedChangeSet(lease.connection()));
  }
  if (replaced()) code = refuseReplaced(path);
  return damage.note(std::move(code));
}

template <typename Operation>
Status SqliteBackend::State::performInBatch(Connection& connection, int& lostCode, Intent access,
                                            Operation& operation) {
  if (access == Intent::kWrite && damage.seen()) return damage.refuse(path);
  if (access == Intent::kWrite) noteCommitPosition(kNoPosition);  // committed with the batch
  sqlite::BatchCall call(connection, access == Intent::kWrite, lostCode, path);
  Status code = call.start();
  if (code == kStoreOk) code = call.finish(operation(connection));
  return replaced() ? refuseReplaced(path) : code;
}

template <typename Operation>
Status SqliteBackend::State::performInSnapshot(Connection& connection, int& lostCode,
                                               Operation& operation) {
  if (lostCode != kStoreOk) {
    return refuse(lostCode, "the snapshot was lost to an earlier failure; end it");
  }
  Status code = operation(connection);
  // A failure that ended the read transaction would let later reads see a newer state.
  if (!connection.inTransaction()) lostCode = code != kStoreOk ? code.code() : kStoreFailed;
  if (lostCode == kStoreOk && !connection.fileUnchanged()) {
    lostCode = kStoreBusy;
    code = refuse(kStoreBusy, "a writer rewrote the file during the snapshot; begin it again");
  }
  if (replaced()) {
    lostCode = kStoreCorrupt;
    code = refuseReplaced(path);
  }
  return code;
}

SqliteBackend::SqliteBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}

int SqliteBackend::configureSqliteForManyReaders() {
  return sqlite::configureForManyReaders() ? kStoreOk : kStoreFailed;
}

SqliteBackend::~SqliteBackend() = default;

Status SqliteBackend::open(const std::string& path, std::shared_ptr<SqliteBackend>& out,
                           const SqliteOptions& options) {
  // SQLite gives these names private databases of each connection, which could not be shared.
  if (path.empty() || path == ":memory:") {
    return Status::storeFailure(kStoreCannotOpen, path, "a settings database needs a file name");
  }
  sqlite::startSqlite();
  auto state = std::make_unique<State>(path, options);
  // The counter first, which judges the file as the other processes left it; the first connection
  // may create the file's schema or upgrade it, a mutation of the file like any commit.
  Status code = sqlite::CommitCounter::open(path, !options.readOnly, state->counter);
  if (code != kStoreOk) return code;
  std::unique_ptr<Connection> first;
  if (options.readOnly) {
    code = state->acquire(first);
  } else {
    sqlite::CommitCounter::Mutation opening(*state->counter, path);
    code = state->acquire(first);
    opening.markFile();
  }
  // Once per open for writing rather than per connection: the check reads the whole file.
  if (code == kStoreOk && !options.readOnly) code = sqlite::quickCheck(*first, path);
  if (code != kStoreOk) return code;
  state->giveBack(std::move(first));
  out.reset(new SqliteBackend(std::move(state)));
  return kStoreOk;
}

const std::string& SqliteBackend::path() const { return state_->path; }

// A batch: the write transaction open on a connection of its own, and this process's write turn,
// both held until it is committed or destroyed. Its calls run as the store's plain calls do, in
// that transaction.
class SqliteBackend::FileBatch final : public SettingBackend::Batch {
 public:
  FileBatch(State& state, std::unique_ptr<Connection> connection, FairWriteLock::Turn writing)
      : state_(state), writing_(std::move(writing)), connection_(std::move(connection)) {}
  // Not committed: the connection goes back, which rolls the transaction back, and then the turn.
  ~FileBatch() override {
    if (connection_) state_.giveBack(std::move(connection_));
  }

  Status getParamValue(const std::string& parameterPath, std::string& value) override {
    if (!connection_) return ended();
    if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
    return readValueWith(run_, parameterPath, value);
  }
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override {
    if (!connection_) return ended();
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    return readSubGroupsWith(run_, groupPath, subGroups);
  }
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override {
    if (!connection_) return ended();
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    return readParamsWith(run_, groupPath, names, values);
  }
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override {
    return connection_ ? readHistoryWith(run_, query, out) : ended();
  }
  Status historyBounds(HistoryBounds& out) override {
    return connection_ ? readHistoryBoundsWith(run_, out) : ended();
  }
  Status historyRetention(HistoryRetention& out) override {
    return connection_ ? readRetentionWith(run_, out) : ended();
  }
  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override {
    if (!connection_) return ended();
    return writeParamWith(run_, state_.counter.get(), state_.path, parameterPath, attributes);
  }
  Status delParam(const std::string& parameterPath) override {
    return connection_ ? removeParamWith(run_, parameterPath) : ended();
  }
  Status delGroup(const std::string& groupPath) override {
    return connection_ ? removeGroupWith(run_, groupPath) : ended();
  }
  Status setHistoryRetention(const HistoryRetention& retention) override {
    return connection_ ? writeRetentionWith(run_, retention) : ended();
  }
  Status expect(const Precondition& condition) override;
  Status commit() override;

 private:
  // Every call of a committed batch.
  [[nodiscard]] Status ended() const {
    return state_.refuse(kStoreFailed, "the batch was committed; it takes no more calls");
  }

  // Runs one call of the batch on its connection.
  struct Run {
    FileBatch& batch;
    template <typename Operation>
    Status operator()(Intent access, Operation& operation, Span) {
      State& state = batch.state_;
      return state.damage.note(
          state.performInBatch(*batch.connection_, batch.lostCode_, access, operation));
    }
  };

  State& state_;
  FairWriteLock::Turn writing_;             // this process's write turn, for the whole batch
  std::unique_ptr<Connection> connection_;  // in the write transaction; null once committed
  int lostCode_ = kStoreOk;                 // the failure that ended the batch's transaction early
  Run run_{*this};
};

// A condition is checked at once, in the batch's transaction, against its state so far; one that
// does not hold loses the batch, whose commit then answers kStoreConflict.
Status SqliteBackend::FileBatch::expect(const Precondition& condition) {
  if (!connection_) return ended();
  if (lostCode_ != kStoreOk) {
    return state_.refuse(lostCode_, "the batch was lost to an earlier failure");
  }
  bool holds = false;
  auto check = [&](Connection& connection) {
    return sqlite::checkCondition(connection, condition, holds);
  };
  Status code = run_(Intent::kRead, check, Span::kStatements);
  if (code != kStoreOk || holds) return code;
  lostCode_ = kStoreConflict;
  return kStoreConflict;
}

Status SqliteBackend::FileBatch::commit() {
  if (!connection_) return ended();
  Connection& connection = *connection_;
  Status code = lostCode_;
  if (code == kStoreOk && !connection.inTransaction()) code = kStoreFailed;
  if (code != kStoreOk) {
    code = state_.refuse(code.code(),
                         "the batch was lost to an earlier failure; nothing of it was kept");
  } else if (state_.damage.seen()) {
    code = state_.damage.refuse(state_.path);
  } else {
    Position made = kNoPosition;
    code = sqlite::madePosition(connection, made);
    if (code == kStoreOk && made != kNoPosition) code = beforeCommit(connection);
    if (code == kStoreOk && made != kNoPosition) code = sqlite::stampCommitTime(connection);
    if (code == kStoreOk) {
      code = commitWrite(connection, state_.counter.get(), state_.path, "cannot commit the batch");
    }
    code = state_.damage.note(std::move(code));
    if (code == kStoreOk) noteCommitPosition(made);
  }
  // The batch has ended either way: its connection goes back, and then its turn.
  state_.giveBack(std::move(connection_));
  writing_ = FairWriteLock::Turn();
  return code;
}

// A snapshot: the read transaction open on a connection of its own, which pins the state.
class SqliteBackend::FileSnapshot final : public SettingBackend::Snapshot {
 public:
  FileSnapshot(State& state, std::unique_ptr<Connection> connection)
      : state_(state), connection_(std::move(connection)) {}
  ~FileSnapshot() override { state_.giveBack(std::move(connection_)); }

  Status getParamValue(const std::string& parameterPath, std::string& value) override {
    if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
    return readValueWith(run_, parameterPath, value);
  }
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override {
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    return readSubGroupsWith(run_, groupPath, subGroups);
  }
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override {
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    return readParamsWith(run_, groupPath, names, values);
  }
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override {
    return readHistoryWith(run_, query, out);
  }
  Status historyBounds(HistoryBounds& out) override { return readHistoryBoundsWith(run_, out); }
  Status historyRetention(HistoryRetention& out) override { return readRetentionWith(run_, out); }

 private:
  // Runs one read of the snapshot on its connection (the snapshot makes no writes).
  struct Run {
    FileSnapshot& snapshot;
    template <typename Operation>
    Status operator()(Intent, Operation& operation, Span) {
      State& state = snapshot.state_;
      return state.damage.note(
          state.performInSnapshot(*snapshot.connection_, snapshot.lostCode_, operation));
    }
  };

  State& state_;
  std::unique_ptr<Connection> connection_;  // in the read transaction that pins the state
  int lostCode_ = kStoreOk;                 // the failure that ended that transaction early
  Run run_{*this};
};

// Runs a plain call of the store.
struct SqliteBackend::PlainRun {
  State& state;
  template <typename Operation>
  Status operator()(Intent access, Operation& operation, Span span) {
    return state.perform(access, operation, span);
  }
};

Status SqliteBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  PlainRun run{*state_};
  std::uint64_t version = 0;
  if (!state_->cacheable(version)) return readValueWith(run, parameterPath, value);
  int cached = kStoreOk;  // the cache keeps only answers that carry no text
  if (state_->cache.findValue(version, parameterPath, cached, value)) return cached;
  const Status code = readValueWith(run, parameterPath, value);
  state_->keep(version, [&](std::uint64_t at) {
    state_->cache.putValue(at, parameterPath, code.code(), value);
  });
  return code;
}

Status SqliteBackend::modParam(const std::string& parameterPath,
                               const std::map<std::string, std::string>& attributes) {
  PlainRun run{*state_};
  return writeParamWith(run, state_->counter.get(), state_->path, parameterPath, attributes);
}

Status SqliteBackend::delParam(const std::string& parameterPath) {
  PlainRun run{*state_};
  return removeParamWith(run, parameterPath);
}

Status SqliteBackend::delGroup(const std::string& groupPath) {
  PlainRun run{*state_};
  return removeGroupWith(run, groupPath);
}

Status SqliteBackend::getGroupSubGroups(const std::string& groupPath,
                                        std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  PlainRun run{*state_};
  std::uint64_t version = 0;
  if (!state_->cacheable(version)) return readSubGroupsWith(run, groupPath, subGroups);
  int cached = kStoreOk;  // the cache keeps only answers that carry no text
  if (state_->cache.findSubGroups(version, groupPath, cached, subGroups)) return cached;
  std::list<std::string> read;
  const Status code = readSubGroupsWith(run, groupPath, read);
  state_->keep(version, [&](std::uint64_t at) {
    state_->cache.putSubGroups(at, groupPath, code.code(), read);
  });
  subGroups.splice(subGroups.end(), read);
  return code;
}

Status SqliteBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                     std::list<std::string>& values) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  PlainRun run{*state_};
  std::uint64_t version = 0;
  if (!state_->cacheable(version)) return readParamsWith(run, groupPath, names, values);
  int cached = kStoreOk;  // the cache keeps only answers that carry no text
  if (state_->cache.findParams(version, groupPath, cached, names, values)) return cached;
  std::list<std::string> readNames;
  std::list<std::string> readValues;
  const Status code = readParamsWith(run, groupPath, readNames, readValues);
  state_->keep(version, [&](std::uint64_t at) {
    state_->cache.putParams(at, groupPath, code.code(), readNames, readValues);
  });
  names.splice(names.end(), readNames);
  values.splice(values.end(), readValues);
  return code;
}

Status SqliteBackend::beginBatch(std::unique_ptr<Batch>& out) {
  if (state_->options.readOnly) return state_->refuseWrite();
  if (state_->damage.seen()) return state_->damage.refuse(state_->path);
  FairWriteLock::Turn turn;
  Status code = state_->takeWriteTurn(turn);
  if (code != kStoreOk) return code;
  std::unique_ptr<Connection> connection;
  code = state_->acquire(connection);
  if (code != kStoreOk) return code;
  code = connection->execute(connection->statements().beginImmediate, "cannot start a batch");
  if (code != kStoreOk) {
    state_->giveBack(std::move(connection));
    return code;
  }
  connection->beginChangeSet();
  out = std::make_unique<FileBatch>(*state_, std::move(connection), std::move(turn));
  return kStoreOk;
}

Status SqliteBackend::beginSnapshot(std::unique_ptr<Snapshot>& out) {
  std::unique_ptr<Connection> connection;
  Status code = state_->acquire(connection);
  if (code != kStoreOk) return code;
  // BEGIN alone defers the read transaction to the first read; the snapshot starts now.
  auto& statements = connection->statements();
  code = connection->execute(statements.begin, "cannot start a snapshot");
  if (code == kStoreOk) code = connection->execute(statements.startRead, "cannot start a snapshot");
  if (code != kStoreOk) {
    state_->giveBack(std::move(connection));
    return code;
  }
  out = std::make_unique<FileSnapshot>(*state_, std::move(connection));
  return kStoreOk;
}

Status SqliteBackend::watch(const std::string& groupPath, WatchCallback callback,
                            std::unique_ptr<Subscription>& out) {
  return sqlite::SqliteWatch::start(state_->path, state_->options.busyTimeout, groupPath,
                                    std::move(callback), out);
}

Status SqliteBackend::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  PlainRun run{*state_};
  return readHistoryWith(run, query, out);
}

Status SqliteBackend::historyBounds(HistoryBounds& out) {
  PlainRun run{*state_};
  return readHistoryBoundsWith(run, out);
}

Status SqliteBackend::historyRetention(HistoryRetention& out) {
  PlainRun run{*state_};
  return readRetentionWith(run, out);
}

Status SqliteBackend::setHistoryRetention(const HistoryRetention& retention) {
  PlainRun run{*state_};
  return writeRetentionWith(run, retention);
}

Status SqliteBackend::compact(CompactReport& report) {
  report = CompactReport();
  Status code = state_->perform(Intent::kWrite, [&](Connection& connection) {
    connection.beginChangeSet();
    sqlite3_int64 removed = 0;
    Status trimmed = sqlite::trimChanges(connection, 0, removed);
    report.removedChanges = removed;
    return trimmed;
  });
  if (code != kStoreOk) return code;
  return state_->perform(
      Intent::kWrite,
      [&](Connection& connection) {
        if (state_->counter == nullptr) return sqlite::vacuum(connection, report);
        // VACUUM commits, and it and the checkpoint after it write the file: one mutation.
        sqlite::CommitCounter::Mutation mutation(*state_->counter, state_->path);
        if (!mutation.intact()) {
          state_->counter->poison();
          return refuseReplaced(state_->path);
        }
        const std::uint64_t ticket = mutation.beginCommit();
        Status vacuumed = sqlite::vacuum(connection, report);
        mutation.markFile();
        mutation.endCommit(ticket);
        return vacuumed;
      },
      Span::kOneStatement);
}

Status SqliteBackend::check(std::list<std::string>& problems) {
  return state_->perform(Intent::kRead, [&](Connection& connection) {
    return sqlite::integrityCheck(connection, state_->path, problems);
  });
}

}  // namespace VeskSetting
