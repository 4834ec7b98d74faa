// read-limit and write-limit for the SQLite store: its getParamValue and modParam against what
// they cannot beat on the same file, schema and pragmas, one prepared statement doing the whole
// read or write of the parameter's path, on a connection of the benchmark's own. write-limit
// gives a new value with each write; write-unchanged-limit the value held, which the store skips.
// The bare writes do not move the store's commit counter: the store's kept answers for the
// write keys are then stale, which no benchmark reads. The bare connection folds no log into the
// file (the store would take that for a replaced file): the store's commits fold both sides'.
//
// The statement resolves the path's two group levels and the parameter in one join (the read
// keys and write keys are two levels deep), binds every name as a BLOB as the store does, and runs
// in SQLite's own transaction of one statement; the write is durable as the store's is.
//
// remove for the SQLite store: against three prepared DELETEs by the group's id (found before the
// timing), of its parameters' attributes, its parameters and the group row, in one durable
// transaction on the same file. The bare removal knows the group has no sub-groups; the store
// walks the subtree below it, which is empty here. remove-param: delParam against one prepared
// DELETE of the parameter's row by its path, on the same file.

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "PairRunner.h"
#include "Setting.h"
#include "SqliteBackend.h"

namespace vesk_bench {
namespace {

constexpr char kReadSql[] =
    "SELECT p.value FROM setting_group AS g1"
    " JOIN setting_group AS g2 ON g2.parent = g1.id AND g2.name = ?2"
    " JOIN setting_param AS p ON p.grp = g2.id AND p.name = ?3"
    " WHERE g1.parent = 0 AND g1.name = ?1";

constexpr char kWriteSql[] =
    "UPDATE setting_param SET value = ?4 WHERE name = ?3 AND grp ="
    " (SELECT g2.id FROM setting_group AS g1"
    " JOIN setting_group AS g2 ON g2.parent = g1.id AND g2.name = ?2"
    " WHERE g1.parent = 0 AND g1.name = ?1)";

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using PreparedStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A key split as the statements take it: the two group names and the parameter's name.
struct SplitKey {
  std::string_view first;
  std::string_view second;
  std::string_view name;
};

std::vector<SplitKey> split(const std::vector<ParamKey>& keys) {
  std::vector<SplitKey> parts;
  for (const ParamKey& key : keys) {
    const std::string_view group = key.group;
    const std::size_t slash = group.find('/');
    parts.push_back({group.substr(0, slash), group.substr(slash + 1), key.name});
  }
  return parts;
}

// Opens the store's file as the store does (the file is in write-ahead-log mode already) with its
// pragmas, and prepares sql once. Empty on failure, with the reason in error.
struct BareConnection {
  Database db;
  PreparedStatement statement;
  std::string error;
};

BareConnection openBare(const BenchStore& store, const char* sql) {
  BareConnection bare;
  const auto* sqliteStore = dynamic_cast<const VeskSetting::SqliteBackend*>(store.backend.get());
  if (sqliteStore == nullptr) {
    bare.error = "not an SQLite store";
    return bare;
  }
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(sqliteStore->path().c_str(), &opened,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  bare.db.reset(opened);
  if (rc != SQLITE_OK) {
    bare.error = "cannot open the store's file";
    return bare;
  }
  sqlite3_busy_timeout(opened, 5000);
  // The store takes a change of its file that it did not make for a replaced file; the bare
  // connection leaves folding the log into the file to the store's own commits and closes.
  sqlite3_wal_autocheckpoint(opened, 0);
  sqlite3_db_config(opened, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_exec(opened, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(opened, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
          SQLITE_OK) {
    bare.error = sqlite3_errmsg(opened);
  }
  bare.statement.reset(prepared);
  return bare;
}

void bindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) {
  sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

void bindKey(sqlite3_stmt* statement, const SplitKey& key) {
  bindBlob(statement, 1, key.first);
  bindBlob(statement, 2, key.second);
  bindBlob(statement, 3, key.name);
}

// Steps per side and round.
constexpr std::size_t kChunk = 8;

void readLimitPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare prepared sqlite3 SELECT of the path, same file and pragmas");
  const BareConnection bare = openBare(store, kReadSql);
  if (!succeeded(state, bare.statement != nullptr, bare.error.c_str())) return;
  sqlite3_stmt* statement = bare.statement.get();
  const auto& keys = contents().readKeys;
  const std::vector<SplitKey> parts = split(keys);
  std::size_t nextX = 0;
  std::size_t nextY = 0;
  runPair(
      state, kChunk, [&] { return readFromStore(state, *store.backend, nextKey(keys, nextX)); },
      [&] {
        bindKey(statement, nextKey(parts, nextY));
        const bool found = sqlite3_step(statement) == SQLITE_ROW;
        if (found) {
          const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
          std::string value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
          benchmark::DoNotOptimize(value.data());
        }
        sqlite3_reset(statement);
        return succeeded(state, found, "the bare read found no row");
      });
}

// write-unchanged-limit: each write gives the value that the parameter holds (written to every key
// before the timing), which the store finds and skips and SQLite finds changes no byte of the row.
void writeUnchangedLimitPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel(
      "bare prepared sqlite3 UPDATE of the path to the value held, same file and pragmas");
  const BareConnection bare = openBare(store, kWriteSql);
  if (!succeeded(state, bare.statement != nullptr, bare.error.c_str())) return;
  sqlite3_stmt* statement = bare.statement.get();
  const auto& keys = contents().writeKeys;
  const std::vector<SplitKey> parts = split(keys);
  const std::string& value = contents().writtenValue;
  const std::map<std::string, std::string> attributes = {{"value", value}};
  for (const ParamKey& key : keys) {
    if (!succeeded(state, store.backend->modParam(key.path, attributes) == 0, "modParam failed")) {
      return;
    }
  }
  std::size_t nextX = 0;
  std::size_t nextY = 0;
  runPair(
      state, kChunk,
      [&] {
        const ParamKey& key = nextKey(keys, nextX);
        return succeeded(state, store.backend->modParam(key.path, attributes) == 0,
                         "modParam failed");
      },
      [&] {
        bindKey(statement, nextKey(parts, nextY));
        bindBlob(statement, 4, value);
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        return succeeded(state, rc == SQLITE_DONE && sqlite3_changes(bare.db.get()) == 1,
                         "the bare write changed no row");
      });
}

// write-limit: each write gives a value the parameter does not hold, so that both sides commit a
// change and wait for it to be durable.
void writeLimitPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare prepared sqlite3 UPDATE of the path to a new value, same file and pragmas");
  const BareConnection bare = openBare(store, kWriteSql);
  if (!succeeded(state, bare.statement != nullptr, bare.error.c_str())) return;
  sqlite3_stmt* statement = bare.statement.get();
  const auto& keys = contents().writeKeys;
  const std::vector<SplitKey> parts = split(keys);
  std::size_t nextX = 0;
  std::size_t nextY = 0;
  std::string text;
  std::map<std::string, std::string> attributes = {{"value", std::string()}};
  runPair(
      state, kChunk,
      [&] {
        const ParamKey& key = nextKey(keys, nextX);
        nextFreshValue(attributes.begin()->second);
        return succeeded(state, store.backend->modParam(key.path, attributes) == 0,
                         "modParam failed");
      },
      [&] {
        bindKey(statement, nextKey(parts, nextY));
        nextFreshValue(text);
        bindBlob(statement, 4, text);
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        return succeeded(state, rc == SQLITE_DONE && sqlite3_changes(bare.db.get()) == 1,
                         "the bare write changed no row");
      });
}

constexpr char kGroupIdSql[] =
    "SELECT g2.id FROM setting_group AS g1"
    " JOIN setting_group AS g2 ON g2.parent = g1.id AND g2.name = ?2"
    " WHERE g1.parent = 0 AND g1.name = ?1";

constexpr const char* kRemoveSql[] = {
    "DELETE FROM setting_attribute WHERE param IN (SELECT id FROM setting_param WHERE grp = ?1)",
    "DELETE FROM setting_param WHERE grp = ?1",
    "DELETE FROM setting_group WHERE id = ?1",
};

// The bare side's connection, its statements, and the id of the group that its next removal
// removes.
struct BareRemover {
  BareConnection bare;  // its statement finds the group's id
  std::vector<PreparedStatement> removals;
  sqlite3_int64 group = 0;
};

bool openRemover(const BenchStore& store, BareRemover& remover, std::string& why) {
  remover.bare = openBare(store, kGroupIdSql);
  if (remover.bare.statement == nullptr) {
    why = remover.bare.error;
    return false;
  }
  for (const char* sql : kRemoveSql) {
    sqlite3_stmt* prepared = nullptr;
    const int rc = sqlite3_prepare_v3(remover.bare.db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT,
                                      &prepared, nullptr);
    remover.removals.emplace_back(prepared);
    if (rc != SQLITE_OK) {
      why = sqlite3_errmsg(remover.bare.db.get());
      return false;
    }
  }
  return true;
}

// Writes remove's group through the store and finds its id on the bare connection.
bool prepareBareRemoval(BenchStore& store, BareRemover& remover, std::string& why) {
  if (remover.bare.db == nullptr && !openRemover(store, remover, why)) return false;
  const VeskSetting::Status written = writeRemovalGroup(*store.backend);
  if (written != VeskSetting::kStoreOk) {
    why = "the group to remove could not be written: " + written.text();
    return false;
  }
  sqlite3_stmt* statement = remover.bare.statement.get();
  const std::string_view group = removalGroupPath();  // "/vesk/bench/remove/"
  const std::string_view names = group.substr(6, group.size() - 7);
  const std::size_t slash = names.find('/');
  bindBlob(statement, 1, names.substr(0, slash));
  bindBlob(statement, 2, names.substr(slash + 1));
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  if (found) remover.group = sqlite3_column_int64(statement, 0);
  sqlite3_reset(statement);
  if (!found) why = "the bare connection does not find the group to remove";
  return found;
}

bool bareRemoval(const BareRemover& remover, std::string& why) {
  sqlite3* db = remover.bare.db.get();
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const PreparedStatement& removal : remover.removals) {
    if (!ok) break;
    sqlite3_bind_int64(removal.get(), 1, remover.group);
    ok = sqlite3_step(removal.get()) == SQLITE_DONE;
    sqlite3_reset(removal.get());
  }
  if (ok) ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) {
    why = std::string("the bare removal failed: ") + sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return ok;
}

BareRemoval bareStatementRemoval(BenchStore& store) {
  auto remover = std::make_shared<BareRemover>();
  return {
      "bare prepared sqlite3 DELETEs of the same rows by the group's id, one transaction, "
      "same file and pragmas",
      [&store, remover](std::string& why) { return prepareBareRemoval(store, *remover, why); },
      [remover](std::string& why) { return bareRemoval(*remover, why); }};
}

constexpr char kRemoveParamSql[] =
    "DELETE FROM setting_param WHERE name = ?3 AND grp ="
    " (SELECT g2.id FROM setting_group AS g1"
    " JOIN setting_group AS g2 ON g2.parent = g1.id AND g2.name = ?2"
    " WHERE g1.parent = 0 AND g1.name = ?1)";

// One prepared DELETE of the parameter's row by its path, in SQLite's own transaction of one
// statement, on a connection of its own; the parameters are written through the store.
BareParamRemoval bareParamStatement(BenchStore& store) {
  auto bare = std::make_shared<BareConnection>();
  return {"bare prepared sqlite3 DELETE of the path, same file and pragmas",
          [&store, bare](const std::vector<std::string>& paths, std::string& why) {
            if (bare->db == nullptr) *bare = openBare(store, kRemoveParamSql);
            if (bare->statement == nullptr) {
              why = bare->error;
              return false;
            }
            const VeskSetting::Status written = writeParams(*store.backend, paths);
            if (written != VeskSetting::kStoreOk) why = written.text();
            return written == VeskSetting::kStoreOk;
          },
          [bare](const std::string& path, std::string& why) {
            // "/vesk/" GROUP "/" GROUP "/" NAME
            const std::string_view rest = std::string_view(path).substr(6);
            const std::size_t first = rest.find('/');
            const std::size_t second = rest.find('/', first + 1);
            sqlite3_stmt* statement = bare->statement.get();
            bindKey(statement, {rest.substr(0, first), rest.substr(first + 1, second - first - 1),
                                rest.substr(second + 1)});
            const int rc = sqlite3_step(statement);
            sqlite3_reset(statement);
            const bool removed = rc == SQLITE_DONE && sqlite3_changes(bare->db.get()) == 1;
            if (!removed) why = "the bare removal removed no row of " + path;
            return removed;
          }};
}

}  // namespace

void registerSqliteLimits(BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("read-limit", store).c_str(), readLimitPair,
                               std::ref(store));
  benchmark::RegisterBenchmark(benchName("write-limit", store).c_str(), writeLimitPair,
                               std::ref(store));
  benchmark::RegisterBenchmark(benchName("write-unchanged-limit", store).c_str(),
                               writeUnchangedLimitPair, std::ref(store));
  registerRemovalPair(store, bareStatementRemoval(store));
  registerParamRemovalPair(store, bareParamStatement(store));
}

}  // namespace vesk_bench
