// The process-wide store object and the replacement of its backend.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "MemoryBackend.h"
#include "ScriptedBackend.h"
#include "Setting.h"
#include "SettingBackend.h"
#include "SqliteBackend.h"
#include "Status.h"
#include "TempFolder.h"

namespace {

using VeskSetting::Setting;

TEST(Setting, InstanceIsOneObjectThatForwardsToItsBackend) {
  ASSERT_NE(Setting::instance(), nullptr);
  EXPECT_EQ(Setting::instance(), Setting::instance());
  ASSERT_EQ(Setting::instance()->modParam("/vesk/s/p", {{"value", "1"}}), 0);
  std::string value;
  ASSERT_EQ(Setting::instance()->getParamValue("/vesk/s/p", value), 0);
  EXPECT_EQ(value, "1");
}

TEST(Setting, UseBackendSwapsAndReturnsThePrevious) {
  auto mine = std::make_shared<VeskSetting::MemoryBackend>();
  ASSERT_EQ(mine->modParam("/vesk/mine/p", {{"value", "m"}}), 0);
  auto previous = Setting::useBackend(mine);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(Setting::backend(), mine);

  std::string value;
  EXPECT_EQ(Setting::instance()->getParamValue("/vesk/mine/p", value), 0);
  EXPECT_EQ(value, "m");

  EXPECT_EQ(Setting::useBackend(nullptr), mine);  // a fresh, empty memory store
  EXPECT_EQ(Setting::instance()->getParamValue("/vesk/mine/p", value),
            VeskSetting::kStoreNoSuchGroup);
  Setting::useBackend(previous);
  EXPECT_EQ(Setting::backend(), previous);
}

TEST(Setting, OpenFileInstallsAFileStoreAndBatchesReachIt) {
  vesk_test::TempFolder folder;
  const std::string file = folder.file("store.db");
  auto previous = Setting::useBackend(nullptr);
  ASSERT_EQ(Setting::openFile(file), 0) << Setting::lastError();
  auto installed = std::dynamic_pointer_cast<VeskSetting::SqliteBackend>(Setting::backend());
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed->path(), file);

  Setting* store = Setting::instance();
  ASSERT_EQ(Setting::beginBatch(), 0);
  ASSERT_EQ(store->modParam("/vesk/f/one", {{"value", "1"}}), 0);
  ASSERT_EQ(store->modParam("/vesk/f/two", {{"value", "2"}}), 0);
  Setting::abortBatch();
  std::string value;
  EXPECT_EQ(store->getParamValue("/vesk/f/one", value), VeskSetting::kStoreNoSuchGroup);
  ASSERT_EQ(Setting::beginBatch(), 0);
  ASSERT_EQ(store->modParam("/vesk/f/one", {{"value", "1"}}), 0);
  ASSERT_EQ(Setting::commitBatch(), 0);

  // The data is in the file, for any other store that opens it.
  std::shared_ptr<VeskSetting::SqliteBackend> other;
  ASSERT_EQ(VeskSetting::SqliteBackend::open(file, other), 0);
  EXPECT_EQ(other->getParamValue("/vesk/f/one", value), 0);
  EXPECT_EQ(value, "1");
  Setting::useBackend(previous);
}

// A thread that ends with its batch or snapshot open has it aborted or ended: a later thread
// (which may be given the same thread id) begins its own batch, writes without waiting for the
// ended thread's writers' turn, and commits only its own write; and a snapshot left open holds
// no write back. Run in a child process that an alarm ends, so that a store that waits for good
// fails the test instead of hanging it.
TEST(Setting, AThreadThatEndsWithABatchOrSnapshotOpenLeavesNeitherBehind) {
  vesk_test::TempFolder folder;
  struct Store {
    const char* name;
    std::function<std::shared_ptr<VeskSetting::SettingBackend>()> make;
  };
  const Store stores[] = {
      {"memory", [] { return std::make_shared<VeskSetting::MemoryBackend>(); }},
      {"sqlite",
       [&folder]() -> std::shared_ptr<VeskSetting::SettingBackend> {
         std::shared_ptr<VeskSetting::SqliteBackend> store;
         if (!VeskSetting::SqliteBackend::open(folder.file("ended.db"), store).ok()) return {};
         return store;
       }},
  };
  for (const Store& store : stores) {
    SCOPED_TRACE(store.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(20);
      std::shared_ptr<VeskSetting::SettingBackend> backend = store.make();
      if (!backend) _exit(2);
      const auto previous = Setting::useBackend(backend);
      int failed = 0;
      std::thread([&] {
        if (Setting::beginBatch() != 0) failed |= 4;
        if (Setting::instance()->modParam("/vesk/left/a", {{"value", "1"}}) != 0) failed |= 4;
      }).join();
      std::thread([&] {
        if (Setting::beginBatch() != 0) failed |= 8;
        if (Setting::instance()->modParam("/vesk/right/b", {{"value", "2"}}) != 0) failed |= 8;
        if (Setting::commitBatch() != 0) failed |= 8;
      }).join();
      std::thread([&] {
        if (Setting::beginSnapshot() != 0) failed |= 16;
      }).join();
      std::string value;
      if (Setting::instance()->modParam("/vesk/right/c", {{"value", "3"}}) != 0) failed |= 32;
      if (Setting::instance()->getParamValue("/vesk/left/a", value) !=
          VeskSetting::kStoreNoSuchGroup) {
        failed |= 64;
      }
      if (Setting::instance()->getParamValue("/vesk/right/b", value) != 0 || value != "2") {
        failed |= 64;
      }
      Setting::useBackend(previous);
      backend.reset();
      _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The thread-bound calls made out of turn are the store's own to refuse: each answers kStoreFailed
// with its reason and changes nothing, and what the thread has open stays open.
TEST(Setting, CallsOutOfTurnAreRefusedAndLeaveTheOpenBatchOrSnapshot) {
  struct Case {
    const char* name;
    bool inBatch;  // made with a batch open, or else with a snapshot
    std::function<int()> call;
    const char* reason;
  };
  Setting* store = Setting::instance();
  const VeskSetting::Precondition absent{VeskSetting::Precondition::Kind::kAbsent, "/vesk/t/x", "",
                                         0};
  const Case cases[] = {
      {"beginBatch in a batch", true, [] { return Setting::beginBatch(); },
       "a batch is already open on this thread"},
      {"beginSnapshot in a batch", true, [] { return Setting::beginSnapshot(); },
       "a batch is open on this thread; end it first"},
      {"beginBatch in a snapshot", false, [] { return Setting::beginBatch(); },
       "a snapshot is open on this thread; end it first"},
      {"beginSnapshot in a snapshot", false, [] { return Setting::beginSnapshot(); },
       "a snapshot is already open on this thread"},
      {"commitBatch in a snapshot", false, [] { return Setting::commitBatch(); },
       "no batch is open on this thread"},
      {"modParam in a snapshot", false,
       [store] {
         return store->modParam("/vesk/t/p", {{"value", "2"}});
       },
       "this thread has a snapshot open, in which the store is read-only"},
      {"delParam in a snapshot", false, [store] { return store->delParam("/vesk/t/p"); },
       "this thread has a snapshot open, in which the store is read-only"},
      {"delGroup in a snapshot", false, [store] { return store->delGroup("/vesk/t/"); },
       "this thread has a snapshot open, in which the store is read-only"},
      {"setHistoryRetention in a snapshot", false,
       [] { return Setting::setHistoryRetention(VeskSetting::HistoryRetention()); },
       "this thread has a snapshot open, in which the store is read-only"},
      {"expect in a snapshot", false, [absent] { return Setting::expect(absent); },
       "a condition is named inside a batch, and none is open on this thread"},
  };
  auto previous = Setting::useBackend(nullptr);
  ASSERT_EQ(store->modParam("/vesk/t/p", {{"value", "1"}}), 0);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_EQ(test.inBatch ? Setting::beginBatch() : Setting::beginSnapshot(), 0);
    EXPECT_EQ(test.call(), VeskSetting::kStoreFailed);
    EXPECT_EQ(Setting::lastError(), test.reason);
    // What was open still is: the batch takes a write and commits it, the snapshot reads.
    std::string value;
    if (test.inBatch) {
      EXPECT_EQ(store->modParam("/vesk/t/q", {{"value", test.name}}), 0);
      EXPECT_EQ(Setting::commitBatch(), 0);
      EXPECT_EQ(store->getParamValue("/vesk/t/q", value), 0);
      EXPECT_EQ(value, test.name);
    } else {
      EXPECT_EQ(store->getParamValue("/vesk/t/p", value), 0);
      EXPECT_EQ(value, "1");
      Setting::endSnapshot();
      EXPECT_EQ(store->modParam("/vesk/t/p", {{"value", "1"}}), 0) << "the snapshot ended";
    }
  }
  EXPECT_EQ(Setting::commitBatch(), VeskSetting::kStoreFailed);
  EXPECT_EQ(Setting::lastError(), "no batch is open on this thread");
  EXPECT_EQ(Setting::expect(absent), VeskSetting::kStoreFailed);
  Setting::useBackend(previous);
}

// A batch stays with the backend it was begun on. Once another backend is installed, the thread's
// calls go to the new one, and the batch ends unapplied at the thread's next call: its writes
// reach neither store, and the replaced memory store takes writes again.
TEST(Setting, ABatchOfAReplacedBackendEndsUnapplied) {
  auto first = std::make_shared<VeskSetting::MemoryBackend>();
  auto second = std::make_shared<VeskSetting::MemoryBackend>();
  auto previous = Setting::useBackend(first);
  Setting* store = Setting::instance();
  ASSERT_EQ(Setting::beginBatch(), 0);
  ASSERT_EQ(store->modParam("/vesk/r/a", {{"value", "1"}}), 0);
  Setting::useBackend(second);
  ASSERT_EQ(store->modParam("/vesk/r/b", {{"value", "2"}}), 0);
  EXPECT_EQ(Setting::commitBatch(), VeskSetting::kStoreFailed);

  std::string value;
  EXPECT_EQ(second->getParamValue("/vesk/r/b", value), 0) << "written at once, outside a batch";
  EXPECT_EQ(second->getParamValue("/vesk/r/a", value), VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(first->getParamValue("/vesk/r/a", value), VeskSetting::kStoreNoSuchGroup);
  int written = -1;
  std::thread([&] { written = first->modParam("/vesk/r/c", {{"value", "3"}}).code(); }).join();
  EXPECT_EQ(written, 0) << "the replaced store's writers' turn was given back";
  Setting::useBackend(previous);
}

TEST(Setting, ABackendWithoutBatchesRefusesThemAndSaysSo) {
  // Only what every backend must answer: no batches, no history.
  struct Plain final : VeskSetting::SettingBackend {
    VeskSetting::Status getParamValue(const std::string&, std::string&) override { return {}; }
    VeskSetting::Status modParam(const std::string&,
                                 const std::map<std::string, std::string>&) override {
      return {};
    }
    VeskSetting::Status getGroupSubGroups(const std::string&, std::list<std::string>&) override {
      return {};
    }
    VeskSetting::Status getGroupParams(const std::string&, std::list<std::string>&,
                                       std::list<std::string>&) override {
      return {};
    }
  };
  auto previous = Setting::useBackend(std::make_shared<Plain>());
  EXPECT_EQ(Setting::beginBatch(), VeskSetting::kStoreFailed);
  EXPECT_EQ(Setting::lastError(), "this settings store does not support batches");
  EXPECT_EQ(Setting::commitBatch(), VeskSetting::kStoreFailed);
  Setting::abortBatch();
  Setting::useBackend(previous);
}

// A backend from outside the library answers a Status and nothing more; the store alone turns it
// into the caller's code and lastError(), under the one rule of which codes leave a text.
TEST(Setting, ABackendsStatusBecomesTheCodeAndTheTextOfLastError) {
  struct Case {
    int code;
    const char* reason;    // what the backend's status carries
    const char* expected;  // lastError() after the call; nullptr: as it was before
  };
  const Case cases[] = {
      {VeskSetting::kStoreOk, "", nullptr},
      {VeskSetting::kStoreBusy, "settings store \"x\": locked", "settings store \"x\": locked"},
      {VeskSetting::kStoreConflict, "the batch read a value that changed",
       "the batch read a value that changed"},
      {VeskSetting::kStoreBadPath, "a parameter path may hold at most 8192 bytes",
       "a parameter path may hold at most 8192 bytes"},
      {VeskSetting::kStoreBadPath, "", nullptr},
      {VeskSetting::kStoreNoSuchParam, "a text where none belongs", nullptr},
      {VeskSetting::kStoreNoSuchGroup, "", nullptr},
      // A failure whose backend gave no reason still leaves one, naming the code.
      {VeskSetting::kStoreIoError, "", "the settings store failed with code 2"},
  };
  auto backend = std::make_shared<vesk_test::ScriptedBackend>();
  vesk_test::ScopedBackend installed(backend);
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.code) + " \"" + test.reason + "\"");
    vesk_test::ScriptedBackend::Script earlier;
    earlier.code = VeskSetting::kStoreFailed;
    earlier.reason = "the text before";
    backend->script(earlier);
    ASSERT_EQ(Setting::instance()->modParam("/vesk/e/p", {{"value", "1"}}),
              VeskSetting::kStoreFailed);
    ASSERT_EQ(Setting::lastError(), "the text before");

    vesk_test::ScriptedBackend::Script script;
    script.code = test.code;
    script.reason = test.reason;
    backend->script(script);
    std::string value;
    EXPECT_EQ(Setting::instance()->getParamValue("/vesk/e/p", value), test.code);
    EXPECT_EQ(Setting::lastError(), test.expected != nullptr ? test.expected : "the text before");
  }
}

// A Status carries its code and, for a failure, its text; it allocates nothing for a code alone.
TEST(Status, CarriesACodeAndTheWordedTextOfAFailure) {
  const VeskSetting::Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.text(), "");
  const VeskSetting::Status missing(VeskSetting::kStoreNoSuchParam);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), VeskSetting::kStoreNoSuchParam);
  EXPECT_EQ(missing.text(), "");

  VeskSetting::Status failed =
      VeskSetting::Status::storeFailure(VeskSetting::kStoreIoError, "/tmp/s.db", "cannot read");
  EXPECT_EQ(failed.text(), "settings store \"/tmp/s.db\": cannot read");
  const VeskSetting::Status copy = failed;
  // A failure met while cleaning up after it is added to its text; its code stays the first one.
  failed.add("settings store \"/tmp/s.db\": cannot end a transaction");
  EXPECT_EQ(failed.code(), VeskSetting::kStoreIoError);
  EXPECT_EQ(failed.text(),
            "settings store \"/tmp/s.db\": cannot read; settings store \"/tmp/s.db\": cannot "
            "end a transaction");
  EXPECT_EQ(copy.text(), "settings store \"/tmp/s.db\": cannot read") << "a copy is its own";
  EXPECT_EQ(::testing::PrintToString(copy), "2 (settings store \"/tmp/s.db\": cannot read)");
}

TEST(Setting, LastErrorBelongsToTheCallingThread) {
  vesk_test::TempFolder folder;
  EXPECT_EQ(Setting::openFile(folder.path()), VeskSetting::kStoreCannotOpen);
  const std::string mine = Setting::lastError();
  EXPECT_NE(mine.find(folder.path()), std::string::npos);
  std::string theirs = "unset";
  std::thread([&] {
    theirs = Setting::lastError();
    Setting::openFile("");
  }).join();
  EXPECT_EQ(theirs, "");
  EXPECT_EQ(Setting::lastError(), mine);
}

// watch refuses what is not a group, and an empty callback, before the backend sees them; a
// backend without change notification says so.
TEST(Setting, WatchTakesAGroupAndACallbackAndForwardsToTheBackend) {
  std::unique_ptr<VeskSetting::Subscription> subscription;
  const VeskSetting::WatchCallback ignore = [](const VeskSetting::Change&) {};
  for (const char* path : {"/vesk/net/port", "/other/", "", "/vesk"}) {
    EXPECT_EQ(Setting::instance()->watch(path, ignore, subscription), VeskSetting::kStoreBadPath)
        << path;
  }
  EXPECT_EQ(Setting::instance()->watch("/vesk/", nullptr, subscription),
            VeskSetting::kStoreBadPath);
  EXPECT_FALSE(subscription);

  Setting::useBackend(nullptr);
  ASSERT_EQ(Setting::instance()->watch("/vesk/", ignore, subscription), VeskSetting::kStoreOk);
  EXPECT_TRUE(subscription);
}

}  // namespace
