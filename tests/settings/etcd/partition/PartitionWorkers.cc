#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <thread>

#include "PartitionJournal.h"
#include "PartitionModes.h"
#include "Setting.h"

namespace partition {
namespace {

using VeskSetting::Setting;

// Bounds on a worker, whatever the script does: rounds of calls, and time. The script's run
// takes some 40 seconds, a few thousand rounds at the most.
constexpr long kMostRounds = 20000;
constexpr std::int64_t kMostMs = 240 * 1000;
// Pauses between calls, so that the journals and the check afterwards stay small.
constexpr auto kWritePause = std::chrono::milliseconds(20);
constexpr auto kBatchPause = std::chrono::milliseconds(40);
constexpr auto kReadPause = std::chrono::milliseconds(10);

// Whether the worker should go on to another round.
class Budget {
 public:
  explicit Budget(const std::string& stopFile) : stopFile_(stopFile), startMs_(nowMs()) {}
  bool more() {
    struct stat status {};
    return ++rounds_ <= kMostRounds && nowMs() - startMs_ < kMostMs &&
           stat(stopFile_.c_str(), &status) != 0;
  }

 private:
  const std::string& stopFile_;
  const std::int64_t startMs_;
  long rounds_ = 0;
};

bool openStore(const Worker& worker, JournalWriter& journal) {
  const int code = Setting::open(worker.location);
  if (code != VeskSetting::kStoreOk) {
    std::fprintf(stderr, "%s: opening %s answered %d: %s\n", worker.client.c_str(),
                 worker.location.c_str(), code, Setting::lastError().c_str());
    return false;
  }
  if (!journal.open(worker.journal)) {
    std::fprintf(stderr, "%s: cannot create %s\n", worker.client.c_str(), worker.journal.c_str());
    return false;
  }
  return true;
}

// Sets the value of path and records the call.
bool writeValue(JournalWriter& journal, const Worker& worker, Record::Kind kind,
                const std::string& path, const std::string& value) {
  Record record;
  record.kind = kind;
  record.client = worker.client;
  record.path = path;
  record.value = value;
  record.startMs = nowMs();
  record.code = Setting::instance()->modParam(path, {{"value", value}});
  record.endMs = nowMs();
  return journal.append(record);
}

// Makes a batch of size parameters in group: the first failing call's code, or the commit's.
int commitBatchOf(const std::string& group, std::size_t size) {
  int code = Setting::beginBatch();
  for (std::size_t index = 0; code == VeskSetting::kStoreOk && index < size; ++index) {
    const std::string name = "k" + std::to_string(index);
    code = Setting::instance()->modParam(group + name, {{"value", expectedValue(group, name)}});
  }
  if (code != VeskSetting::kStoreOk) {
    Setting::abortBatch();
    return code;
  }
  return Setting::commitBatch();
}

// The number of a batch group "<client group>b<number>-<size>/", and its size; false for a group
// of another form.
bool parseBatchGroup(const std::string& group, std::size_t prefix, long& number,
                     std::size_t& size) {
  char* end = nullptr;
  if (group.compare(prefix, 1, "b") != 0) return false;
  number = std::strtol(group.c_str() + prefix + 1, &end, 10);
  if (*end != '-') return false;
  size = std::strtoul(end + 1, &end, 10);
  return *end == '/' && end[1] == '\0';
}

// Lists group, which a batch of size parameters made: whether it shows the batch whole (true as
// well when the listing failed, which shows nothing), with the number of parameters it shows.
bool showsWhole(const std::string& group, std::size_t size, std::size_t& seen) {
  std::list<std::string> names, values;
  seen = size;
  if (Setting::instance()->getGroupParams(group, names, values) != VeskSetting::kStoreOk) {
    return true;
  }
  seen = names.size();
  std::size_t right = 0;
  auto value = values.begin();
  for (const std::string& name : names) {
    if (*value++ == expectedValue(group, name)) ++right;
  }
  return seen == size && right == size;
}

}  // namespace

std::string clientGroup(const std::string& client) { return "/vesk/part/" + client + "/"; }

std::string expectedValue(const std::string& group, const std::string& name) {
  return group + name + "=written";
}

int runWriter(const Worker& worker) {
  JournalWriter journal;
  if (!openStore(worker, journal)) return 1;
  const std::string group = clientGroup(worker.client);
  Budget budget(worker.stopFile);
  for (long index = 0; budget.more(); ++index) {
    const std::string name = "k" + std::to_string(index);
    if (!writeValue(journal, worker, Record::Kind::kWrite, group + name,
                    expectedValue(group, name)) ||
        !writeValue(journal, worker, Record::Kind::kCounter, group + "counter",
                    counterValue(index))) {
      std::fprintf(stderr, "%s: cannot write its journal\n", worker.client.c_str());
      return 1;
    }
    std::this_thread::sleep_for(kWritePause);
  }
  return 0;
}

int runBatcher(const Worker& worker, std::size_t small, std::size_t large) {
  JournalWriter journal;
  if (!openStore(worker, journal)) return 1;
  Budget budget(worker.stopFile);
  for (long index = 0; budget.more(); ++index) {
    Record record;
    record.kind = Record::Kind::kBatch;
    record.client = worker.client;
    record.size = index % 2 == 0 ? small : large;
    record.path = clientGroup(worker.client) + "b" + std::to_string(index) + "-" +
                  std::to_string(record.size) + "/";
    record.startMs = nowMs();
    record.code = commitBatchOf(record.path, record.size);
    record.endMs = nowMs();
    if (!journal.append(record)) {
      std::fprintf(stderr, "%s: cannot write its journal\n", worker.client.c_str());
      return 1;
    }
    std::this_thread::sleep_for(kBatchPause);
  }
  return 0;
}

int runReader(const Worker& worker, const std::vector<std::string>& batchers) {
  constexpr std::size_t kNewest = 3;  // the batch groups of a batcher each round lists
  JournalWriter journal;
  if (!openStore(worker, journal)) return 1;
  Budget budget(worker.stopFile);
  std::size_t listings = 0, inPart = 0;
  while (budget.more()) {
    for (const std::string& batcher : batchers) {
      const std::string parent = clientGroup(batcher);
      std::list<std::string> groups;
      if (Setting::instance()->getGroupSubGroups(parent, groups) != VeskSetting::kStoreOk) continue;
      std::map<long, std::pair<std::string, std::size_t>> newest;
      for (const std::string& group : groups) {
        long number = 0;
        std::size_t size = 0;
        if (parseBatchGroup(group, parent.size(), number, size)) newest[-number] = {group, size};
      }
      std::size_t listed = 0;
      for (auto it = newest.begin(); it != newest.end() && listed < kNewest; ++it, ++listed) {
        Record record;
        record.kind = Record::Kind::kTorn;
        record.client = worker.client;
        record.path = it->second.first;
        record.size = it->second.second;
        record.startMs = nowMs();
        const bool whole = showsWhole(record.path, record.size, record.seen);
        record.endMs = nowMs();
        ++listings;
        if (!whole) ++inPart;
        if (!whole && !journal.append(record)) return 1;
      }
    }
    std::this_thread::sleep_for(kReadPause);
  }
  std::printf("%s: %zu listings of batch groups, %zu of them in part\n", worker.client.c_str(),
              listings, inPart);
  // A reader that never listed a batch checked nothing.
  return listings > 0 ? 0 : 1;
}

}  // namespace partition
