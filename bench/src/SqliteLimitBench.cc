// read-limit and write-limit for the SQLite store: its getParamValue and modParam against what
// they cannot beat on the same file, schema and pragmas, one prepared statement doing the whole
// read or write of the parameter's path, on a connection of the benchmark's own.
//
// The statement resolves the path's two group levels and the parameter in one join (the read
// keys and write keys are two levels deep), binds every name as a BLOB as the store does, and runs
// in SQLite's own transaction of one statement; the write is durable as the store's is.

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "PairRunner.h"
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

void writeLimitPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare prepared sqlite3 UPDATE of the path, same file and pragmas");
  const BareConnection bare = openBare(store, kWriteSql);
  if (!succeeded(state, bare.statement != nullptr, bare.error.c_str())) return;
  sqlite3_stmt* statement = bare.statement.get();
  const auto& keys = contents().writeKeys;
  const std::vector<SplitKey> parts = split(keys);
  const std::string& value = contents().writtenValue;
  const std::map<std::string, std::string> attributes = {{"value", value}};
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

}  // namespace

void registerSqliteLimits(BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("read-limit", store).c_str(), readLimitPair,
                               std::ref(store));
  benchmark::RegisterBenchmark(benchName("write-limit", store).c_str(), writeLimitPair,
                               std::ref(store));
}

}  // namespace vesk_bench
