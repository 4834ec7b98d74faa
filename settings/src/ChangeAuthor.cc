#include "ChangeAuthor.h"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <vector>

namespace VeskSetting {
namespace {

thread_local std::string actingForParty;
thread_local Position lastPosition = kNoPosition;

// Moved in a child after every fork, whose pid tells another author: a thread's kept author is
// good while the count it was made at stands.
std::atomic<std::uint64_t> forks{0};

// The calling thread's author as currentAuthorShared made it, and the fork count then.
struct KeptAuthor {
  std::shared_ptr<const Author> author;
  std::uint64_t forks = 0;
};
thread_local KeptAuthor keptAuthor;

std::string userName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return "";
  }
  return found->pw_name;
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The command name of this process, as the system shows it (what ps and top show).
std::string programName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// What the system says of this process, read once and again only after a fork (another pid).
struct ProcessFacts {
  std::mutex mutex;
  pid_t pid = 0;
  Author author;
};

ProcessFacts& facts() {
  static ProcessFacts* const shared = new ProcessFacts;  // serves static destructors too
  return *shared;
}

}  // namespace

Author currentAuthor() {
  ProcessFacts& process = facts();
  Author author;
  {
    std::lock_guard<std::mutex> lock(process.mutex);
    const pid_t pid = getpid();
    if (process.pid != pid) {
      const uid_t uid = getuid();
      process.author.uid = static_cast<std::int64_t>(uid);
      process.author.user = userName(uid);
      process.author.host = hostName();
      process.author.pid = static_cast<std::int64_t>(pid);
      process.author.program = programName();
      process.pid = pid;
    }
    author = process.author;
  }
  author.actingFor = actingForParty;
  return author;
}

const std::shared_ptr<const Author>& currentAuthorShared() {
  static const bool countingForks = [] {
    pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)countingForks;
  KeptAuthor& kept = keptAuthor;
  const std::uint64_t now = forks.load(std::memory_order_relaxed);
  if (!kept.author || kept.forks != now) {
    kept.author = std::make_shared<const Author>(currentAuthor());
    kept.forks = now;
  }
  return kept.author;
}

void setActingFor(const std::string& party) {
  actingForParty = party;
  keptAuthor.author.reset();
}

void noteCommitPosition(Position position) { lastPosition = position; }

Position committedPosition() { return lastPosition; }

}  // namespace VeskSetting
