// What only a file store has: data that outlives the process's objects, files it must refuse
// untouched, locks held by other connections, and batches seen from other connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemoryBackend.h"
#include "RawDatabase.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "StatusMatcher.h"
#include "TempFolder.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using VeskSetting::Setting;
using VeskSetting::SqliteBackend;
using VeskSetting::SqliteOptions;
using Strings = std::list<std::string>;
using Batch = VeskSetting::SettingBackend::Batch;
using Snapshot = VeskSetting::SettingBackend::Snapshot;

std::shared_ptr<SqliteBackend> openStore(const std::string& path,
                                         const SqliteOptions& options = SqliteOptions()) {
  std::shared_ptr<SqliteBackend> store;
  EXPECT_EQ(SqliteBackend::open(path, store, options), 0);
  return store;
}

// Reads through a store, a batch or a snapshot.
template <typename Reader>
std::pair<int, std::string> get(Reader& reader, const std::string& path) {
  std::string value;
  const int code = reader.getParamValue(path, value).code();
  return {code, value};
}

// Writes through a store or a batch.
template <typename Writer>
VeskSetting::Status set(Writer& writer, const std::string& path, const std::string& value) {
  return writer.modParam(path, {{"value", value}});
}

// Writes enough parameters to spread the file over many pages, each group's over all of them,
// then closes it.
void fillStore(const std::string& path, int parameters = 400) {
  auto store = openStore(path);
  ASSERT_TRUE(store);
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(store->beginBatch(batch), 0);
  for (int i = 0; i < parameters; ++i) {
    ASSERT_EQ(set(*batch, "/vesk/fill/g" + std::to_string(i % 9) + "/p" + std::to_string(i),
                  std::string(300, static_cast<char>('a' + i % 26))),
              0);
  }
  ASSERT_EQ(batch->commit(), 0);
}

constexpr std::size_t kPageSize = 4096;

// Overwrites two pages in the middle of the file with pseudo-random bytes, as the medium's decay
// would: the file keeps its size and modification time (so a store that has it open does not
// take it for replaced). Answers the file's bytes after.
std::string damageTwoMiddlePages(const std::string& path) {
  const auto modified = std::filesystem::last_write_time(path);
  std::string bytes = vesk_test::readFile(path);
  const std::size_t first = bytes.size() / kPageSize / 2 * kPageSize;
  unsigned state = 2024;
  for (std::size_t i = first; i < first + 2 * kPageSize && i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  }
  vesk_test::writeFile(path, bytes);
  std::filesystem::last_write_time(path, modified);
  return bytes;
}

class SqliteStore : public ::testing::Test {
 protected:
  vesk_test::TempFolder folder_;
  const std::string path_ = folder_.file("settings.db");
};

TEST_F(SqliteStore, ReopenedFileHoldsWhatWasCommittedAndNothingElse) {
  {
    auto store = openStore(path_);
    ASSERT_TRUE(store);
    ASSERT_EQ(set(*store, "/vesk/net/port", "443"), 0);
    ASSERT_EQ(store->modParam("/vesk/net/timeout", {{"value", "5"}, {"unit", "s"}}), 0);
    ASSERT_EQ(set(*store, "/vesk/a/b/c", std::string("x\0y", 3)), 0);
    std::unique_ptr<Batch> batch;
    ASSERT_EQ(store->beginBatch(batch), 0);
    ASSERT_EQ(set(*batch, "/vesk/net/port", "8443"), 0);
    ASSERT_EQ(set(*batch, "/vesk/batch/kept", "yes"), 0);
    ASSERT_EQ(batch->commit(), 0);
    ASSERT_EQ(store->beginBatch(batch), 0);
    ASSERT_EQ(set(*batch, "/vesk/net/port", "1"), 0);
    ASSERT_EQ(set(*batch, "/vesk/aborted/p", "no"), 0);
    batch.reset();
    // A second store on the same file sees each commit at once.
    auto other = openStore(path_);
    ASSERT_TRUE(other);
    EXPECT_EQ(get(*other, "/vesk/batch/kept"), std::make_pair(0, std::string("yes")));
  }
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(get(*store, "/vesk/net/port"), std::make_pair(0, std::string("8443")));
  EXPECT_EQ(get(*store, "/vesk/net/timeout"), std::make_pair(0, std::string("5")));
  EXPECT_EQ(get(*store, "/vesk/a/b/c"), std::make_pair(0, std::string("x\0y", 3)));
  EXPECT_EQ(get(*store, "/vesk/aborted/p").first, VeskSetting::kStoreNoSuchGroup);
  Strings subGroups, names, values;
  ASSERT_EQ(store->getGroupSubGroups("/vesk/", subGroups), 0);
  EXPECT_EQ(subGroups, (Strings{"/vesk/a/", "/vesk/batch/", "/vesk/net/"}));
  ASSERT_EQ(store->getGroupParams("/vesk/net/", names, values), 0);
  EXPECT_EQ(names, (Strings{"port", "timeout"}));
  EXPECT_EQ(values, (Strings{"8443", "5"}));
  EXPECT_EQ(vesk_test::integrityOf(path_), "ok");
}

TEST_F(SqliteStore, EmptyFileGetsTheSchemaInWriteAheadMode) {
  vesk_test::writeFile(path_, "");
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  ASSERT_EQ(set(*store, "/vesk/p", "1"), 0);
  vesk_test::RawDatabase raw(path_);
  EXPECT_EQ(raw.text("PRAGMA user_version"), "3");
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.text("SELECT count(*) FROM setting_param"), "1");
}

TEST_F(SqliteStore, TextThatLooksLikeQueriesIsStoredLiterally) {
  const std::vector<std::string> texts = {
      "'; DROP TABLE setting_param; --", "\" OR 1=1 --", "%", "_", "x' || 'y", "\xc3\xa9\xff"};
  {
    auto store = openStore(path_);
    ASSERT_TRUE(store);
    for (const auto& text : texts) {
      ASSERT_EQ(store->modParam("/vesk/q/" + text + "/" + text, {{"value", text}, {text, text}}),
                0);
    }
  }
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  for (const auto& text : texts) {
    Strings names, values;
    ASSERT_EQ(store->getGroupParams("/vesk/q/" + text + "/", names, values), 0) << text;
    EXPECT_EQ(names, Strings{text});
    EXPECT_EQ(values, Strings{text});
  }
  vesk_test::RawDatabase raw(path_);
  // The tree's three tables, the change log and the history's retention.
  EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), "5");
  EXPECT_EQ(raw.text("SELECT count(*) FROM setting_param"), std::to_string(texts.size()));
  EXPECT_EQ(raw.text("SELECT count(*) FROM setting_attribute"), std::to_string(texts.size()));
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

// A file that is not a settings database of this version is refused with its own code and
// reason, and is left exactly as it was.
struct BadFile {
  const char* name;
  void (*make)(const std::string& path);
  int code;
  const char* reason;
};

const BadFile kBadFiles[] = {
    {"garbage",
     [](const std::string& path) {
       std::string bytes(8192, '\0');
       unsigned state = 12345;
       for (char& byte : bytes)
         byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
       vesk_test::writeFile(path, bytes);
     },
     VeskSetting::kStoreCorrupt, "not a database"},
    {"short text", [](const std::string& path) { vesk_test::writeFile(path, "port=443\n"); },
     VeskSetting::kStoreCorrupt, "not a database"},
    {"truncated",
     [](const std::string& path) {
       fillStore(path);
       std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
     },
     VeskSetting::kStoreCorrupt, "malformed"},
    {"two pages in the middle overwritten",
     [](const std::string& path) {
       fillStore(path, 1600);
       damageTwoMiddlePages(path);
     },
     VeskSetting::kStoreCorrupt, "the file is damaged"},
    {"another program's database",
     [](const std::string& path) {
       vesk_test::RawDatabase(path).exec("CREATE TABLE accounts(id INTEGER, owner TEXT)");
     },
     VeskSetting::kStoreCorrupt, "not a settings database"},
    {"another schema version",
     [](const std::string& path) {
       fillStore(path);
       vesk_test::RawDatabase(path).exec("PRAGMA user_version = 7");
     },
     VeskSetting::kStoreSchemaMismatch, "schema version 7"},
    {"a folder in place of the file",
     [](const std::string& path) { std::filesystem::create_directory(path); },
     VeskSetting::kStoreCannotOpen, "unable to open"},
};

TEST_F(SqliteStore, BadFilesAreRefusedWithTheirCodeAndLeftAsTheyWere) {
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.name);
    const std::string path = folder_.file(std::string(bad.name) + ".db");
    bad.make(path);
    const std::string before = vesk_test::readFile(path);

    std::shared_ptr<SqliteBackend> store;
    EXPECT_THAT(SqliteBackend::open(path, store),
                vesk_test::IsStatus(bad.code, AllOf(HasSubstr(bad.reason), HasSubstr(path))));
    EXPECT_EQ(store, nullptr);

    // Through the process's store: refused the same way, the backend in place stays.
    auto previous = std::make_shared<VeskSetting::MemoryBackend>();
    Setting::useBackend(previous);
    EXPECT_EQ(Setting::openFile(path), bad.code);
    EXPECT_EQ(Setting::backend(), previous);

    EXPECT_TRUE(vesk_test::readFile(path) == before);
    if (std::filesystem::is_directory(path)) {
      EXPECT_TRUE(std::filesystem::is_empty(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  }
  Setting::useBackend(nullptr);
}

// A file of version 2 (a change log without the history) is upgraded once by a writer: its old
// rows stay for subscribers but are no history, whose bounds start after them.
TEST_F(SqliteStore, AFileOfVersion2IsUpgradedAndItsOldLogIsNoHistory) {
  {
    auto store = openStore(path_);
    ASSERT_TRUE(store);
    ASSERT_EQ(set(*store, "/vesk/net/port", "443"), 0);
  }
  {
    vesk_test::RawDatabase raw(path_);
    std::string sql = "DELETE FROM setting_change; DROP TABLE setting_retention;";
    for (const char* column : {"position", "time_ms", "user", "uid", "host", "pid", "program",
                               "acting_for", "before_state", "before_value", "before_length",
                               "after_state", "after_length", "total"}) {
      sql += std::string(" ALTER TABLE setting_change DROP COLUMN ") + column + ";";
    }
    sql +=
        " INSERT INTO setting_change(kind, path, value) VALUES(0, x'2f7665736b2f6e65742f706f7274',"
        " x'343433'); PRAGMA user_version = 2;";
    ASSERT_EQ(raw.exec(sql), 0);
  }
  {
    SqliteOptions readOnly;
    readOnly.readOnly = true;
    auto reader = openStore(path_, readOnly);
    ASSERT_TRUE(reader);
    std::vector<VeskSetting::HistoryEntry> entries;
    EXPECT_EQ(reader->history(VeskSetting::HistoryQuery(), entries),
              VeskSetting::kStoreSchemaMismatch);
    EXPECT_EQ(vesk_test::RawDatabase(path_).text("PRAGMA user_version"), "2");
  }
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(vesk_test::RawDatabase(path_).text("PRAGMA user_version"), "3");
  VeskSetting::HistoryBounds bounds;
  ASSERT_EQ(store->historyBounds(bounds), 0);
  EXPECT_EQ(bounds.newest, VeskSetting::kNoPosition);
  EXPECT_EQ(bounds.oldest, 1u);  // the state after the old row, which the history cannot undo
  ASSERT_EQ(set(*store, "/vesk/net/port", "444"), 0);
  std::vector<VeskSetting::HistoryEntry> entries;
  ASSERT_EQ(store->history(VeskSetting::HistoryQuery(), entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].position, 2u);
  EXPECT_EQ(entries[0].before.bytes, "443");
  EXPECT_EQ(entries[0].after.bytes, "444");
  ASSERT_EQ(store->historyBounds(bounds), 0);
  EXPECT_EQ(bounds.oldest, 1u);
  EXPECT_EQ(bounds.newest, 2u);
}

// The retention is the file's: another store of the same file, in this process or another, reads
// it and trims by it.
TEST_F(SqliteStore, TheRetentionIsKeptInTheFileForEveryWriter) {
  auto first = openStore(path_);
  auto second = openStore(path_);
  ASSERT_TRUE(first && second);
  VeskSetting::HistoryRetention retention;
  retention.maxChanges = 2;
  retention.maxValueBytes = 6;
  ASSERT_EQ(first->setHistoryRetention(retention), 0);
  VeskSetting::HistoryRetention read;
  ASSERT_EQ(second->historyRetention(read), 0);
  EXPECT_EQ(read.maxChanges, 2u);
  EXPECT_EQ(read.maxValueBytes, 6u);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(set(*second, "/vesk/p", "value-" + std::to_string(i)), 0);
  std::vector<VeskSetting::HistoryEntry> entries;
  ASSERT_EQ(first->history(VeskSetting::HistoryQuery(), entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].after.state, VeskSetting::RecordedValue::State::kDigest);
  EXPECT_EQ(entries[1].after.length, 7u);
}

// compact trims the log to the retention and gives the file's free pages back.
TEST_F(SqliteStore, CompactTrimsTheLogAndShrinksTheFile) {
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(set(*store, "/vesk/big/p" + std::to_string(i), std::string(50000, 'a' + i % 26)), 0);
  }
  ASSERT_EQ(store->delGroup("/vesk/big/"), 0);
  VeskSetting::HistoryRetention retention;
  ASSERT_EQ(store->historyRetention(retention), 0);
  retention.maxChanges = 1;
  {
    // Lowered behind the store's back, as an older tool would leave it: compact catches up.
    vesk_test::RawDatabase raw(path_);
    ASSERT_EQ(raw.exec("UPDATE setting_retention SET max_changes = 1"), 0);
  }
  SqliteBackend::CompactReport report;
  ASSERT_EQ(store->compact(report), 0);
  EXPECT_EQ(report.removedChanges, 20);
  EXPECT_LT(report.bytesAfter * 4, report.bytesBefore)
      << report.bytesBefore << " -> " << report.bytesAfter;
  std::vector<VeskSetting::HistoryEntry> entries;
  ASSERT_EQ(store->history(VeskSetting::HistoryQuery(), entries), 0);
  EXPECT_EQ(entries.size(), 21u);  // the newest change set, the removal, is kept whole
  EXPECT_EQ(vesk_test::integrityOf(path_), "ok");
}

TEST_F(SqliteStore, MissingFolderCannotBeOpened) {
  std::shared_ptr<SqliteBackend> store;
  EXPECT_THAT(
      SqliteBackend::open(folder_.file("absent/settings.db"), store),
      vesk_test::IsStatus(VeskSetting::kStoreCannotOpen, HasSubstr("No such file or directory")));
  EXPECT_EQ(SqliteBackend::open("", store), VeskSetting::kStoreCannotOpen);
  EXPECT_EQ(store, nullptr);
}

// Damage that appears after the store was opened is met by the first call that reads it; from
// then on the store writes nothing to the file, in a batch or outside one, and its full check names
// the damage. A second store on the file learns of the damage from its own check alone.
TEST_F(SqliteStore, DamageMetByAnyCallStopsEveryWriteAndTheCheckNamesIt) {
  fillStore(path_, 1600);
  auto store = openStore(path_);
  auto watcher = openStore(path_);
  ASSERT_TRUE(store && watcher);
  Strings problems;
  EXPECT_EQ(store->check(problems), 0);
  EXPECT_TRUE(problems.empty());
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(store->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/untouched/before", "1"), 0);

  const std::string damaged = damageTwoMiddlePages(path_);
  int corruptListings = 0;
  for (int group = 0; group < 9; ++group) {
    Strings names, values;
    const int code =
        batch->getGroupParams("/vesk/fill/g" + std::to_string(group) + "/", names, values).code();
    EXPECT_TRUE(code == 0 || code == VeskSetting::kStoreCorrupt) << code;
    corruptListings += code == VeskSetting::kStoreCorrupt ? 1 : 0;
  }
  ASSERT_GT(corruptListings, 0) << "no listing met the damaged pages";
  EXPECT_THAT(set(*batch, "/vesk/untouched/after", "2"),
              vesk_test::IsStatus(VeskSetting::kStoreCorrupt,
                                  HasSubstr("found damaged and is not written to")));
  EXPECT_EQ(batch->commit(), VeskSetting::kStoreCorrupt);
  batch.reset();
  EXPECT_EQ(set(*store, "/vesk/untouched/p", "3"), VeskSetting::kStoreCorrupt);
  EXPECT_EQ(store->beginBatch(batch), VeskSetting::kStoreCorrupt);
  EXPECT_EQ(batch, nullptr);
  EXPECT_EQ(get(*store, "/vesk/untouched/before").first, VeskSetting::kStoreNoSuchGroup);

  EXPECT_EQ(set(*watcher, "/vesk/untouched/p", "4"), 0) << "the watcher has met no damage yet";
  problems.clear();
  EXPECT_THAT(watcher->check(problems),
              vesk_test::IsStatus(VeskSetting::kStoreCorrupt, HasSubstr("the file is damaged")));
  EXPECT_GE(problems.size(), 1u);
  EXPECT_LE(problems.size(), 20u);
  EXPECT_THAT(problems.front(), HasSubstr("Page"));
  EXPECT_EQ(set(*watcher, "/vesk/untouched/p", "5"), VeskSetting::kStoreCorrupt);
  EXPECT_EQ(get(*watcher, "/vesk/untouched/p"), std::make_pair(0, std::string("4")));
}

// A file damaged while no store had it open is refused by the next open for writing.
TEST_F(SqliteStore, DamageMadeWhileClosedIsRefusedAtOpening) {
  fillStore(path_);
  std::string bytes = vesk_test::readFile(path_);
  ASSERT_GT(bytes.size(), 8 * kPageSize);
  // The first page, with the header and catalogue, stays sound; the tables' pages do not.
  for (std::size_t i = kPageSize; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  vesk_test::writeFile(path_, bytes);

  std::shared_ptr<SqliteBackend> store;
  EXPECT_THAT(SqliteBackend::open(path_, store),
              vesk_test::IsStatus(VeskSetting::kStoreCorrupt, HasSubstr("the file is damaged")));
  EXPECT_EQ(store, nullptr);
  EXPECT_TRUE(vesk_test::readFile(path_) == bytes);
}

// While another connection holds the write lock, writes wait for the busy timeout, then answer
// kStoreBusy having changed nothing; reads go on.
TEST_F(SqliteStore, LockedFileAnswersBusyAfterTheBoundAndChangesNothing) {
  SqliteOptions quick;
  quick.busyTimeout = std::chrono::milliseconds(150);
  auto store = openStore(path_, quick);
  ASSERT_TRUE(store);
  ASSERT_EQ(set(*store, "/vesk/b/old", "1"), 0);

  {
    vesk_test::RawDatabase holder(path_);
    ASSERT_EQ(holder.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_THAT(set(*store, "/vesk/b/new", "2"),
                vesk_test::IsStatus(VeskSetting::kStoreBusy, HasSubstr("150 ms")));
    std::unique_ptr<Batch> refused;
    EXPECT_EQ(store->beginBatch(refused), VeskSetting::kStoreBusy);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(get(*store, "/vesk/b/old"), std::make_pair(0, std::string("1")));
    ASSERT_EQ(holder.exec("ROLLBACK"), SQLITE_OK);
  }
  EXPECT_EQ(get(*store, "/vesk/b/new").first, VeskSetting::kStoreNoSuchParam);

  // A batch of another store on the file holds the lock the same way.
  auto other = openStore(path_, quick);
  ASSERT_TRUE(other);
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(other->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/b/batched", "3"), 0);
  EXPECT_EQ(set(*store, "/vesk/b/new", "2"), VeskSetting::kStoreBusy);
  EXPECT_EQ(get(*store, "/vesk/b/batched").first, VeskSetting::kStoreNoSuchParam);
  ASSERT_EQ(batch->commit(), 0);
  EXPECT_EQ(set(*store, "/vesk/b/new", "2"), 0);
  EXPECT_EQ(get(*store, "/vesk/b/batched"), std::make_pair(0, std::string("3")));
}

// A removal takes every row of what it removes: a parameter's other attributes too, which no read
// shows but which a new parameter that gets the removed one's row number would inherit.
TEST_F(SqliteStore, RemovalLeavesNoRowOfWhatItRemoved) {
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->modParam("/vesk/r/p", {{"value", "1"}, {"unit", "ms"}, {"scale", "2"}}), 0);
  ASSERT_EQ(store->modParam("/vesk/r/g/q", {{"value", "2"}, {"unit", "s"}}), 0);
  ASSERT_EQ(set(*store, "/vesk/r/keep", "3"), 0);
  vesk_test::RawDatabase raw(path_);
  ASSERT_EQ(raw.text("SELECT count(*) FROM setting_attribute"), "3");
  ASSERT_EQ(store->delParam("/vesk/r/p"), 0);
  EXPECT_EQ(raw.text("SELECT count(*) FROM setting_attribute"), "1") << "rows of /vesk/r/p left";
  ASSERT_EQ(store->delGroup("/vesk/r/g/"), 0);
  EXPECT_EQ(raw.text("SELECT count(*) FROM setting_attribute"), "0") << "rows of /vesk/r/g/q left";
  EXPECT_EQ(raw.text("SELECT count(*) FROM setting_attribute WHERE param NOT IN "
                     "(SELECT id FROM setting_param)"),
            "0");
  EXPECT_EQ(raw.text("SELECT group_concat(name) FROM setting_param"), "keep");
}

// Two batches of one store may be opened by one thread: the second waits for the write turn
// that the first holds, and has it once the first is destroyed uncommitted, which discards it.
TEST_F(SqliteStore, ASecondBatchWaitsForTheTurnThatTheFirstGivesBackWhenDestroyed) {
  SqliteOptions quick;
  quick.busyTimeout = std::chrono::milliseconds(100);
  auto store = openStore(path_, quick);
  ASSERT_TRUE(store);
  std::unique_ptr<Batch> first;
  ASSERT_EQ(store->beginBatch(first), 0);
  ASSERT_EQ(set(*first, "/vesk/k/discarded", "1"), 0);
  std::unique_ptr<Batch> second;
  EXPECT_THAT(store->beginBatch(second),
              vesk_test::IsStatus(VeskSetting::kStoreBusy, HasSubstr("busy timeout")));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(set(*store, "/vesk/k/plain", "1"), VeskSetting::kStoreBusy);

  first.reset();
  EXPECT_EQ(get(*store, "/vesk/k/discarded").first, VeskSetting::kStoreNoSuchGroup);
  ASSERT_EQ(store->beginBatch(second), 0);
  // A failed call inside a batch undoes itself only; the batch goes on.
  EXPECT_EQ(set(*second, "/vesk/", "x"), VeskSetting::kStoreBadPath);
  ASSERT_EQ(set(*second, "/vesk/k/p", "1"), 0);
  ASSERT_EQ(second->commit(), 0);
  EXPECT_EQ(get(*store, "/vesk/k/p"), std::make_pair(0, std::string("1")));
  // The commit gave the turn back, though the handle lives on.
  EXPECT_EQ(set(*store, "/vesk/k/plain", "2"), 0);
}

// A committed batch has ended: each of its calls answers kStoreFailed, worded as the store's
// failures are, and changes nothing.
TEST_F(SqliteStore, EveryCallOfACommittedBatchFailsAndChangesNothing) {
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  ASSERT_EQ(set(*store, "/vesk/c/p", "1"), 0);
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(store->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/c/p", "2"), 0);
  ASSERT_EQ(batch->commit(), 0);
  VeskSetting::HistoryBounds bounds;
  ASSERT_EQ(store->historyBounds(bounds), 0);

  const auto ended = vesk_test::IsStatus(VeskSetting::kStoreFailed,
                                         AllOf(HasSubstr(path_), HasSubstr("committed")));
  Strings names, values, subGroups;
  std::vector<VeskSetting::HistoryEntry> entries;
  VeskSetting::HistoryBounds laterBounds;
  VeskSetting::HistoryRetention retention;
  VeskSetting::HistoryRetention keepOne;
  keepOne.maxChanges = 1;
  VeskSetting::Precondition holds;
  holds.path = "/vesk/c/p";
  holds.value = "2";
  EXPECT_THAT(set(*batch, "/vesk/c/p", "3"), ended);
  EXPECT_THAT(set(*batch, "/vesk/", "bad path"), ended);
  EXPECT_THAT(batch->delParam("/vesk/c/p"), ended);
  EXPECT_THAT(batch->delGroup("/vesk/c/"), ended);
  EXPECT_THAT(batch->setHistoryRetention(keepOne), ended);
  EXPECT_THAT(batch->expect(holds), ended);
  EXPECT_THAT(batch->commit(), ended);
  EXPECT_THAT(batch->getParamValue("/vesk/c/p", values.emplace_back()), ended);
  EXPECT_THAT(batch->getGroupParams("/vesk/c/", names, values), ended);
  EXPECT_THAT(batch->getGroupSubGroups("/vesk/", subGroups), ended);
  EXPECT_THAT(batch->history(VeskSetting::HistoryQuery(), entries), ended);
  EXPECT_THAT(batch->historyBounds(laterBounds), ended);
  EXPECT_THAT(batch->historyRetention(retention), ended);
  batch.reset();

  EXPECT_EQ(get(*store, "/vesk/c/p"), std::make_pair(0, std::string("2")));
  ASSERT_EQ(store->historyBounds(laterBounds), 0);
  EXPECT_EQ(laterBounds.newest, bounds.newest);
  EXPECT_EQ(laterBounds.oldest, bounds.oldest);
  ASSERT_EQ(store->historyRetention(retention), 0);
  EXPECT_EQ(retention.maxChanges, VeskSetting::HistoryRetention().maxChanges);
}

// A batch's reads see its own writes; the plain reads of the store, on the thread that holds the
// batch too, see the file without them until the commit.
TEST_F(SqliteStore, PlainCallsBesideABatchSeeTheFileWithoutIt) {
  SqliteOptions noCache;
  noCache.readCacheBytes = 0;
  auto store = openStore(path_, noCache);
  ASSERT_TRUE(store);
  ASSERT_EQ(set(*store, "/vesk/o/p", "before"), 0);
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(store->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/o/p", "in batch"), 0);
  ASSERT_EQ(set(*batch, "/vesk/o/g/q", "new"), 0);
  EXPECT_EQ(get(*batch, "/vesk/o/p"), std::make_pair(0, std::string("in batch")));
  EXPECT_EQ(get(*store, "/vesk/o/p"), std::make_pair(0, std::string("before")));
  Strings subGroups;
  ASSERT_EQ(store->getGroupSubGroups("/vesk/o/", subGroups), 0);
  EXPECT_TRUE(subGroups.empty());
  ASSERT_EQ(batch->getGroupSubGroups("/vesk/o/", subGroups), 0);
  EXPECT_EQ(subGroups, Strings{"/vesk/o/g/"});
  ASSERT_EQ(batch->commit(), 0);
  EXPECT_EQ(get(*store, "/vesk/o/p"), std::make_pair(0, std::string("in batch")));
}

// A snapshot keeps its state while another connection on the file, as another process would,
// writes past the size at which the log is folded into the file, and removes what it sees.
TEST_F(SqliteStore, ASnapshotHoldsWhileAnotherConnectionWritesAndRemoves) {
  auto store = openStore(path_);
  auto other = openStore(path_);
  ASSERT_TRUE(store && other);
  ASSERT_EQ(set(*store, "/vesk/snap/a", "old"), 0);
  ASSERT_EQ(set(*store, "/vesk/snap/g/b", "kept"), 0);
  std::unique_ptr<Snapshot> snapshot;
  ASSERT_EQ(store->beginSnapshot(snapshot), 0);
  ASSERT_EQ(set(*other, "/vesk/snap/a", "new"), 0);
  ASSERT_EQ(other->delGroup("/vesk/snap/g/"), 0);
  const std::string big(16 * 1024, 'x');
  for (int i = 0; i < 400; ++i) ASSERT_EQ(set(*other, "/vesk/bulk/p" + std::to_string(i), big), 0);

  EXPECT_EQ(get(*snapshot, "/vesk/snap/a"), std::make_pair(0, std::string("old")));
  EXPECT_EQ(get(*snapshot, "/vesk/snap/g/b"), std::make_pair(0, std::string("kept")));
  Strings subGroups;
  ASSERT_EQ(snapshot->getGroupSubGroups("/vesk/", subGroups), 0);
  EXPECT_EQ(subGroups, Strings{"/vesk/snap/"});
  // The store's own calls, on this thread too, are not pinned, and it takes writes meanwhile:
  // a plain one and a batch.
  EXPECT_EQ(get(*store, "/vesk/snap/a"), std::make_pair(0, std::string("new")));
  EXPECT_EQ(get(*store, "/vesk/snap/g/b").first, VeskSetting::kStoreNoSuchGroup);
  ASSERT_EQ(set(*store, "/vesk/snap/plain", "1"), 0);
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(store->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/snap/in-batch", "1"), 0);
  EXPECT_EQ(batch->commit(), 0);
  EXPECT_EQ(get(*other, "/vesk/snap/in-batch"), std::make_pair(0, std::string("1")));
  EXPECT_EQ(get(*snapshot, "/vesk/snap/a"), std::make_pair(0, std::string("old")));
  EXPECT_EQ(get(*snapshot, "/vesk/snap/in-batch").first, VeskSetting::kStoreNoSuchParam);
  snapshot.reset();

  EXPECT_EQ(get(*store, "/vesk/snap/in-batch"), std::make_pair(0, std::string("1")));
}

}  // namespace
