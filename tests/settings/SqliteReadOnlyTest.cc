// A store opened read-only: it writes no byte of any file and creates none, whatever the file is,
// refuses every write, and reads a file that another process is writing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "RawDatabase.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "StatusMatcher.h"
#include "TempFolder.h"

namespace {

using ::testing::HasSubstr;
using VeskSetting::Setting;
using VeskSetting::SqliteBackend;
using Strings = std::list<std::string>;

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = vesk_test::readFile(entry.path().string());
  }
  return files;
}

VeskSetting::Status openReadOnly(const std::string& path, std::shared_ptr<SqliteBackend>& store) {
  VeskSetting::SqliteOptions options;
  options.readOnly = true;
  return SqliteBackend::open(path, store, options);
}

// Reads through a store or a snapshot.
template <typename Reader>
std::pair<int, std::string> get(Reader& store, const std::string& path) {
  std::string value;
  const int code = store.getParamValue(path, value).code();
  return {code, value};
}

// Every kind of write answers kStoreAccessDenied and says why.
void expectWritesRefused(VeskSetting::SettingBackend& store) {
  EXPECT_THAT(store.modParam("/vesk/ro/p", {{"value", "1"}}),
              vesk_test::IsStatus(VeskSetting::kStoreAccessDenied, HasSubstr("opened read-only")));
  EXPECT_EQ(store.delParam("/vesk/ro/p"), VeskSetting::kStoreAccessDenied);
  EXPECT_EQ(store.delGroup("/vesk/ro/"), VeskSetting::kStoreAccessDenied);
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  EXPECT_EQ(store.beginBatch(batch), VeskSetting::kStoreAccessDenied);
  EXPECT_EQ(batch, nullptr);
}

void writeAndClose(const std::string& path) {
  std::shared_ptr<SqliteBackend> writer;
  ASSERT_EQ(SqliteBackend::open(path, writer), 0);
  ASSERT_EQ(writer->modParam("/vesk/net/port", {{"value", "443"}, {"unit", "port"}}), 0);
  ASSERT_EQ(writer->modParam("/vesk/net/tls/ca", {{"value", "root"}}), 0);
}

struct Case {
  const char* name;
  std::function<void(const std::string& path)> make;
  int openCode;
  const char* reason;  // of a refused opening
  std::function<void(SqliteBackend& store)> reads;
};

const Case kCases[] = {
    {"missing file", [](const std::string&) {}, VeskSetting::kStoreCannotOpen, "no such file",
     nullptr},
    {"empty file", [](const std::string& path) { vesk_test::writeFile(path, ""); }, 0, nullptr,
     [](SqliteBackend& store) {
       Strings groups, names, values;
       EXPECT_EQ(store.getGroupSubGroups("/vesk/", groups), 0);
       EXPECT_EQ(store.getGroupParams("/vesk/", names, values), 0);
       EXPECT_TRUE(groups.empty() && names.empty() && values.empty());
       EXPECT_EQ(get(store, "/vesk/p").first, VeskSetting::kStoreNoSuchParam);
       EXPECT_EQ(get(store, "/vesk/net/port").first, VeskSetting::kStoreNoSuchGroup);
     }},
    {"file written and closed by a writer", writeAndClose, 0, nullptr,
     [](SqliteBackend& store) {
       EXPECT_EQ(get(store, "/vesk/net/port"), std::make_pair(0, std::string("443")));
       Strings groups;
       EXPECT_EQ(store.getGroupSubGroups("/vesk/net/", groups), 0);
       EXPECT_EQ(groups, Strings{"/vesk/net/tls/"});
       std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
       ASSERT_EQ(store.beginSnapshot(snapshot), 0);
       EXPECT_EQ(get(*snapshot, "/vesk/net/tls/ca"), std::make_pair(0, std::string("root")));
       EXPECT_EQ(store.modParam("/vesk/net/port", {{"value", "1"}}),
                 VeskSetting::kStoreAccessDenied);
       snapshot.reset();
     }},
    {"another schema version",
     [](const std::string& path) {
       writeAndClose(path);
       vesk_test::RawDatabase(path).exec("PRAGMA user_version = 7");
     },
     VeskSetting::kStoreSchemaMismatch, "schema version 7", nullptr},
    {"not a database", [](const std::string& path) { vesk_test::writeFile(path, "port=443\n"); },
     VeskSetting::kStoreCorrupt, "not a database", nullptr},
};

TEST(SqliteReadOnly, OpeningChangesNoByteOfAnyFileAndCreatesNone) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    vesk_test::TempFolder folder;
    const std::string path = folder.file("settings.db");
    test.make(path);
    const auto before = contentsOf(folder.path());
    {
      std::shared_ptr<SqliteBackend> store;
      const VeskSetting::Status opened = openReadOnly(path, store);
      ASSERT_EQ(opened, test.openCode) << opened;
      if (test.openCode != 0) {
        EXPECT_THAT(opened.text(), HasSubstr(test.reason));
        EXPECT_EQ(store, nullptr);
      } else {
        test.reads(*store);
        expectWritesRefused(*store);
        // Nothing appears beside the file while the store is open either.
        EXPECT_EQ(contentsOf(folder.path()), before);
      }
    }
    EXPECT_EQ(contentsOf(folder.path()), before);
  }
}

// The child: holds the file open for writing and, for each byte it reads, writes the next value
// of a counter and answers with a byte once the write is committed.
[[noreturn]] void countOnRequest(const std::string& path, int requests, int answers) {
  std::shared_ptr<SqliteBackend> store;
  if (SqliteBackend::open(path, store) != 0) _exit(3);
  char request = 0;
  for (int count = 1; read(requests, &request, 1) == 1; ++count) {
    if (store->modParam("/vesk/live/count", {{"value", std::to_string(count)}}) != 0) _exit(4);
    if (write(answers, &request, 1) != 1) _exit(5);
  }
  store.reset();  // closed before _exit, so that a leak checker finds the child's memory freed
  _exit(0);
}

// Opened while no process holds the file, then read while another process writes it: every
// commit of the writer is seen by the next read, and a snapshot keeps its state meanwhile.
TEST(SqliteReadOnly, ReadsAFileThatAnotherProcessWrites) {
  vesk_test::TempFolder folder;
  const std::string path = folder.file("settings.db");
  writeAndClose(path);
  std::shared_ptr<SqliteBackend> store;
  ASSERT_EQ(openReadOnly(path, store), 0);
  EXPECT_EQ(get(*store, "/vesk/net/port"), std::make_pair(0, std::string("443")));

  int requests[2], answers[2];
  ASSERT_EQ(pipe(requests), 0);
  ASSERT_EQ(pipe(answers), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(requests[1]);
    close(answers[0]);
    countOnRequest(path, requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  const auto step = [&] {
    char byte = 's';
    return write(requests[1], &byte, 1) == 1 && read(answers[0], &byte, 1) == 1;
  };
  for (int count = 1; count <= 20; ++count) {
    ASSERT_TRUE(step());
    EXPECT_EQ(get(*store, "/vesk/live/count"), std::make_pair(0, std::to_string(count)));
    if (count == 10) {
      std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
      ASSERT_EQ(store->beginSnapshot(snapshot), 0);
      ASSERT_TRUE(step());
      EXPECT_EQ(get(*snapshot, "/vesk/live/count"), std::make_pair(0, std::string("10")));
      // Beside the snapshot, the store's own reads are not pinned.
      EXPECT_EQ(get(*store, "/vesk/live/count"), std::make_pair(0, std::string("11")));
      snapshot.reset();
      EXPECT_EQ(get(*store, "/vesk/live/count"), std::make_pair(0, std::string("11")));
      ++count;
    }
  }
  expectWritesRefused(*store);
  close(requests[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(answers[0]);
  // A second read-only store opened while the first holds the file open reads the last commit.
  std::shared_ptr<SqliteBackend> second;
  ASSERT_EQ(openReadOnly(path, second), 0);
  EXPECT_EQ(get(*second, "/vesk/live/count"), std::make_pair(0, std::string("20")));
  EXPECT_EQ(vesk_test::integrityOf(path), "ok");
}

// Opened the moment the file appears, while its first writer, another process, makes it: the
// open waits for the writer's rewrite of the file instead of answering kStoreBusy, and a read then
// finds the store empty or holding the write.
TEST(SqliteReadOnly, OpensAFileThatAnotherProcessIsCreating) {
  vesk_test::TempFolder folder;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string path = folder.file("made" + std::to_string(round) + ".db");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::shared_ptr<SqliteBackend> store;
      if (SqliteBackend::open(path, store) != 0) _exit(3);
      if (store->modParam("/vesk/net/port", {{"value", "443"}}) != 0) _exit(4);
      store.reset();
      _exit(0);
    }
    while (!std::filesystem::exists(path)) std::this_thread::yield();
    std::shared_ptr<SqliteBackend> store;
    EXPECT_THAT(openReadOnly(path, store), vesk_test::IsStatus(0, ::testing::_));
    if (store) {
      const auto read = get(*store, "/vesk/net/port");
      EXPECT_TRUE(read == std::make_pair(0, std::string("443")) ||
                  read.first == VeskSetting::kStoreNoSuchGroup)
          << read.first << " " << read.second;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(SqliteReadOnly, SettingOpenHonoursTheAccessForEveryKindOfLocation) {
  vesk_test::TempFolder folder;
  const std::string path = folder.file("settings.db");
  writeAndClose(path);
  const auto before = contentsOf(folder.path());
  ASSERT_EQ(Setting::open(path, VeskSetting::Access::kReadOnly), 0) << Setting::lastError();
  Setting* store = Setting::instance();
  std::string value;
  EXPECT_EQ(store->getParamValue("/vesk/net/port", value), 0);
  EXPECT_EQ(value, "443");
  expectWritesRefused(*Setting::backend());
  Setting::useBackend(nullptr);
  EXPECT_EQ(contentsOf(folder.path()), before);
  EXPECT_EQ(Setting::open(folder.file("absent.db"), VeskSetting::Access::kReadOnly),
            VeskSetting::kStoreCannotOpen);
  EXPECT_FALSE(std::filesystem::exists(folder.file("absent.db")));

  // A store of a scheme is wrapped; opening one reaches no server, so the refusals are its own.
  const int code = Setting::open("etcd://127.0.0.1:1", VeskSetting::Access::kReadOnly);
  if (code == VeskSetting::kStoreCannotOpen) GTEST_SKIP() << "built without etcd";
  ASSERT_EQ(code, 0) << Setting::lastError();
  expectWritesRefused(*Setting::backend());
  EXPECT_NE(store->getParamValue("/vesk/net/port", value), VeskSetting::kStoreAccessDenied);
  Setting::useBackend(nullptr);
}

}  // namespace
