// The verifier: after the last heal, reads what the store holds under each client's group and
// holds it to the journals and to the timeline of cuts. What it checks is what the store promises
// (Setting.h, docs/etcd.md "Faults"):
//   - every write and batch answered kStoreOk is there, whole;
//   - every one answered with a failure other than kStoreTimeout is not there at all (a timed-out
//     call may or may not have been applied: both are allowed, and counted);
//   - a batch is never there in part, and no reader saw one in part;
//   - the counter key holds the last acknowledged value, or that of a timed-out write made after
//     it, never an older one;
//   - no key is there that no call of a journal wrote;
//   - each failed write answered within its bound: two requests, each of which tries every
//     member for at most VESK_ETCD_TIMEOUT_MS, and a second of slack;
//   - while a client's host was cut off with a minority, none of its calls answered kStoreOk;
//   - while a cut lasted, a client that could reach the majority had its calls served, after
//     the time an election and one timed-out request take: at least one acknowledged, and none
//     failed for want of a member (kStoreTimeout, kStoreUnavailable).
// Timeline lines: "cut NAME START_MS END_MS ISOLATED SERVED", the last two comma lists of client
// names, or "-".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PartitionJournal.h"
#include "PartitionModes.h"
#include "Setting.h"

namespace partition {
namespace {

using VeskSetting::kStoreOk;
using VeskSetting::kStoreTimeout;
using VeskSetting::kStoreUnavailable;
using VeskSetting::Setting;

constexpr std::int64_t kSlackMs = 1000;
constexpr std::int64_t kElectionMs = 3000;  // members elect a leader within this after a cut
constexpr std::size_t kShownFaults = 30;

struct Cut {
  std::string name;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::set<std::string> isolated;
  std::set<std::string> served;
};

// What the store holds in one group: its parameters' values and its sub-groups.
struct Held {
  std::map<std::string, std::string> values;
  std::set<std::string> groups;
};

class Faults {
 public:
  void add(const std::string& text) {
    if (count_++ < kShownFaults) std::fprintf(stderr, "FAULT: %s\n", text.c_str());
  }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

std::set<std::string> namesOf(const std::string& list) {
  std::set<std::string> names;
  if (list == "-") return names;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) names.insert(name);
  return names;
}

bool readTimeline(const std::string& path, std::vector<Cut>& cuts) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word, isolated, served;
    Cut cut;
    fields >> word >> cut.name >> cut.startMs >> cut.endMs >> isolated >> served;
    if (fields.fail() || word != "cut") return false;
    cut.isolated = namesOf(isolated);
    cut.served = namesOf(served);
    cuts.push_back(std::move(cut));
  }
  return in.eof();
}

long numberVariable(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? fallback : std::atol(text);
}

std::size_t endpointCount(const std::string& location) {
  std::size_t count = 1;
  for (char c : location) count += c == ',' ? 1 : 0;
  return count;
}

// Runs a read again while the cluster, just healed, answers that it cannot serve it yet.
int patiently(const std::function<int()>& read) {
  int code = read();
  for (int round = 0; round < 20 && (code == kStoreTimeout || code == kStoreUnavailable); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    code = read();
  }
  return code;
}

// Reads group into held; a group that does not exist holds nothing.
bool readGroup(const std::string& group, Held& held) {
  std::list<std::string> names, values, groups;
  int code = patiently([&] {
    names.clear();
    values.clear();
    return Setting::instance()->getGroupParams(group, names, values);
  });
  if (code == VeskSetting::kStoreNoSuchGroup) return true;
  if (code == kStoreOk) {
    code = patiently([&] {
      groups.clear();
      return Setting::instance()->getGroupSubGroups(group, groups);
    });
  }
  if (code != kStoreOk) {
    std::fprintf(stderr, "verify: reading %s answered %d: %s\n", group.c_str(), code,
                 Setting::lastError().c_str());
    return false;
  }
  auto value = values.begin();
  for (const std::string& name : names) held.values[name] = *value++;
  held.groups.insert(groups.begin(), groups.end());
  return true;
}

std::string describe(const Record& record) {
  return record.client + " " + static_cast<char>(record.kind) + " " + record.path + " (code " +
         std::to_string(record.code) + ", " + std::to_string(record.endMs - record.startMs) +
         " ms)";
}

class Verifier {
 public:
  Verifier(std::int64_t boundMs, std::int64_t settleMs) : boundMs_(boundMs), settleMs_(settleMs) {}

  // Checks one client's records against what its group holds.
  bool checkClient(const std::string& client, const std::vector<Record>& records) {
    const std::string group = clientGroup(client);
    Held held;
    if (!readGroup(group, held)) return false;
    std::set<std::string> written;
    const Record* lastAcknowledged = nullptr;
    for (const Record& record : records) {
      switch (record.kind) {
        case Record::Kind::kWrite:
          written.insert(record.path.substr(group.size()));
          checkPresence(record, held.values, record.path.substr(group.size()));
          break;
        case Record::Kind::kCounter:
          if (record.code == kStoreOk) lastAcknowledged = &record;
          break;
        case Record::Kind::kBatch:
          written.insert(record.path);
          if (!checkBatch(record, held.groups.count(record.path) > 0)) return false;
          break;
        case Record::Kind::kTorn:
          faults_.add(record.client + " listed " + record.path + " with " +
                      std::to_string(record.seen) + " of its " + std::to_string(record.size) +
                      " parameters");
          break;
      }
      checkBound(record);
    }
    checkCounter(records, lastAcknowledged, held.values);
    summarise(client, records);
    for (const auto& [name, value] : held.values) {
      if (name != "counter" && written.count(name) == 0) {
        faults_.add(group + name + " is there, yet no call wrote it");
      }
    }
    for (const std::string& batch : held.groups) {
      if (written.count(batch) == 0) faults_.add(batch + " is there, yet no batch made it");
    }
    return true;
  }

  // Holds each client's records to the cuts that concern it.
  void checkCuts(const std::vector<Cut>& cuts,
                 const std::map<std::string, std::vector<Record>>& journals) {
    for (const Cut& cut : cuts) {
      for (const auto& [client, records] : journals) {
        if (cut.isolated.count(client) > 0) checkIsolated(cut, client, records);
        if (cut.served.count(client) > 0) checkServed(cut, client, records);
      }
    }
  }

  void report() const {
    std::printf(
        "verify: %zu acknowledged calls present, %zu failed calls absent, %zu timed out (%zu of "
        "them applied), %zu faults; the bound of a failed write %lld ms\n",
        acknowledged_, refused_, timedOut_, timedOutApplied_, faults_.count(),
        static_cast<long long>(boundMs_));
  }

  bool passed() const { return faults_.count() == 0; }

 private:
  // A line of what the client's calls answered, and how long the slowest failure took.
  static void summarise(const std::string& client, const std::vector<Record>& records) {
    std::map<int, std::size_t> codes;
    std::int64_t slowestFailure = 0;
    for (const Record& record : records) {
      if (record.kind == Record::Kind::kTorn) return;  // a reader's, told by the reader
      ++codes[record.code];
      if (record.code != kStoreOk) {
        slowestFailure = std::max(slowestFailure, record.endMs - record.startMs);
      }
    }
    std::string line;
    for (const auto& [code, count] : codes) {
      line += " " + std::to_string(count) + " x " + std::to_string(code) + ",";
    }
    std::printf("%s:%s slowest failure %lld ms\n", client.c_str(), line.c_str(),
                static_cast<long long>(slowestFailure));
  }

  // The rule for one call, given whether what it wrote is there.
  void judge(const Record& record, bool there) {
    if (record.code == kStoreOk) {
      if (there) {
        ++acknowledged_;
      } else {
        faults_.add("acknowledged, yet missing: " + describe(record));
      }
    } else if (record.code == kStoreTimeout) {
      ++timedOut_;
      if (there) ++timedOutApplied_;
    } else if (there) {
      faults_.add("answered a failure, yet applied: " + describe(record));
    } else {
      ++refused_;
    }
  }

  void checkPresence(const Record& record, const std::map<std::string, std::string>& values,
                     const std::string& name) {
    const auto found = values.find(name);
    if (found != values.end() && found->second != record.value) {
      faults_.add("holds \"" + found->second +
                  "\" instead of what was written: " + describe(record));
    }
    judge(record, found != values.end());
  }

  bool checkBatch(const Record& record, bool listed) {
    Held batch;
    if (listed && !readGroup(record.path, batch)) return false;
    std::size_t right = 0;
    for (const auto& [name, value] : batch.values) {
      if (value == expectedValue(record.path, name)) ++right;
    }
    if (listed && (batch.values.size() != record.size || right != record.size)) {
      faults_.add("in part: " + std::to_string(right) + " of " + std::to_string(record.size) +
                  " parameters right (" + std::to_string(batch.values.size()) + " there) after " +
                  describe(record));
    }
    judge(record, listed);
    return true;
  }

  void checkCounter(const std::vector<Record>& records, const Record* lastAcknowledged,
                    const std::map<std::string, std::string>& values) {
    const auto found = values.find("counter");
    if (found == values.end()) {
      if (lastAcknowledged != nullptr)
        faults_.add("counter missing after " + describe(*lastAcknowledged));
      return;
    }
    const long held = counterIndex(found->second);
    const long last = lastAcknowledged == nullptr ? -1 : counterIndex(lastAcknowledged->value);
    bool allowed = held == last;
    for (const Record& record : records) {
      if (record.kind == Record::Kind::kCounter && record.code == kStoreTimeout &&
          counterIndex(record.value) == held && held > last) {
        allowed = true;
      }
    }
    if (!allowed) {
      faults_.add("the counter of " + records.front().client + " holds " + found->second +
                  ", the last acknowledged was " + counterValue(last));
    }
  }

  void checkBound(const Record& record) {
    if (record.kind == Record::Kind::kWrite || record.kind == Record::Kind::kCounter) {
      if (record.code != kStoreOk && record.endMs - record.startMs > boundMs_) {
        faults_.add("failed after more than its bound of " + std::to_string(boundMs_) +
                    " ms: " + describe(record));
      }
    }
  }

  static bool inside(const Record& record, std::int64_t fromMs, const Cut& cut) {
    return record.kind != Record::Kind::kTorn && record.startMs >= fromMs &&
           record.endMs <= cut.endMs;
  }

  void checkIsolated(const Cut& cut, const std::string& client,
                     const std::vector<Record>& records) {
    std::size_t calls = 0;
    for (const Record& record : records) {
      if (!inside(record, cut.startMs, cut)) continue;
      ++calls;
      if (record.code == kStoreOk) {
        faults_.add("answered kStoreOk while its host was cut off (" + cut.name +
                    "): " + describe(record));
      }
    }
    if (calls == 0) faults_.add(client + " made no call while cut off (" + cut.name + ")");
  }

  void checkServed(const Cut& cut, const std::string& client, const std::vector<Record>& records) {
    std::size_t served = 0;
    for (const Record& record : records) {
      if (!inside(record, cut.startMs + settleMs_, cut)) continue;
      if (record.code == kStoreOk) ++served;
      if (record.code == kStoreTimeout || record.code == kStoreUnavailable) {
        faults_.add("not served though the majority was in reach (" + cut.name +
                    "): " + describe(record));
      }
    }
    if (served == 0) {
      faults_.add(client + " had no call acknowledged while the majority was in reach (" +
                  cut.name + ")");
    }
  }

  const std::int64_t boundMs_;
  const std::int64_t settleMs_;
  Faults faults_;
  std::size_t acknowledged_ = 0;
  std::size_t refused_ = 0;
  std::size_t timedOut_ = 0;
  std::size_t timedOutApplied_ = 0;
};

}  // namespace

int runVerifier(const std::string& location, const std::string& timeline,
                const std::vector<std::string>& journals) {
  const int code = Setting::open(location);
  std::vector<Cut> cuts;
  if (code != kStoreOk || !readTimeline(timeline, cuts)) {
    std::fprintf(stderr, "verify: cannot open %s (%d) or read the timeline %s\n", location.c_str(),
                 code, timeline.c_str());
    return 1;
  }
  const std::int64_t timeoutMs = numberVariable("VESK_ETCD_TIMEOUT_MS", 5000);
  Verifier verifier(2 * static_cast<std::int64_t>(endpointCount(location)) * timeoutMs + kSlackMs,
                    kElectionMs + timeoutMs);
  std::map<std::string, std::vector<Record>> byClient;
  for (const std::string& path : journals) {
    std::vector<Record> records;
    std::string error;
    if (!readJournal(path, records, error)) {
      std::fprintf(stderr, "verify: %s\n", error.c_str());
      return 1;
    }
    if (records.empty()) continue;  // a reader that never saw a batch in part
    const std::string client = records.front().client;
    if (!verifier.checkClient(client, records)) return 1;
    byClient.emplace(client, std::move(records));
  }
  verifier.checkCuts(cuts, byClient);
  verifier.report();
  return verifier.passed() ? 0 : 1;
}

}  // namespace partition
