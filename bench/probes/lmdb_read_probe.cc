// A rough probe of the candidate that was measured and not taken for durable reads: LMDB holding
// the same 1,024 parameters (path to 24-byte value) as the benchmark's read keys, read as a store
// of ours would read it, against the in-memory store and the SQLite store reading the same paths
// in the same run. Each read hands out a fresh std::string, as getParamValue does. Also one
// durable write of a new value on each of LMDB and the SQLite store, and a range read of 1,000
// entries. Not part of the build; BENCHMARKS.md ("Durable reads from memory") has the command.

#include <lmdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "MemoryBackend.h"
#include "SqliteBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string numbered(const char* prefix, int number, int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%0*d", prefix, width, number);
  return text;
}

template <typename Step>
double nanosecondsPerStep(int steps, Step step) {
  for (int i = 0; i < steps / 10; ++i) step(i);  // warm
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) step(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / steps;
}

void check(int rc, const char* what) {
  if (rc == 0) return;
  std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lmdb_read_probe EMPTY-FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> paths;
  for (int i = 0; i < 1024; ++i) paths.push_back(numbered("/vesk/bench/read/param-", i, 4));
  std::vector<std::string> listed;
  for (int i = 0; i < 1000; ++i) listed.push_back(numbered("/vesk/bench/list/param-", i, 6));
  const std::string value = "value-000042-abcdefghij";

  MDB_env* env = nullptr;
  check(mdb_env_create(&env), "mdb_env_create");
  check(mdb_env_set_mapsize(env, std::size_t{1} << 30), "mdb_env_set_mapsize");
  check(mdb_env_open(env, folder.c_str(), 0, 0644), "mdb_env_open");
  MDB_dbi dbi = 0;
  {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
    check(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");
    for (const auto* keys : {&paths, &listed}) {
      for (const std::string& path : *keys) {
        MDB_val key{path.size(), const_cast<char*>(path.data())};
        MDB_val data{value.size(), const_cast<char*>(value.data())};
        check(mdb_put(txn, dbi, &key, &data, 0), "mdb_put");
      }
    }
    check(mdb_txn_commit(txn), "mdb_txn_commit");
  }

  std::shared_ptr<VeskSetting::SqliteBackend> sqlite;
  if (VeskSetting::SqliteBackend::open(folder + "/settings.db", sqlite) != 0) return 1;
  VeskSetting::MemoryBackend memory;
  for (const std::string& path : paths) {
    if (sqlite->modParam(path, {{"value", value}}) != 0) return 1;
    if (memory.modParam(path, {{"value", value}}) != 0) return 1;
  }

  constexpr int kReads = 2000000;
  const double memoryRead = nanosecondsPerStep(kReads, [&](int i) {
    std::string out;
    memory.getParamValue(paths[i & 1023], out);
  });
  const double sqliteRead = nanosecondsPerStep(kReads, [&](int i) {
    std::string out;
    sqlite->getParamValue(paths[i & 1023], out);
  });
  // A read-only transaction per read, renewed from a handle the thread keeps (LMDB's cheapest
  // way to read the newest commit each time).
  MDB_txn* reader = nullptr;
  check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader), "mdb_txn_begin");
  mdb_txn_reset(reader);
  const double lmdbRead = nanosecondsPerStep(kReads, [&](int i) {
    check(mdb_txn_renew(reader), "mdb_txn_renew");
    const std::string& path = paths[i & 1023];
    MDB_val key{path.size(), const_cast<char*>(path.data())};
    MDB_val data{};
    check(mdb_get(reader, dbi, &key, &data), "mdb_get");
    std::string out(static_cast<const char*>(data.mv_data), data.mv_size);
    mdb_txn_reset(reader);
  });
  const double lmdbList = nanosecondsPerStep(2000, [&](int) {
    check(mdb_txn_renew(reader), "mdb_txn_renew");
    MDB_cursor* cursor = nullptr;
    check(mdb_cursor_open(reader, dbi, &cursor), "mdb_cursor_open");
    const std::string prefix = "/vesk/bench/list/";
    MDB_val key{prefix.size(), const_cast<char*>(prefix.data())};
    MDB_val data{};
    std::list<std::string> names, values;
    for (int rc = mdb_cursor_get(cursor, &key, &data, MDB_SET_RANGE); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &data, MDB_NEXT)) {
      const std::string name(static_cast<const char*>(key.mv_data), key.mv_size);
      if (name.compare(0, prefix.size(), prefix) != 0) break;
      names.push_back(name.substr(prefix.size()));
      values.emplace_back(static_cast<const char*>(data.mv_data), data.mv_size);
    }
    mdb_cursor_close(cursor);
    mdb_txn_reset(reader);
  });
  mdb_txn_abort(reader);

  int written = 0;
  const double lmdbWrite = nanosecondsPerStep(200, [&](int i) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
    const std::string fresh = numbered("fresh-value-", ++written, 12);
    const std::string& path = paths[i & 1023];
    MDB_val key{path.size(), const_cast<char*>(path.data())};
    MDB_val data{fresh.size(), const_cast<char*>(fresh.data())};
    check(mdb_put(txn, dbi, &key, &data, 0), "mdb_put");
    check(mdb_txn_commit(txn), "mdb_txn_commit");
  });
  const double sqliteWrite = nanosecondsPerStep(200, [&](int i) {
    const std::string fresh = numbered("fresh-value-", ++written, 12);
    sqlite->modParam(paths[i & 1023], {{"value", fresh}});
  });
  mdb_env_close(env);

  std::printf("read: memory store %.0f ns, SQLite store %.0f ns, LMDB %.0f ns\n", memoryRead,
              sqliteRead, lmdbRead);
  std::printf("range read of 1,000 entries into two lists: LMDB %.1f us\n", lmdbList / 1000);
  std::printf("durable write of a new value: LMDB %.0f us, SQLite store %.0f us\n",
              lmdbWrite / 1000, sqliteWrite / 1000);
  return 0;
}
