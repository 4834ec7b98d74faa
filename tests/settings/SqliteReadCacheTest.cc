// The SQLite store's reads from memory: what a store kept answers exactly what the file holds
// after every kind of change made by another store or process, a write acknowledged in one
// process is read by the next read of another, a writer killed mid-commit (or at any moment)
// leaves readers with the old or the new state, and the commit counter's file failing in each way
// it can leaves the store either refused or reading the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RawDatabase.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using VeskSetting::SqliteBackend;
using VeskSetting::SqliteOptions;
using Store = std::shared_ptr<SqliteBackend>;

Store openStore(const std::string& path, SqliteOptions options = SqliteOptions()) {
  Store store;
  EXPECT_EQ(SqliteBackend::open(path, store, options), 0);
  return store;
}

Store uncached(const std::string& path) {
  SqliteOptions options;
  options.readCacheBytes = 0;
  return openStore(path, options);
}

const std::vector<std::string> kProbedParams = {"/vesk/a/x", "/vesk/a/y", "/vesk/a/b/z",
                                                "/vesk/n/p", "/vesk/n/q/p"};
const std::vector<std::string> kProbedGroups = {"/vesk/", "/vesk/a/", "/vesk/a/b/", "/vesk/n/",
                                                "/vesk/n/q/"};

std::string joined(const std::list<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + ";";
  return all;
}

// Every answer of store for the probed paths, as text: each read's code and what it read.
std::string answersOf(SqliteBackend& store) {
  std::string answers;
  for (const std::string& path : kProbedParams) {
    std::string value;
    const int code = store.getParamValue(path, value).code();
    answers += path + " " + std::to_string(code) + " " + (code == 0 ? value : "") + "\n";
  }
  for (const std::string& group : kProbedGroups) {
    std::list<std::string> names, values, subGroups;
    const int paramsCode = store.getGroupParams(group, names, values).code();
    const int groupsCode = store.getGroupSubGroups(group, subGroups).code();
    answers += group + " " + std::to_string(paramsCode) + " " + joined(names) + " " +
               joined(values) + " " + std::to_string(groupsCode) + " " + joined(subGroups) + "\n";
  }
  return answers;
}

// One change made by a writer, as a step of a table.
struct Step {
  const char* what;
  std::function<VeskSetting::Status(SqliteBackend&)> apply;
};

int batchOfTwo(SqliteBackend& store) {
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  int code = store.beginBatch(batch).code();
  if (code == 0) code = batch->modParam("/vesk/a/y", {{"value", "4"}}).code();
  if (code == 0) code = batch->modParam("/vesk/a/b/z", {{"value", "5"}}).code();
  if (code != 0) return code;  // a batch destroyed uncommitted is discarded
  return batch->commit().code();
}

// Each kind of change, each touching answers that a reader may hold: values, reads that found no
// group or parameter, listings of the group and of groups above it.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = {
      {"a first write",
       [](SqliteBackend& s) {
         return s.modParam("/vesk/a/x", {{"value", "1"}});
       }},
      {"a write that makes two groups",
       [](SqliteBackend& s) {
         return s.modParam("/vesk/n/q/p", {{"value", "2"}});
       }},
      {"a new value with another attribute",
       [](SqliteBackend& s) {
         return s.modParam("/vesk/a/x", {{"value", "3"}, {"unit", "s"}});
       }},
      {"a removal of a parameter", [](SqliteBackend& s) { return s.delParam("/vesk/a/x"); }},
      {"a batch of two writes", batchOfTwo},
      {"a removal of a group with a group below it",
       [](SqliteBackend& s) { return s.delGroup("/vesk/a/"); }},
      {"a write into a removed group",
       [](SqliteBackend& s) {
         return s.modParam("/vesk/a/x", {{"value", "6"}});
       }},
      {"a write of a value with a NUL byte",
       [](SqliteBackend& s) {
         return s.modParam("/vesk/n/p", {{"value", std::string("7\0b", 3)}});
       }},
  };
  return all;
}

// A fresh folder for each test's files, and in it the file that writer_ and reader_ open: two
// stores of one file, as two processes would have, the reader keeping answers.
class SqliteReadCache : public ::testing::Test {
 protected:
  // Opens the writer's and the reader's store of path_ (the reader's opened first when
  // readerFirst), and fails the test unless both open.
  void openWriterAndReader(bool readerFirst = false) {
    if (readerFirst) reader_ = openStore(path_);
    writer_ = openStore(path_);
    if (!readerFirst) reader_ = openStore(path_);
    ASSERT_TRUE(writer_ && reader_);
  }

  vesk_test::TempFolder folder_;
  const std::string path_ = folder_.file("store.db");
  Store writer_;
  Store reader_;
};

// A reader that keeps answers (at several bounds, down to none) answers what a store that keeps
// none answers, after each change of another store on the same file; each read is made twice, so
// that the second is the kept one.
TEST_F(SqliteReadCache, KeptAnswersFollowEveryChangeOfAnotherWriter) {
  for (const std::size_t bound : {std::size_t{0}, std::size_t{700}, std::size_t{64} << 20}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    const std::string path = folder_.file("bound" + std::to_string(bound) + ".db");
    const Store writer = openStore(path);
    SqliteOptions options;
    options.readCacheBytes = bound;
    const Store reader = openStore(path, options);
    ASSERT_TRUE(writer && reader);
    ASSERT_EQ(answersOf(*reader), answersOf(*uncached(path)));
    for (const Step& step : steps()) {
      SCOPED_TRACE(step.what);
      ASSERT_EQ(step.apply(*writer), 0);
      const std::string expected = answersOf(*uncached(path));
      EXPECT_EQ(answersOf(*reader), expected);
      EXPECT_EQ(answersOf(*reader), expected);
    }
  }
}

// A reader's own writes are seen by its next read, and a change log that lost the rows since
// the reader last looked (more changes in one commit than the log keeps) drops all it kept.
TEST_F(SqliteReadCache, OwnWritesAndChangesPastTheLogsBoundAreSeen) {
  ASSERT_NO_FATAL_FAILURE(openWriterAndReader(true));
  ASSERT_EQ(reader_->modParam("/vesk/a/x", {{"value", "1"}}), 0);
  std::string value;
  ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  ASSERT_EQ(reader_->modParam("/vesk/a/x", {{"value", "2"}}), 0);
  ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  EXPECT_EQ(value, "2");

  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(writer_->beginBatch(batch), 0);
  for (int i = 0; i < 10100; ++i) {
    ASSERT_EQ(batch->modParam("/vesk/bulk/p" + std::to_string(i), {{"value", "v"}}), 0);
  }
  ASSERT_EQ(batch->modParam("/vesk/a/x", {{"value", "3"}}), 0);
  ASSERT_EQ(batch->commit(), 0);
  ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  EXPECT_EQ(value, "3");
}

// The reads of a batch and of a snapshot read their own transaction, never what the store kept:
// a batch sees its writes before the counter moves, a snapshot its state after it moved. The
// store's plain reads beside them, on the same thread, see the file as the other writers left it,
// and may be answered from memory.
TEST_F(SqliteReadCache, ReadsOfBatchesAndSnapshotsNeverComeFromWhatTheStoreKept) {
  ASSERT_NO_FATAL_FAILURE(openWriterAndReader());
  const auto value = [](auto& reader, const std::string& path) {
    std::string read;
    const int code = reader.getParamValue(path, read).code();
    return code == 0 ? read : "code " + std::to_string(code);
  };
  const auto names = [](auto& reader, const std::string& group) {
    std::list<std::string> read, values;
    const int code = reader.getGroupParams(group, read, values).code();
    return code == 0 ? joined(read) : "code " + std::to_string(code);
  };
  ASSERT_EQ(reader_->modParam("/vesk/a/x", {{"value", "1"}}), 0);
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_EQ(value(*reader_, "/vesk/a/x"), "1");
    ASSERT_EQ(names(*reader_, "/vesk/a/"), "x;");
  }

  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(reader_->beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/x", {{"value", "2"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/new", {{"value", "n"}}), 0);
  EXPECT_EQ(value(*batch, "/vesk/a/x"), "2");
  EXPECT_EQ(names(*batch, "/vesk/a/"), "new;x;");
  EXPECT_EQ(value(*reader_, "/vesk/a/x"), "1");
  EXPECT_EQ(names(*reader_, "/vesk/a/"), "x;");
  EXPECT_EQ(value(*reader_, "/vesk/a/new"),
            "code " + std::to_string(VeskSetting::kStoreNoSuchParam));
  ASSERT_EQ(batch->commit(), 0);
  EXPECT_EQ(value(*reader_, "/vesk/a/x"), "2");
  EXPECT_EQ(names(*reader_, "/vesk/a/"), "new;x;");

  std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
  ASSERT_EQ(reader_->beginSnapshot(snapshot), 0);
  ASSERT_EQ(writer_->modParam("/vesk/a/x", {{"value", "3"}}), 0);
  ASSERT_EQ(writer_->delParam("/vesk/a/new"), 0);
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(value(*reader_, "/vesk/a/x"), "3");
    EXPECT_EQ(names(*reader_, "/vesk/a/"), "x;");
  }
  EXPECT_EQ(value(*snapshot, "/vesk/a/x"), "2");
  EXPECT_EQ(names(*snapshot, "/vesk/a/"), "new;x;");
  snapshot.reset();

  // A batch destroyed uncommitted leaves nothing behind in what the store keeps either.
  ASSERT_EQ(reader_->beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/x", {{"value", "4"}}), 0);
  EXPECT_EQ(value(*batch, "/vesk/a/x"), "4");
  batch.reset();
  EXPECT_EQ(value(*reader_, "/vesk/a/x"), "3");
  EXPECT_EQ(value(*uncached(path_), "/vesk/a/x"), "3");
}

// Runs child in a forked process, which ends with _exit(child()).
pid_t runChild(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  return pid;
}

int exitStatusOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A writer process acknowledges each change on a pipe; the reader process's next read, made at
// once, sees it, although it had read (and kept) the state before it. Each round of the table
// writes new values, so that every read after an acknowledgement has something to miss.
TEST_F(SqliteReadCache, AWriteAcknowledgedInOneProcessIsReadByTheNextReadOfAnother) {
  constexpr int kRounds = 25;
  int go[2], ack[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ack), 0);
  const pid_t child = runChild([&] {
    close(go[1]);
    close(ack[0]);
    Store store;
    if (SqliteBackend::open(path_, store) != 0) return 3;
    char byte = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (const Step& step : steps()) {
        if (read(go[0], &byte, 1) != 1) return 4;
        if (step.apply(*store) != 0) return 5;
        if (store->modParam("/vesk/round", {{"value", std::to_string(round)}}) != 0) return 5;
        if (write(ack[1], &byte, 1) != 1) return 6;
      }
    }
    return 0;
  });
  ASSERT_GE(child, 0);
  close(go[0]);
  close(ack[1]);
  const Store reader = openStore(path_);
  ASSERT_TRUE(reader);
  for (int round = 0; round < kRounds; ++round) {
    for (const Step& step : steps()) {
      SCOPED_TRACE(std::string(step.what) + " in round " + std::to_string(round));
      answersOf(*reader);  // reads, and keeps, the state before the change
      char byte = 'g';
      ASSERT_EQ(write(go[1], &byte, 1), 1);
      ASSERT_EQ(read(ack[0], &byte, 1), 1) << "the writer ended early";
      std::string value;
      ASSERT_EQ(reader->getParamValue("/vesk/round", value), 0);
      ASSERT_EQ(value, std::to_string(round));
      const std::string after = answersOf(*reader);
      ASSERT_EQ(after, answersOf(*uncached(path_)));
    }
  }
  close(go[1]);
  close(ack[0]);
  EXPECT_EQ(exitStatusOf(child), 0);
}

// The counter file mapped as a test plays a writer with it.
class CounterFile {
 public:
  explicit CounterFile(const std::string& databasePath) {
    const int fd = open((databasePath + "-commits").c_str(), O_RDWR);
    if (fd < 0) return;
    void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED) mapping_ = static_cast<unsigned char*>(mapped);
  }
  ~CounterFile() {
    if (mapping_ != nullptr) munmap(mapping_, 4096);
  }
  bool mapped() const { return mapping_ != nullptr; }
  std::atomic<std::uint64_t>& started() { return word(64); }
  std::atomic<std::uint64_t>& finished() { return word(128); }
  std::atomic<std::uint64_t>& markGeneration() { return word(192); }

 private:
  std::atomic<std::uint64_t>& word(std::size_t offset) {
    return *reinterpret_cast<std::atomic<std::uint64_t>*>(mapping_ + offset);
  }
  unsigned char* mapping_ = nullptr;
};

// A writer killed after it took its ticket and before it finished it, here played by taking the
// ticket and then committing behind the store's back, leaves every reader reading the file: each
// reads the committed value although it kept the one before. The next commit of any writer
// finishes a later ticket and readers keep answers again, still reading what the file holds.
TEST_F(SqliteReadCache, AWriterKilledMidCommitLeavesReadersOnTheFile) {
  ASSERT_NO_FATAL_FAILURE(openWriterAndReader());
  ASSERT_EQ(writer_->modParam("/vesk/a/x", {{"value", "old"}}), 0);
  std::string value;
  ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  ASSERT_EQ(value, "old");

  CounterFile counter(path_);
  ASSERT_TRUE(counter.mapped());
  counter.started().fetch_add(1);
  {
    vesk_test::RawDatabase raw(path_);
    // The dead writer's commit, with its row of the change log, as every commit has.
    ASSERT_EQ(raw.exec("BEGIN; UPDATE setting_param SET value = CAST('committed' AS BLOB) "
                       "WHERE name = CAST('x' AS BLOB); "
                       "INSERT INTO setting_change(kind, path, value) "
                       "VALUES(0, CAST('/vesk/a/x' AS BLOB), CAST('committed' AS BLOB)); COMMIT"),
              0);
  }
  for (int read = 0; read < 3; ++read) {
    ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
    EXPECT_EQ(value, "committed");
  }
  ASSERT_NE(counter.started().load(), counter.finished().load());

  ASSERT_EQ(writer_->modParam("/vesk/a/y", {{"value", "next"}}), 0);
  EXPECT_EQ(counter.started().load(), counter.finished().load());
  for (int read = 0; read < 3; ++read) {
    ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
    EXPECT_EQ(value, "committed");
    ASSERT_EQ(reader_->getParamValue("/vesk/a/y", value), 0);
    EXPECT_EQ(value, "next");
  }
  ASSERT_EQ(writer_->modParam("/vesk/a/x", {{"value", "new"}}), 0);
  ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  EXPECT_EQ(value, "new");
}

// A writer process killed at random moments, with a reader process reading all along with what
// it kept: the reader never reads a count above the one being written or below one acknowledged,
// and after the kill it reads the last acknowledged count or the one after it, as a fresh store
// does.
TEST_F(SqliteReadCache, AReaderOfAWriterKilledAtAnyMomentReadsTheOldOrTheNewValue) {
  std::mt19937 random(std::random_device{}());
  ASSERT_TRUE(openStore(path_));
  const Store reader = openStore(path_);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string countPath = "/vesk/kill/r" + std::to_string(round) + "/count";
    int ack[2];
    ASSERT_EQ(pipe(ack), 0);
    ASSERT_EQ(fcntl(ack[0], F_SETFL, O_NONBLOCK), 0);
    const pid_t child = runChild([&] {
      close(ack[0]);
      Store store;
      if (SqliteBackend::open(path_, store) != 0) return 3;
      for (std::int32_t i = 0;; ++i) {
        if (store->modParam(countPath, {{"value", std::to_string(i)}}) != 0) return 4;
        if (write(ack[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) return 5;
      }
    });
    ASSERT_GE(child, 0);
    close(ack[1]);
    const auto killAt =
        std::chrono::steady_clock::now() +
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 200000)(random));
    std::int32_t acknowledged = -1;
    std::int32_t index = 0;
    auto readCount = [&](long& count) {
      std::string value;
      const int code = reader->getParamValue(countPath, value).code();
      if (code == VeskSetting::kStoreNoSuchParam || code == VeskSetting::kStoreNoSuchGroup) {
        count = -1;
        return true;
      }
      if (code != 0) return false;
      count = std::stol(value);
      return true;
    };
    while (std::chrono::steady_clock::now() < killAt) {
      while (read(ack[0], &index, sizeof index) == sizeof index) acknowledged = index;
      long count = 0;
      ASSERT_TRUE(readCount(count));
      ASSERT_GE(count, acknowledged);
    }
    kill(child, SIGKILL);
    EXPECT_EQ(exitStatusOf(child), 128 + SIGKILL);
    while (read(ack[0], &index, sizeof index) == sizeof index) acknowledged = index;
    close(ack[0]);
    long count = 0;
    ASSERT_TRUE(readCount(count));
    EXPECT_TRUE(count == acknowledged || count == acknowledged + 1)
        << count << " after " << acknowledged;
    std::string fresh;
    ASSERT_EQ(uncached(path_)->getParamValue(countPath, fresh),
              count < 0 ? VeskSetting::kStoreNoSuchGroup : VeskSetting::kStoreOk);
    if (count >= 0) {
      EXPECT_EQ(fresh, std::to_string(count));
    }
  }
}

// What the file beside the store can be, and what each store then does: a store opened for
// writing makes a missing or unfinished counter, and refuses a counter it cannot use; a
// read-only store reads the file on every call then, and answers what it holds.
TEST_F(SqliteReadCache, EachStateOfTheCounterFileIsMadeUsableOrRefusedOrReadAround) {
  struct Case {
    const char* what;
    std::function<void(const std::string& counterPath)> make;
    bool writerOpens;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string& file) { std::filesystem::remove(file); }, true},
      {"empty, as a writer killed while it made it leaves it",
       [](const std::string& file) { vesk_test::writeFile(file, ""); }, true},
      {"shorter than its layout",
       [](const std::string& file) { vesk_test::writeFile(file, std::string(100, '\0')); }, true},
      {"a file of something else",
       [](const std::string& file) { vesk_test::writeFile(file, std::string(4096, 'x')); }, false},
      {"a folder",
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& state = cases[i];
    SCOPED_TRACE(state.what);
    const std::string path = folder_.file("case" + std::to_string(i) + ".db");
    ASSERT_EQ(openStore(path)->modParam("/vesk/a/x", {{"value", "1"}}), 0);
    state.make(path + "-commits");

    SqliteOptions readOnly;
    readOnly.readOnly = true;
    const Store reader = openStore(path, readOnly);
    ASSERT_TRUE(reader);
    std::string value;
    ASSERT_EQ(reader->getParamValue("/vesk/a/x", value), 0);
    Store writer;
    const VeskSetting::Status opened = SqliteBackend::open(path, writer);
    if (state.writerOpens) {
      ASSERT_EQ(opened, 0) << opened;
      EXPECT_EQ(writer->modParam("/vesk/a/x", {{"value", "2"}}), 0);
      EXPECT_EQ(std::filesystem::file_size(path + "-commits"), 4096U);
      // A reader opened now keeps answers, and still reads each new write.
      const Store later = openStore(path);
      ASSERT_EQ(later->getParamValue("/vesk/a/x", value), 0);
      EXPECT_EQ(value, "2");
      EXPECT_EQ(writer->modParam("/vesk/a/x", {{"value", "3"}}), 0);
      ASSERT_EQ(later->getParamValue("/vesk/a/x", value), 0);
      EXPECT_EQ(value, "3");
    } else {
      EXPECT_EQ(opened, VeskSetting::kStoreCannotOpen);
      EXPECT_NE(opened.text().find("commit counter"), std::string::npos) << opened;
      EXPECT_FALSE(writer);
      ASSERT_EQ(
          vesk_test::RawDatabase(path).exec("UPDATE setting_param SET value = CAST('3' AS BLOB)"),
          0);
    }
    // The read-only store, which found no counter it could use, reads each change of the file.
    ASSERT_EQ(reader->getParamValue("/vesk/a/x", value), 0);
    EXPECT_EQ(value, "3");
  }
}

// A writer killed in the middle of a mutation of the file (its checkpoint wrote the file, its mark
// never came) leaves the mark's generation odd: readers then take no change of the file for a
// replacement, and the next commit, which finds the mutation killed, marks the file anew. A
// change of the file behind the store's back with no mutation in flight is found by every
// store: reads and writes answer kStoreCorrupt.
TEST_F(SqliteReadCache, AKilledMutationIsNoReplacementButAChangeBehindTheStoresBackIs) {
  writer_ = openStore(path_);
  reader_ = uncached(path_);
  ASSERT_TRUE(writer_ && reader_);
  ASSERT_EQ(writer_->modParam("/vesk/a/x", {{"value", "1"}}), 0);
  CounterFile counter(path_);
  ASSERT_TRUE(counter.mapped());
  const auto modified = std::filesystem::last_write_time(path_);

  counter.markGeneration().fetch_add(1);  // a mutation begun and never ended
  std::filesystem::last_write_time(path_, modified + std::chrono::seconds(1));
  std::string value;
  EXPECT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  EXPECT_EQ(writer_->modParam("/vesk/a/x", {{"value", "2"}}), 0);
  EXPECT_EQ(counter.markGeneration().load() % 2, 0U);
  EXPECT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  EXPECT_EQ(value, "2");

  std::filesystem::last_write_time(path_, modified + std::chrono::seconds(2));
  const VeskSetting::Status replaced = reader_->getParamValue("/vesk/a/x", value);
  EXPECT_EQ(replaced, VeskSetting::kStoreCorrupt);
  EXPECT_NE(replaced.text().find("replaced or overwritten"), std::string::npos) << replaced;
  EXPECT_EQ(writer_->modParam("/vesk/a/x", {{"value", "3"}}), VeskSetting::kStoreCorrupt);
  EXPECT_EQ(writer_->getParamValue("/vesk/a/x", value), VeskSetting::kStoreCorrupt);
}

// Compacting rewrites the file (VACUUM, and the checkpoint after it), which other stores on the
// file take for what it is, a change the library made: they read on, and see the writes after it.
TEST_F(SqliteReadCache, CompactingIsNoReplacementForTheOtherStoresOnTheFile) {
  ASSERT_NO_FATAL_FAILURE(openWriterAndReader());
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(writer_->beginBatch(batch), 0);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(batch->modParam("/vesk/c/p" + std::to_string(i), {{"value", std::string(200, 'v')}}),
              0);
  }
  ASSERT_EQ(batch->commit(), 0);
  batch.reset();
  ASSERT_EQ(writer_->delGroup("/vesk/c/"), 0);
  ASSERT_EQ(writer_->modParam("/vesk/a/x", {{"value", "1"}}), 0);
  std::string value;
  ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  SqliteBackend::CompactReport report;
  ASSERT_EQ(writer_->compact(report), 0);
  EXPECT_LT(report.bytesAfter, report.bytesBefore);
  EXPECT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  ASSERT_EQ(writer_->modParam("/vesk/a/x", {{"value", "2"}}), 0);
  ASSERT_EQ(reader_->getParamValue("/vesk/a/x", value), 0);
  EXPECT_EQ(value, "2");
  EXPECT_EQ(answersOf(*reader_), answersOf(*uncached(path_)));
}

}  // namespace
