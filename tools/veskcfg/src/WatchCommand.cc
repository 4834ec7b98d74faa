#include "WatchCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ErrorWords.h"
#include "GroupTree.h"
#include "JsonWriter.h"
#include "Setting.h"
#include "StoreChoice.h"

namespace veskcfg {
namespace {

using VeskSetting::Change;

// A file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

const char* eventName(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::kSet:
      return "set";
    case Change::Kind::kUnset:
      return "unset";
    case Change::Kind::kRemoved:
      return "rm";
    case Change::Kind::kResync:
      break;
  }
  return "resync";
}

void printChange(const Change& change, bool asJson, std::ostream& out) {
  if (asJson) {
    JsonWriter line(out, JsonWriter::Layout::kCompact);
    line.beginObject();
    line.key("event");
    line.text(eventName(change.kind));
    line.key("path");
    line.text(change.path);
    if (change.kind == Change::Kind::kSet) {
      line.key("value");
      line.text(change.value);
    }
    line.endObject();
    out << "\n";
  } else {
    out << eventName(change.kind) << " " << change.path;
    if (change.kind == Change::Kind::kSet) out << "=" << change.value;
    out << "\n";
  }
  out.flush();
}

// What the callback tells the waiting command: that it is done, and why.
class Outcome {
 public:
  explicit Outcome(int wake) : wake_(wake) {}

  bool done() const { return done_.load(); }
  // Ends the watch with status, or with the store's failure when storeCode is not 0.
  void finish(int status, int storeCode = 0, const std::string& reason = "") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_.load()) return;
      status_ = status;
      storeCode_ = storeCode;
      reason_ = reason;
      done_ = true;
    }
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  int status() const { return status_; }
  int storeCode() const { return storeCode_; }
  const std::string& reason() const { return reason_; }

 private:
  const int wake_;
  std::mutex mutex_;
  std::atomic<bool> done_{false};
  int status_ = kExitOk;
  int storeCode_ = 0;
  std::string reason_;
};

using Clock = std::chrono::steady_clock;

// The end of a watch of timeout seconds (0 for none) that starts now.
Clock::time_point deadlineOf(double timeout) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(std::min(timeout, 1e9)));
}

// Waits until a signal, the outcome's wake or the deadline (none when not bounded), or, when
// pollMs is not negative, at most that long. Whether a signal came or the deadline passed.
bool await(int signals, int wake, bool bounded, Clock::time_point deadline, int pollMs = -1) {
  for (;;) {
    int wait = pollMs;
    if (bounded) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return true;
      wait = static_cast<int>(std::min<long long>(left, 1 << 30));
      if (pollMs >= 0) wait = std::min(wait, pollMs);
    }
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      // Taken, so that it does not end the process once the signals are let through again.
      signalfd_siginfo taken;
      while (::read(signals, &taken, sizeof taken) < 0 && errno == EINTR) {
      }
      return true;
    }
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) return true;
    if (ready == 0 && pollMs >= 0) return bounded && Clock::now() >= deadline;
  }
}

// Waits until the store's file exists, a signal comes or the deadline passes: whether it exists.
bool awaitFile(const std::string& file, int signals, int wake, bool bounded,
               Clock::time_point deadline) {
  constexpr int kPollMs = 50;
  while (::access(file.c_str(), F_OK) != 0) {
    if (await(signals, wake, bounded, deadline, kPollMs)) return false;
  }
  return true;
}

}  // namespace

HeldSignals::HeldSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
}

HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int watchGroup(CommandContext& context, const HeldSignals& held, const std::string& groupPath) {
  const Invocation& invocation = context.invocation;
  std::ostream& out = context.out;
  std::ostream& err = context.err;
  const Descriptor signals(::signalfd(-1, &held.signals(), SFD_CLOEXEC));
  const Descriptor wake(::eventfd(0, EFD_CLOEXEC));
  if (signals.get() < 0 || wake.get() < 0) {
    err << "veskcfg: cannot wait for signals: " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  const bool bounded = invocation.timeout > 0;
  const Clock::time_point deadline = deadlineOf(invocation.timeout);
  const bool waitForFile = context.storeMissing;
  if (waitForFile) {
    const std::string file = chooseStore(invocation.store).location;
    err << "watching " << groupPath << " (the store " << file << " does not exist yet)\n";
    err.flush();
    if (!awaitFile(file, signals.get(), wake.get(), bounded, deadline)) return kExitOk;
    const int opened = context.openStore();
    if (opened != kExitOk) return opened;
  }
  Outcome outcome(wake.get());
  std::mutex printing;  // the store's thread, and this one for the resync of a new file
  long seen = 0;        // guarded by printing
  const auto callback = [&](const Change& change) {
    const std::lock_guard<std::mutex> lock(printing);
    if (outcome.done()) return;
    printChange(change, invocation.json, out);
    if (!out) {
      outcome.finish(kExitOk);  // finishOutput tells the output's failure, unless its reader left
    } else if (change.failure != 0) {
      outcome.finish(kExitFailed, change.failure, change.value);
    } else if (invocation.count > 0 && ++seen >= invocation.count) {
      outcome.finish(kExitOk);
    }
  };
  std::unique_ptr<VeskSetting::Subscription> subscription;
  const int code = VeskSetting::Setting::instance()->watch(groupPath, callback, subscription);
  Veskcommon::SystemConfiguratorImpl& configurator = context.configurator;
  if (code != VeskSetting::kStoreOk) {
    err << errorLine(failureOf(configurator.transformRetCode(code), groupPath)) << "\n";
    return exitStatusOf(configurator.transformRetCode(code));
  }
  if (waitForFile) {
    Change resync;
    resync.kind = Change::Kind::kResync;
    resync.path = groupPath;
    callback(resync);
  } else {
    err << "watching " << groupPath << "\n";
    err.flush();
  }
  await(signals.get(), wake.get(), bounded, deadline);
  subscription.reset();  // waits for a callback in progress
  if (outcome.storeCode() == 0) return outcome.status();
  Failure failure;
  failure.code = configurator.transformRetCode(outcome.storeCode());
  failure.subject = groupPath;
  failure.detail = outcome.reason();
  err << errorLine(failure) << "\n";
  return exitStatusOf(failure.code);
}

}  // namespace veskcfg
