// Many threads calling all four operations at once, on one shared configurator and on one per
// thread, over the in-memory store and over a SQLite store in a temporary file.
//
// Every thread owns some parameters and is their only writer. A value names its parameter and
// counts that parameter's writes, so a value seen anywhere can be traced to one write of that
// parameter. While the threads run: a thread reads back exactly what it last wrote, a read of
// another thread's parameter gives a value written for it, and listings are well-formed (ascending
// names, each one known, each value one that was written for its name, nothing missing that
// existed before the call). After the run the store holds exactly the last value of every
// parameter and every group that was made.
//
// The amount of work is fixed (threads x operations), never timed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MemoryBackend.h"
#include "ScriptedBackend.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "SystemConfiguratorImpl.h"
#include "TempFolder.h"

namespace {

using Veskcommon::SystemConfiguratorImpl;
using Backend = std::shared_ptr<VeskSetting::SettingBackend>;
using Records = std::vector<std::pair<std::string, std::string>>;

constexpr int kThreads = 8;
constexpr int kOperations = 1000;  // per thread
constexpr int kOwnParams = 3;      // "p<j>" in the thread's own group
constexpr int kSharedParams = 2;   // "t<i>p<j>" in the shared group
constexpr char kShared[] = "threads/shared";

std::string ownGroup(int thread) { return "threads/own" + std::to_string(thread); }
std::string ownName(int j) { return "p" + std::to_string(j); }
std::string sharedName(int thread, int j) {
  return "t" + std::to_string(thread) + "p" + std::to_string(j);
}
// The sub-groups of the shared group that a thread makes: "t<i>g<k>", k counting from 0.
std::string madeGroup(int thread, long k) {
  return "t" + std::to_string(thread) + "g" + std::to_string(k);
}

// Whether name is madeGroup(i, k) for some thread i and some k.
bool isMadeGroup(const std::string& name) {
  int thread = -1;
  long k = -1;
  return std::sscanf(name.c_str(), "t%dg%ld", &thread, &k) == 2 && thread >= 0 &&
         thread < kThreads && k >= 0 && name == madeGroup(thread, k);
}

// The value of the seq-th write of the parameter name; the padding puts most of them on the heap.
std::string valueOf(const std::string& name, long seq) {
  return name + "#" + std::to_string(seq) + "." +
         std::string(static_cast<std::size_t>(seq * 7 % 90), 'x');
}

// Whether value is the value of some write of name.
bool writtenFor(const std::string& name, const std::string& value) {
  const std::string head = name + "#";
  if (value.compare(0, head.size(), head) != 0) return false;
  std::size_t end = 0;
  long seq = -1;
  try {
    seq = std::stol(value.substr(head.size()), &end);
  } catch (const std::exception&) {
    return false;
  }
  return seq >= 0 && value == valueOf(name, seq);
}

// A SQLite store in a file of a folder of its own; the folder goes with the store.
Backend sqliteStore() {
  struct Holder {
    vesk_test::TempFolder folder;  // declared first, so removed after the store has closed its file
    std::shared_ptr<VeskSetting::SqliteBackend> store;
  };
  auto holder = std::make_shared<Holder>();
  const VeskSetting::Status opened =
      VeskSetting::SqliteBackend::open(holder->folder.file("settings.db"), holder->store);
  if (!opened.ok()) {
    throw std::runtime_error("cannot open a SQLite store: " + opened.text());
  }
  return Backend(holder, holder->store.get());
}

std::vector<std::string> groupsOf(SystemConfiguratorImpl& configurator, const std::string& group,
                                  int& code) {
  Veskcommon::StringSeq_var names;
  code = configurator.getSysParamGroups(group.c_str(), names.out());
  std::vector<std::string> out;
  for (CORBA::ULong i = 0; i < names->length(); ++i) out.emplace_back(names[i].in());
  return out;
}

Records paramsOf(SystemConfiguratorImpl& configurator, const std::string& group, int& code) {
  Veskcommon::ParamList_var list;
  code = configurator.getAllSysParam(group.c_str(), list.out());
  Records out;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    out.emplace_back(list[i].name.in(), list[i].value.in());
  }
  return out;
}

std::string read(SystemConfiguratorImpl& configurator, const std::string& group,
                 const std::string& name, int& code) {
  CORBA::String_var value;
  code = configurator.getSysParam(group.c_str(), name.c_str(), value.out());
  return value.in();
}

// One thread's share of the run: what it owns, what it last wrote, and the first thing it found
// wrong, after which it stops.
class Worker {
 public:
  explicit Worker(int thread) : thread_(thread), random_(static_cast<unsigned>(thread) + 1) {}

  void run(SystemConfiguratorImpl& configurator) {
    for (int i = 0; i < kOperations && problem_.empty(); ++i) step(configurator);
  }

  // The parameters that the thread's writes imply, as group and name to value.
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> expected() const {
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> out;
    for (int j = 0; j < kOwnParams; ++j) {
      out.push_back({{ownGroup(thread_), ownName(j)}, valueOf(ownName(j), own_[j])});
    }
    for (int j = 0; j < kSharedParams; ++j) {
      out.push_back(
          {{kShared, sharedName(thread_, j)}, valueOf(sharedName(thread_, j), shared_[j])});
    }
    return out;
  }

  long made() const { return made_; }
  const std::string& problem() const { return problem_; }
  long calls(int kind) const { return calls_[kind]; }

 private:
  enum Kind { kWrite, kRead, kGroups, kParams };

  void step(SystemConfiguratorImpl& configurator) {
    const unsigned roll = random_() % 100;
    if (roll < 25) {
      writeOwn(configurator);
    } else if (roll < 30) {
      makeGroup(configurator);
    } else if (roll < 45) {
      readOwn(configurator);
    } else if (roll < 60) {
      readOther(configurator);
    } else if (roll < 75) {
      listSharedParams(configurator);
    } else if (roll < 90) {
      listSharedGroups(configurator);
    } else {
      listOwnParams(configurator);
    }
  }

  // Keeps the first problem, with the store's reason for the last failure of this thread.
  void fail(const std::string& what) {
    if (!problem_.empty()) return;
    problem_ = "thread " + std::to_string(thread_) + ": " + what;
    const std::string reason = VeskSetting::Setting::lastError();
    if (!reason.empty()) problem_ += " (store: " + reason + ")";
  }

  void write(SystemConfiguratorImpl& configurator, const std::string& group,
             const std::string& name, const std::string& value) {
    ++calls_[kWrite];
    const int code = configurator.modifySysParam(group.c_str(), name.c_str(), value.c_str());
    if (code != 0) fail("writing " + group + "/" + name + " gave " + std::to_string(code));
  }

  void writeOwn(SystemConfiguratorImpl& configurator) {
    const unsigned which = random_() % (kOwnParams + kSharedParams);
    if (which < kOwnParams) {
      write(configurator, ownGroup(thread_), ownName(which),
            valueOf(ownName(which), ++own_[which]));
    } else {
      const int j = static_cast<int>(which) - kOwnParams;
      write(configurator, kShared, sharedName(thread_, j),
            valueOf(sharedName(thread_, j), ++shared_[j]));
    }
  }

  void makeGroup(SystemConfiguratorImpl& configurator) {
    const long k = made_ + 1;
    write(configurator, std::string(kShared) + "/" + madeGroup(thread_, k), "made", "yes");
    made_ = k;
  }

  void readOwn(SystemConfiguratorImpl& configurator) {
    ++calls_[kRead];
    const int j = static_cast<int>(random_() % kOwnParams);
    int code = -1;
    const std::string value = read(configurator, ownGroup(thread_), ownName(j), code);
    if (code != 0 || value != valueOf(ownName(j), own_[j])) {
      fail("read back " + ownName(j) + ": code " + std::to_string(code) + ", \"" + value + "\"");
    }
  }

  void readOther(SystemConfiguratorImpl& configurator) {
    ++calls_[kRead];
    const int other = static_cast<int>(random_() % kThreads);
    const int j = static_cast<int>(random_() % kSharedParams);
    int code = -1;
    const std::string value = read(configurator, kShared, sharedName(other, j), code);
    if (code != 0 || !writtenFor(sharedName(other, j), value)) {
      fail("read " + sharedName(other, j) + ": code " + std::to_string(code) + ", \"" + value +
           "\"");
    }
  }

  void listSharedParams(SystemConfiguratorImpl& configurator) {
    ++calls_[kParams];
    int code = -1;
    const Records records = paramsOf(configurator, kShared, code);
    if (code != 0) return fail("listing the shared parameters gave " + std::to_string(code));
    if (records.size() != static_cast<std::size_t>(kThreads * kSharedParams)) {
      return fail("the shared group lists " + std::to_string(records.size()) + " parameters");
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& [name, value] = records[i];
      if (i > 0 && !(records[i - 1].first < name)) return fail("listing out of order at " + name);
      if (!writtenFor(name, value)) return fail("listed " + name + " = \"" + value + "\"");
    }
    for (int j = 0; j < kSharedParams; ++j) {
      const std::string name = sharedName(thread_, j);
      bool seen = false;
      for (const auto& record : records) {
        seen = seen || (record.first == name && record.second == valueOf(name, shared_[j]));
      }
      if (!seen) return fail("the listing lacks my last write of " + name);
    }
  }

  void listSharedGroups(SystemConfiguratorImpl& configurator) {
    ++calls_[kGroups];
    int code = -1;
    const std::vector<std::string> names = groupsOf(configurator, kShared, code);
    if (code != 0) return fail("listing the shared sub-groups gave " + std::to_string(code));
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0 && !(names[i - 1] < names[i]))
        return fail("sub-groups out of order at " + names[i]);
      seen.insert(names[i]);
    }
    for (int other = 0; other < kThreads; ++other) {
      if (seen.count(madeGroup(other, 0)) == 0)
        return fail("lost sub-group " + madeGroup(other, 0));
    }
    for (long k = 0; k <= made_; ++k) {
      if (seen.count(madeGroup(thread_, k)) == 0) {
        return fail("the listing lacks my sub-group " + madeGroup(thread_, k));
      }
    }
    for (const std::string& name : seen) {
      if (!isMadeGroup(name)) return fail("unknown sub-group " + name);
    }
  }

  void listOwnParams(SystemConfiguratorImpl& configurator) {
    ++calls_[kParams];
    int code = -1;
    const Records records = paramsOf(configurator, ownGroup(thread_), code);
    Records expected;
    for (int j = 0; j < kOwnParams; ++j)
      expected.emplace_back(ownName(j), valueOf(ownName(j), own_[j]));
    if (code != 0 || records != expected) return fail("my own group lists something else");
  }

  int thread_;
  std::minstd_rand random_;
  long own_[kOwnParams] = {};
  long shared_[kSharedParams] = {};
  long made_ = 0;
  long calls_[4] = {};
  std::string problem_;
};

enum class Instances { kShared, kPerThread };

struct RunCase {
  const char* name;
  Backend (*store)();
  Instances instances;
};

void PrintTo(const RunCase& runCase, std::ostream* out) { *out << runCase.name; }

Backend memoryStore() { return std::make_shared<VeskSetting::MemoryBackend>(); }

class ConcurrentOperations : public ::testing::TestWithParam<RunCase> {};

TEST_P(ConcurrentOperations, FinalStoreIsWhatTheWritesImplyAndEveryListingIsWellFormed) {
  vesk_test::ScopedBackend installed(GetParam().store());
  SystemConfiguratorImpl shared;

  // Every parameter and each thread's first sub-group exist before the threads start, so that a
  // listing that lacks one has lost it.
  for (int t = 0; t < kThreads; ++t) {
    for (int j = 0; j < kOwnParams; ++j) {
      ASSERT_EQ(shared.modifySysParam(ownGroup(t).c_str(), ownName(j).c_str(),
                                      valueOf(ownName(j), 0).c_str()),
                0);
    }
    for (int j = 0; j < kSharedParams; ++j) {
      ASSERT_EQ(shared.modifySysParam(kShared, sharedName(t, j).c_str(),
                                      valueOf(sharedName(t, j), 0).c_str()),
                0);
    }
    const std::string group = std::string(kShared) + "/" + madeGroup(t, 0);
    ASSERT_EQ(shared.modifySysParam(group.c_str(), "made", "yes"), 0);
  }

  std::vector<Worker> workers;
  for (int t = 0; t < kThreads; ++t) workers.emplace_back(t);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      if (GetParam().instances == Instances::kShared) {
        workers[t].run(shared);
      } else {
        SystemConfiguratorImpl own;
        workers[t].run(own);
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (const Worker& worker : workers) EXPECT_EQ(worker.problem(), "");

  SystemConfiguratorImpl after;
  Records sharedRecords;
  std::set<std::string> madeGroups;
  long calls[4] = {};
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& [place, value] : workers[t].expected()) {
      int code = -1;
      EXPECT_EQ(read(after, place.first, place.second, code), value)
          << place.first << "/" << place.second;
      EXPECT_EQ(code, 0);
      if (place.first == kShared) sharedRecords.emplace_back(place.second, value);
    }
    Records own;
    for (const auto& [place, value] : workers[t].expected()) {
      if (place.first == ownGroup(t)) own.emplace_back(place.second, value);
    }
    int code = -1;
    EXPECT_EQ(paramsOf(after, ownGroup(t), code), own);
    EXPECT_EQ(code, 0);
    for (long k = 0; k <= workers[t].made(); ++k) madeGroups.insert(madeGroup(t, k));
    for (int kind = 0; kind < 4; ++kind) calls[kind] += workers[t].calls(kind);
  }
  std::sort(sharedRecords.begin(), sharedRecords.end());
  int code = -1;
  EXPECT_EQ(paramsOf(after, kShared, code), sharedRecords);
  EXPECT_EQ(code, 0);
  const std::vector<std::string> groups = groupsOf(after, kShared, code);
  EXPECT_EQ(std::set<std::string>(groups.begin(), groups.end()), madeGroups);
  EXPECT_EQ(groups.size(), madeGroups.size());

  std::printf(
      "[  THREADS ] %-18s %d threads x %d operations: %ld writes, %ld reads, %ld group "
      "listings, %ld parameter listings\n",
      GetParam().name, kThreads, kOperations, calls[0], calls[1], calls[2], calls[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ConcurrentOperations,
    ::testing::Values(RunCase{"MemoryShared", memoryStore, Instances::kShared},
                      RunCase{"MemoryPerThread", memoryStore, Instances::kPerThread},
                      RunCase{"SqliteShared", sqliteStore, Instances::kShared},
                      RunCase{"SqlitePerThread", sqliteStore, Instances::kPerThread}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
