// What only the SQLite store's change notification has: changes written by another process, a
// subscription of a read-only store, the change log's bound, and files of the schema before it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RawDatabase.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"
#include "WatchRecorder.h"

namespace {

using VeskSetting::Change;
using VeskSetting::SqliteBackend;
using VeskSetting::Subscription;
using Lines = std::vector<std::string>;

using vesk_test::kWatchPatience;
using vesk_test::WatchRecorder;

std::shared_ptr<SqliteBackend> openStore(const std::string& path, bool readOnly = false) {
  VeskSetting::SqliteOptions options;
  options.readOnly = readOnly;
  std::shared_ptr<SqliteBackend> store;
  EXPECT_EQ(SqliteBackend::open(path, store, options), 0);
  return store;
}

// Writes through a store or a batch.
template <typename Writer>
int set(Writer& store, const std::string& path, const std::string& value) {
  return store.modParam(path, {{"value", value}}).code();
}

// What the child process writes, and what a subscriber on /vesk/x/ is told of it.
int writeAsAnotherProcess(const std::string& path) {
  VeskSetting::SqliteOptions options;
  std::shared_ptr<SqliteBackend> store;
  if (SqliteBackend::open(path, store, options) != 0) return 1;
  int failures = 0;
  for (int i = 0; i < 20; ++i) failures += set(*store, "/vesk/x/a", std::to_string(i)) != 0;
  failures += set(*store, "/vesk/y/outside", "1") != 0;
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  if (store->beginBatch(batch) != 0) return 1;
  for (int i = 0; i < 30; ++i) failures += set(*batch, "/vesk/x/g/b" + std::to_string(i), "b") != 0;
  failures += batch->delParam("/vesk/x/a") != 0;
  failures += batch->commit() != 0;
  batch.reset();
  failures += store->delGroup("/vesk/x/g/") != 0;
  failures += set(*store, "/vesk/x/end", "1") != 0;
  return failures == 0 ? 0 : 1;
}

Lines toldOfTheChild() {
  Lines lines;
  for (int i = 0; i < 20; ++i) lines.push_back("set /vesk/x/a=" + std::to_string(i));
  for (int i = 0; i < 30; ++i) lines.push_back("set /vesk/x/g/b" + std::to_string(i) + "=b");
  lines.push_back("unset /vesk/x/a");
  lines.push_back("rm /vesk/x/g/");
  lines.push_back("set /vesk/x/end=1");
  return lines;
}

class SqliteWatch : public ::testing::Test {
 protected:
  vesk_test::TempFolder folder_;
  const std::string path_ = folder_.file("store.db");
};

// The subscriber's store and a read-only store of the same file each see the other process's
// writes, in order, its batch whole and only after its commit.
TEST_F(SqliteWatch, AnotherProcessesChangesArriveInOrderWithItsBatchWhole) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char byte;
    const bool started = read(go[0], &byte, 1) == 1;
    _exit(started ? writeAsAnotherProcess(path_) : 1);
  }
  close(go[0]);
  auto store = openStore(path_);
  auto reader = openStore(path_, true);
  ASSERT_TRUE(store && reader);
  std::atomic<int> early{0};  // changes of the batch told before all of it could be read
  WatchRecorder writing, readOnly;
  std::unique_ptr<Subscription> onStore, onReader;
  writing.inside([&](const Change& change) {
    if (change.path.compare(0, 11, "/vesk/x/g/b") != 0) return;
    std::string last;
    if (store->getParamValue("/vesk/x/g/b29", last) != 0) {
      std::string removed;
      if (store->getParamValue("/vesk/x/a", removed) == 0) ++early;
    }
  });
  ASSERT_EQ(store->watch("/vesk/x/", writing.callback(), onStore), 0);
  ASSERT_EQ(reader->watch("/vesk/x/", readOnly.callback(), onReader), 0);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(writing.until("set /vesk/x/end=1"), toldOfTheChild());
  EXPECT_EQ(readOnly.until("set /vesk/x/end=1"), toldOfTheChild());
  EXPECT_EQ(early.load(), 0);
}

TEST_F(SqliteWatch, TheChangeLogKeepsItsNewestRowsWithinTheRetention) {
  constexpr int kKept = 100;
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  VeskSetting::HistoryRetention retention;
  ASSERT_EQ(store->historyRetention(retention), 0);
  retention.maxChanges = kKept;
  ASSERT_EQ(store->setHistoryRetention(retention), 0);
  for (int i = 0; i < kKept + 50; ++i) ASSERT_EQ(set(*store, "/vesk/p", std::to_string(i)), 0);
  vesk_test::RawDatabase raw(path_);
  EXPECT_EQ(raw.text("SELECT count(*) FROM setting_change"), std::to_string(kKept));
  // Nothing but the oldest rows went: the kept ones run up to the newest without a gap.
  EXPECT_EQ(raw.text("SELECT max(seq) - min(seq) + 1 FROM setting_change"), std::to_string(kKept));
  EXPECT_EQ(raw.text("SELECT value FROM setting_change ORDER BY seq DESC LIMIT 1"),
            std::to_string(kKept + 49));
}

// A value that the log holds by its digest is told whole, read from the parameter; when it changed
// again before the subscription read it, a resync or its newer value, never the digest.
TEST_F(SqliteWatch, AValueLoggedByItsDigestIsToldWholeNeverAsItsDigest) {
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  VeskSetting::HistoryRetention retention;
  ASSERT_EQ(store->historyRetention(retention), 0);
  retention.maxValueBytes = 16;
  ASSERT_EQ(store->setHistoryRetention(retention), 0);
  WatchRecorder recorder;
  std::unique_ptr<Subscription> subscription;
  ASSERT_EQ(store->watch("/vesk/", recorder.callback(), subscription), 0);
  const std::string big(5000, 'b');
  ASSERT_EQ(set(*store, "/vesk/big", big), 0);
  EXPECT_EQ(recorder.until("set /vesk/big=" + big), Lines{"set /vesk/big=" + big});
  // Both in one batch, so that the subscription reads them together, after the second.
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(store->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/big", big + "1"), 0);
  ASSERT_EQ(batch->commit(), 0);
  ASSERT_EQ(store->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/big", big + "2"), 0);
  ASSERT_EQ(set(*batch, "/vesk/end", "1"), 0);
  ASSERT_EQ(batch->commit(), 0);
  batch.reset();
  // Read after the second commit, the first value's digest is no longer the parameter's: a resync
  // then stands for all that the subscription read, the end included, and the subscription goes
  // on after it.
  Lines told = recorder.untilAny({"set /vesk/end=1", "resync /vesk/"});
  ASSERT_FALSE(told.empty());
  if (told.back() == "resync /vesk/") {
    ASSERT_EQ(set(*store, "/vesk/after", "1"), 0);
    told = recorder.until("set /vesk/after=1");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "set /vesk/after=1");
  } else {
    EXPECT_EQ(told.back(), "set /vesk/end=1");
  }
  // Whatever the subscription read together, it never tells a value that was not the parameter's.
  for (const std::string& line : told) {
    EXPECT_TRUE(line == "set /vesk/big=" + big || line == "set /vesk/big=" + big + "1" ||
                line == "set /vesk/big=" + big + "2" || line == "set /vesk/end=1" ||
                line == "set /vesk/after=1" || line.rfind("resync", 0) == 0)
        << line.substr(0, 40);
  }
}

// A file of version 1 (before the change log): read as it is when opened read-only, upgraded when
// opened for writing, its contents kept either way.
TEST_F(SqliteWatch, AFileOfTheVersionBeforeTheLogIsReadAsItIsAndUpgradedByAWriter) {
  {
    auto store = openStore(path_);
    ASSERT_TRUE(store);
    ASSERT_EQ(set(*store, "/vesk/net/port", "444"), 0);
  }
  {
    vesk_test::RawDatabase raw(path_);
    ASSERT_EQ(raw.exec("DROP TABLE setting_change; DROP TABLE setting_retention; "
                       "PRAGMA user_version = 1;"),
              0);
  }
  const VeskSetting::WatchCallback ignore = [](const Change&) {};
  {
    auto reader = openStore(path_, true);
    ASSERT_TRUE(reader);
    std::string value;
    EXPECT_EQ(reader->getParamValue("/vesk/net/port", value), 0);
    EXPECT_EQ(value, "444");
    std::unique_ptr<Subscription> subscription;
    const VeskSetting::Status refused = reader->watch("/vesk/", ignore, subscription);
    EXPECT_EQ(refused, VeskSetting::kStoreSchemaMismatch);
    EXPECT_NE(refused.text().find("schema version 1"), std::string::npos) << refused;
    EXPECT_FALSE(subscription);
  }
  EXPECT_EQ(vesk_test::RawDatabase(path_).text("PRAGMA user_version"), "1");
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(vesk_test::RawDatabase(path_).text("PRAGMA user_version"), "3");
  std::string value;
  EXPECT_EQ(store->getParamValue("/vesk/net/port", value), 0);
  EXPECT_EQ(value, "444");
  WatchRecorder recorder;
  std::unique_ptr<Subscription> subscription;
  ASSERT_EQ(store->watch("/vesk/net/", recorder.callback(), subscription), 0);
  ASSERT_EQ(set(*store, "/vesk/net/port", "445"), 0);
  EXPECT_EQ(recorder.until("set /vesk/net/port=445"), Lines{"set /vesk/net/port=445"});
}

// A file whose change log was damaged ends the subscription with one resync that says why.
TEST_F(SqliteWatch, ALogThatCannotBeReadEndsTheSubscriptionWithAFailingResync) {
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  std::mutex mutex;
  std::condition_variable told;
  std::vector<Change> changes;
  std::unique_ptr<Subscription> subscription;
  ASSERT_EQ(store->watch(
                "/vesk/",
                [&](const Change& change) {
                  std::lock_guard<std::mutex> lock(mutex);
                  changes.push_back(change);
                  told.notify_all();
                },
                subscription),
            0);
  {
    vesk_test::RawDatabase raw(path_);
    ASSERT_EQ(raw.exec("BEGIN; DROP TABLE setting_change; CREATE TABLE setting_change(x); COMMIT;"),
              0);
  }
  std::unique_lock<std::mutex> lock(mutex);
  told.wait_for(lock, kWatchPatience, [&] { return !changes.empty(); });
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, Change::Kind::kResync);
  EXPECT_EQ(changes[0].path, "/vesk/");
  EXPECT_EQ(changes[0].failure, VeskSetting::kStoreCorrupt);
  EXPECT_FALSE(changes[0].value.empty());
}

}  // namespace
