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
#include <nlohmann/json.hpp>
#include <string>

#include "ErrorWords.h"
#include "GroupTree.h"
#include "JsonDocument.h"
#include "Setting.h"

namespace veskcfg {
namespace {

using json = nlohmann::ordered_json;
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
    json line = {{"event", eventName(change.kind)}, {"path", textJson(change.path)}};
    if (change.kind == Change::Kind::kSet) line["value"] = textJson(change.value);
    out << jsonText(line, false) << "\n";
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

// Waits until a signal, the outcome's wake or the timeout (seconds; 0 for none).
void await(int signals, int wake, double timeout) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout > 0;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::min(timeout, 1e9)));
  for (;;) {
    int wait = -1;
    if (bounded) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      wait = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      // Taken, so that it does not end the process once the signals are let through again.
      signalfd_siginfo taken;
      while (::read(signals, &taken, sizeof taken) < 0 && errno == EINTR) {
      }
    }
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;
  }
}

}  // namespace

HeldSignals::HeldSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
}

HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int watchGroup(const Invocation& invocation, const HeldSignals& held, const std::string& groupPath,
               Veskcommon::SystemConfiguratorImpl& configurator, std::ostream& out,
               std::ostream& err) {
  const Descriptor signals(::signalfd(-1, &held.signals(), SFD_CLOEXEC));
  const Descriptor wake(::eventfd(0, EFD_CLOEXEC));
  if (signals.get() < 0 || wake.get() < 0) {
    err << "veskcfg: cannot wait for signals: " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  Outcome outcome(wake.get());
  long seen = 0;  // on the callback's thread only
  const auto callback = [&](const Change& change) {
    if (outcome.done()) return;
    printChange(change, invocation.json, out);
    if (!out) {
      outcome.finish(kExitFailed);  // the reason is finishOutput's to tell
    } else if (change.failure != 0) {
      outcome.finish(kExitFailed, change.failure, change.value);
    } else if (invocation.count > 0 && ++seen >= invocation.count) {
      outcome.finish(kExitOk);
    }
  };
  std::unique_ptr<VeskSetting::Subscription> subscription;
  const int code = VeskSetting::Setting::instance()->watch(groupPath, callback, subscription);
  if (code != VeskSetting::kStoreOk) {
    err << errorLine(failureOf(configurator.transformRetCode(code), groupPath)) << "\n";
    return exitStatusOf(configurator.transformRetCode(code));
  }
  err << "watching " << groupPath << "\n";
  err.flush();
  await(signals.get(), wake.get(), invocation.timeout);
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
