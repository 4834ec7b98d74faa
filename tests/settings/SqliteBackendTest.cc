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
#include "TempFolder.h"

namespace {

using ::testing::HasSubstr;
using VeskSetting::Setting;
using VeskSetting::SqliteBackend;
using VeskSetting::SqliteOptions;
using Strings = std::list<std::string>;

std::shared_ptr<SqliteBackend> openStore(const std::string& path,
                                         const SqliteOptions& options = SqliteOptions()) {
  std::shared_ptr<SqliteBackend> store;
  const int code = SqliteBackend::open(path, store, options);
  EXPECT_EQ(code, 0) << Setting::lastError();
  return store;
}

std::pair<int, std::string> get(SqliteBackend& store, const std::string& path) {
  std::string value;
  const int code = store.getParamValue(path, value);
  return {code, value};
}

int set(SqliteBackend& store, const std::string& path, const std::string& value) {
  return store.modParam(path, {{"value", value}});
}

// Writes enough parameters to spread the file over many pages, then closes it.
void fillStore(const std::string& path) {
  auto store = openStore(path);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->beginBatch(), 0);
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(set(*store, "/vesk/fill/g" + std::to_string(i % 9) + "/p" + std::to_string(i),
                  std::string(300, static_cast<char>('a' + i % 26))),
              0);
  }
  ASSERT_EQ(store->commitBatch(), 0);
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
    ASSERT_EQ(store->beginBatch(), 0);
    ASSERT_EQ(set(*store, "/vesk/net/port", "8443"), 0);
    ASSERT_EQ(set(*store, "/vesk/batch/kept", "yes"), 0);
    ASSERT_EQ(store->commitBatch(), 0);
    ASSERT_EQ(store->beginBatch(), 0);
    ASSERT_EQ(set(*store, "/vesk/net/port", "1"), 0);
    ASSERT_EQ(set(*store, "/vesk/aborted/p", "no"), 0);
    store->abortBatch();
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
  EXPECT_EQ(raw.text("PRAGMA user_version"), "2");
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
  // The tree's three tables and the change log.
  EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), "4");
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
    EXPECT_EQ(SqliteBackend::open(path, store), bad.code);
    EXPECT_EQ(store, nullptr);
    EXPECT_THAT(Setting::lastError(), HasSubstr(bad.reason));
    EXPECT_THAT(Setting::lastError(), HasSubstr(path));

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

TEST_F(SqliteStore, MissingFolderCannotBeOpened) {
  std::shared_ptr<SqliteBackend> store;
  EXPECT_EQ(SqliteBackend::open(folder_.file("absent/settings.db"), store),
            VeskSetting::kStoreCannotOpen);
  EXPECT_THAT(Setting::lastError(), HasSubstr("No such file or directory"));
  EXPECT_EQ(SqliteBackend::open("", store), VeskSetting::kStoreCannotOpen);
  EXPECT_EQ(store, nullptr);
}

TEST_F(SqliteStore, DamageFoundAfterOpeningAnswersCorrupt) {
  fillStore(path_);
  std::string bytes = vesk_test::readFile(path_);
  const std::size_t pageSize = 4096;
  ASSERT_GT(bytes.size(), 8 * pageSize);
  // The first page, with the header and catalogue, stays sound; the tables' pages do not.
  for (std::size_t i = pageSize; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  vesk_test::writeFile(path_, bytes);

  auto store = openStore(path_);
  ASSERT_TRUE(store);
  Strings names, values;
  EXPECT_EQ(store->getGroupParams("/vesk/fill/g1/", names, values), VeskSetting::kStoreCorrupt);
  EXPECT_THAT(Setting::lastError(), HasSubstr("malformed"));
  EXPECT_EQ(set(*store, "/vesk/fill/g1/new", "x"), VeskSetting::kStoreCorrupt);
  store.reset();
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
    EXPECT_EQ(set(*store, "/vesk/b/new", "2"), VeskSetting::kStoreBusy);
    EXPECT_THAT(Setting::lastError(), HasSubstr("150 ms"));
    EXPECT_EQ(store->beginBatch(), VeskSetting::kStoreBusy);
    EXPECT_EQ(get(*store, "/vesk/b/old"), std::make_pair(0, std::string("1")));
    ASSERT_EQ(holder.exec("ROLLBACK"), SQLITE_OK);
  }
  EXPECT_EQ(get(*store, "/vesk/b/new").first, VeskSetting::kStoreNoSuchParam);

  // A batch of another store on the file holds the lock the same way.
  auto other = openStore(path_, quick);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->beginBatch(), 0);
  ASSERT_EQ(set(*other, "/vesk/b/batched", "3"), 0);
  EXPECT_EQ(set(*store, "/vesk/b/new", "2"), VeskSetting::kStoreBusy);
  EXPECT_EQ(get(*store, "/vesk/b/batched").first, VeskSetting::kStoreNoSuchParam);
  ASSERT_EQ(other->commitBatch(), 0);
  EXPECT_EQ(set(*store, "/vesk/b/new", "2"), 0);
  EXPECT_EQ(get(*store, "/vesk/b/batched"), std::make_pair(0, std::string("3")));
}

TEST_F(SqliteStore, BatchCallsOutOfTurnAreRefused) {
  auto store = openStore(path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->commitBatch(), VeskSetting::kStoreFailed);
  EXPECT_THAT(Setting::lastError(), HasSubstr("no batch"));
  store->abortBatch();  // nothing to discard
  ASSERT_EQ(store->beginBatch(), 0);
  EXPECT_EQ(store->beginBatch(), VeskSetting::kStoreFailed);
  EXPECT_THAT(Setting::lastError(), HasSubstr("already open"));
  // A failed call inside a batch undoes itself only; the batch goes on.
  EXPECT_EQ(set(*store, "/vesk/", "x"), VeskSetting::kStoreBadPath);
  ASSERT_EQ(set(*store, "/vesk/k/p", "1"), 0);
  ASSERT_EQ(store->commitBatch(), 0);
  EXPECT_EQ(get(*store, "/vesk/k/p"), std::make_pair(0, std::string("1")));
}

// A snapshot keeps its state while another connection on the file, as another process would,
// writes past the size at which the log is folded into the file, and removes what it sees.
TEST_F(SqliteStore, ASnapshotHoldsWhileAnotherConnectionWritesAndRemoves) {
  auto store = openStore(path_);
  auto other = openStore(path_);
  ASSERT_TRUE(store && other);
  ASSERT_EQ(set(*store, "/vesk/snap/a", "old"), 0);
  ASSERT_EQ(set(*store, "/vesk/snap/g/b", "kept"), 0);
  ASSERT_EQ(store->beginSnapshot(), 0);
  ASSERT_EQ(set(*other, "/vesk/snap/a", "new"), 0);
  ASSERT_EQ(other->delGroup("/vesk/snap/g/"), 0);
  const std::string big(16 * 1024, 'x');
  for (int i = 0; i < 400; ++i) ASSERT_EQ(set(*other, "/vesk/bulk/p" + std::to_string(i), big), 0);

  EXPECT_EQ(get(*store, "/vesk/snap/a"), std::make_pair(0, std::string("old")));
  EXPECT_EQ(get(*store, "/vesk/snap/g/b"), std::make_pair(0, std::string("kept")));
  Strings subGroups;
  ASSERT_EQ(store->getGroupSubGroups("/vesk/", subGroups), 0);
  EXPECT_EQ(subGroups, Strings{"/vesk/snap/"});
  EXPECT_EQ(store->modParam("/vesk/snap/a", {{"value", "x"}}), VeskSetting::kStoreFailed);
  EXPECT_THAT(Setting::lastError(), HasSubstr("snapshot"));
  EXPECT_EQ(store->delGroup("/vesk/snap/"), VeskSetting::kStoreFailed);
  EXPECT_EQ(store->beginBatch(), VeskSetting::kStoreFailed);
  EXPECT_THAT(Setting::lastError(), HasSubstr("snapshot is open"));
  store->abortBatch();  // no batch: leaves the snapshot alone
  EXPECT_EQ(get(*store, "/vesk/snap/a"), std::make_pair(0, std::string("old")));
  store->endSnapshot();

  EXPECT_EQ(get(*store, "/vesk/snap/a"), std::make_pair(0, std::string("new")));
  EXPECT_EQ(get(*store, "/vesk/snap/g/b").first, VeskSetting::kStoreNoSuchGroup);
  // A batch may not turn into a snapshot either.
  ASSERT_EQ(store->beginBatch(), 0);
  EXPECT_EQ(store->beginSnapshot(), VeskSetting::kStoreFailed);
  EXPECT_THAT(Setting::lastError(), HasSubstr("batch is open"));
  store->endSnapshot();  // no snapshot: leaves the batch alone
  ASSERT_EQ(set(*store, "/vesk/snap/in-batch", "1"), 0);
  EXPECT_EQ(store->commitBatch(), 0);
  EXPECT_EQ(get(*other, "/vesk/snap/in-batch"), std::make_pair(0, std::string("1")));
}

}  // namespace
