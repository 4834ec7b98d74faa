// The in-memory store's snapshots and removals under threads. A thread that holds a snapshot sees
// one state while other threads write and read; their writes wait until the snapshot ends and are
// all kept then. A removal of whole subtrees runs beside listings and reads, which see each
// subtree whole or not at all. The amount of work is fixed, never timed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemoryBackend.h"
#include "Setting.h"

namespace {

using VeskSetting::MemoryBackend;
using Contents = std::map<std::string, std::string>;

constexpr int kGroups = 8;
constexpr int kParams = 40;

std::string group(const std::string& top, int g) { return top + "g" + std::to_string(g) + "/"; }
std::string param(int p) { return "p" + std::to_string(p); }

// Every parameter below groupPath, by path, read through the listings of store (the store itself
// or a snapshot of it).
template <typename Store>
Contents contentsOf(Store& store, const std::string& groupPath) {
  Contents contents;
  std::list<std::string> names, values, subGroups;
  if (store.getGroupParams(groupPath, names, values) != 0) return {{groupPath, "(no listing)"}};
  auto value = values.begin();
  for (const std::string& name : names) contents[groupPath + name] = *value++;
  if (store.getGroupSubGroups(groupPath, subGroups) != 0) return {{groupPath, "(no listing)"}};
  for (const std::string& subGroup : subGroups) contents.merge(contentsOf(store, subGroup));
  return contents;
}

// Waits until count reaches target.
void awaitCount(const std::atomic<int>& count, int target) {
  while (count.load() < target) std::this_thread::yield();
}

TEST(MemoryStoreThreads, AHeldSnapshotSeesOneStateWhileOthersWriteAndRead) {
  constexpr int kWriters = 3;
  constexpr int kReaders = 3;
  constexpr int kWrites = 50;  // per writer
  constexpr int kReads = 200;  // listings per reader
  constexpr int kLooks = 20;   // walks of the whole store inside the snapshot
  MemoryBackend store;
  for (int g = 0; g < kGroups; ++g) {
    for (int p = 0; p < kParams; ++p)
      ASSERT_EQ(store.modParam(group("/vesk/s/", g) + param(p), {{"value", "0"}}), 0);
  }
  std::atomic<int> open{0};     // 1 once the snapshot is held
  std::atomic<int> started{0};  // the writers and readers about to make their first call
  std::atomic<int> writesDone{0};
  std::atomic<int> faults{0};

  std::thread holder([&] {
    std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
    if (store.beginSnapshot(snapshot) != 0) {
      ++faults;
      open = 1;
      return;
    }
    const Contents pinned = contentsOf(*snapshot, "/vesk/");
    open = 1;
    awaitCount(started, kWriters + kReaders);
    for (int look = 0; look < kLooks; ++look) {
      if (contentsOf(*snapshot, "/vesk/") != pinned) ++faults;
      if (writesDone.load() != 0) ++faults;
      std::this_thread::yield();
    }
    snapshot.reset();
  });

  std::vector<std::thread> others;
  for (int w = 0; w < kWriters; ++w) {
    others.emplace_back([&, w] {
      awaitCount(open, 1);
      ++started;
      for (int i = 1; i <= kWrites; ++i) {
        // Writer w owns parameter p<w> of every group, and group w<w>/ of its own.
        const std::string value = std::to_string(i);
        if (store.modParam(group("/vesk/s/", i % kGroups) + param(w), {{"value", value}}) != 0)
          ++faults;
        if (store.modParam("/vesk/s/w" + std::to_string(w) + "/n" + value, {{"value", value}}) != 0)
          ++faults;
        ++writesDone;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    others.emplace_back([&, r] {
      awaitCount(open, 1);
      ++started;
      for (int i = 0; i < kReads; ++i) {
        std::list<std::string> names, values;
        const bool whole =
            store.getGroupParams(group("/vesk/s/", (r + i) % kGroups), names, values) == 0 &&
            names.size() == static_cast<std::size_t>(kParams) &&
            std::is_sorted(names.begin(), names.end());
        if (!whole) ++faults;
      }
    });
  }
  holder.join();
  for (auto& thread : others) thread.join();
  EXPECT_EQ(faults.load(), 0);

  Contents expected;
  for (int g = 0; g < kGroups; ++g) {
    for (int p = 0; p < kParams; ++p) expected[group("/vesk/s/", g) + param(p)] = "0";
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 1; i <= kWrites; ++i) {
      expected[group("/vesk/s/", i % kGroups) + param(w)] = std::to_string(i);
      expected["/vesk/s/w" + std::to_string(w) + "/n" + std::to_string(i)] = std::to_string(i);
    }
  }
  EXPECT_EQ(contentsOf(store, "/vesk/"), expected);
}

TEST(MemoryStoreThreads, RemovalsOfWholeSubtreesRunBesideListingsAndReads) {
  constexpr int kListers = 3;
  MemoryBackend store;
  for (int g = 0; g < kGroups; ++g) {
    for (int p = 0; p < kParams; ++p) {
      ASSERT_EQ(store.modParam(group("/vesk/r/", g) + param(p), {{"value", "top"}}), 0);
      ASSERT_EQ(
          store.modParam(group("/vesk/r/", g) + "sub/deeper/" + param(p), {{"value", "deep"}}), 0);
    }
  }
  ASSERT_EQ(store.modParam("/vesk/r/kept", {{"value", "k"}}), 0);
  std::atomic<bool> done{false};
  std::atomic<int> listing{0};
  std::atomic<int> faults{0};

  // A lister that finds a group or one below it gone finds both gone from then on (it lists the
  // group first), and any group it finds is whole.
  const auto whole = [&](const std::string& path, const char* value, bool& gone) {
    std::list<std::string> names, values;
    const int code = store.getGroupParams(path, names, values).code();
    if (code == VeskSetting::kStoreNoSuchGroup) {
      gone = true;
      return true;
    }
    return !gone && code == 0 && names.size() == static_cast<std::size_t>(kParams) &&
           std::all_of(values.begin(), values.end(),
                       [value](const std::string& v) { return v == value; });
  };
  std::vector<std::thread> listers;
  for (int l = 0; l < kListers; ++l) {
    listers.emplace_back([&] {
      bool gone[kGroups] = {};
      ++listing;
      while (!done.load()) {
        for (int g = 0; g < kGroups; ++g) {
          if (!whole(group("/vesk/r/", g), "top", gone[g])) ++faults;
          if (!whole(group("/vesk/r/", g) + "sub/deeper/", "deep", gone[g])) ++faults;
          std::string value;
          const int code =
              store.getParamValue(group("/vesk/r/", g) + "sub/deeper/p0", value).code();
          if (code == 0 ? value != "deep" : code != VeskSetting::kStoreNoSuchGroup) ++faults;
        }
        std::list<std::string> subGroups;
        if (store.getGroupSubGroups("/vesk/r/", subGroups) != 0 ||
            !std::is_sorted(subGroups.begin(), subGroups.end())) {
          ++faults;
        }
      }
    });
  }
  awaitCount(listing, kListers);
  for (int g = 0; g < kGroups; ++g) {
    EXPECT_EQ(store.delGroup(group("/vesk/r/", g)), 0);
  }
  done = true;
  for (auto& thread : listers) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(contentsOf(store, "/vesk/"), (Contents{{"/vesk/r/kept", "k"}}));
}

}  // namespace
