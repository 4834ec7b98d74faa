// vesk_notify_bench: how soon a subscriber hears of a write, and what an idle subscriber costs.
//
// For each store: a subscription on /vesk/notify/, then samples writes of /vesk/notify/p, one at
// a time, each timed from the writer's acknowledgement (modParam returned) to the subscriber's
// callback, on CLOCK_MONOTONIC, which all processes of the machine share. The writer is another
// thread for the memory store and another process (this program again, started with --writer)
// for the SQLite and etcd stores, as their subscribers hear of other processes' writes. Then the
// subscription sits idle for a few seconds and the CPU time this process spends meanwhile is
// read, after a second's quiet. One line per store on standard output, which bench/compare relays:
//   notify STORE: X ms median, Y ms 90th percentile, Z ms max after the acknowledgement (W ms
//   median after the call began) over N writes of another process; idle subscriber: C ms CPU in
//   S s
// A callback that runs before the writer's call has returned (the memory store's dispatcher may)
// counts negative from the acknowledgement.
// Usage: vesk_notify_bench [--samples=N] [--idle=SECONDS] [--stores=memory,sqlite,etcd]
// (etcd only when VESK_BENCH_ETCD names a cluster).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MemoryBackend.h"
#include "Setting.h"
#include "SettingBackend.h"
#include "TempFolder.h"

extern char** environ;

namespace {

using VeskSetting::Change;

constexpr const char* kPath = "/vesk/notify/p";
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kSpacing = std::chrono::milliseconds(20);  // between one sample and the next

double nowMs() {
  timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double cpuMs() {
  timespec time;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// The arrival times of the values told, by value.
class Arrivals {
 public:
  explicit Arrivals(int samples) : at_(static_cast<std::size_t>(samples), -1) {}
  VeskSetting::WatchCallback callback() {
    return [this](const Change& change) {
      const double now = nowMs();
      if (change.kind != Change::Kind::kSet || change.path != kPath) return;
      const int sample = std::atoi(change.value.c_str());
      std::lock_guard<std::mutex> lock(mutex_);
      if (sample >= 0 && sample < static_cast<int>(at_.size())) at_[sample] = now;
      arrived_.notify_all();
    };
  }
  // The arrival of sample, or a negative number when it did not arrive in time.
  double await(int sample) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, kPatience, [&] { return at_[sample] >= 0; });
    return at_[sample];
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<double> at_;
};

// The writer of another process: reads one byte per sample on standard input, writes the sample
// and answers "SAMPLE BEGAN_MS ACKNOWLEDGED_MS" on standard output.
int writer(const std::string& location) {
  if (VeskSetting::Setting::open(location) != 0) {
    std::fprintf(stderr, "vesk_notify_bench --writer: %s\n",
                 VeskSetting::Setting::lastError().c_str());
    return 1;
  }
  char go;
  for (int sample = 0; std::fread(&go, 1, 1, stdin) == 1; ++sample) {
    const std::string value = std::to_string(sample);
    const double began = nowMs();
    const int code = VeskSetting::Setting::instance()->modParam(kPath, {{"value", value}});
    const double acknowledged = nowMs();
    std::printf("%d %.6f %.6f\n", code == 0 ? sample : -1, began, acknowledged);
    std::fflush(stdout);
  }
  return 0;
}

// When a write's call began and when it returned, in ms; negative when it failed.
struct Times {
  double began = -1;
  double acknowledged = -1;
};

// A writer process and the pipes to it.
class WriterProcess {
 public:
  WriterProcess(const char* self, const std::string& location) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string flag = "--writer=" + location;
    std::string program = self;
    char* argv[] = {program.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    go_ = fdopen(in[1], "w");
    answers_ = fdopen(out[0], "r");
  }
  ~WriterProcess() {
    if (go_ != nullptr) std::fclose(go_);
    if (answers_ != nullptr) std::fclose(answers_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  // Has the writer write the next sample; the times its call began and returned, negative on
  // failure.
  Times write(int sample) {
    Times times;
    if (go_ == nullptr || answers_ == nullptr) return times;
    if (std::fputc('g', go_) == EOF || std::fflush(go_) != 0) return times;
    int written = -1;
    if (std::fscanf(answers_, "%d %lf %lf", &written, &times.began, &times.acknowledged) != 3 ||
        written != sample) {
      times = Times();
    }
    return times;
  }

 private:
  pid_t pid_ = -1;
  FILE* go_ = nullptr;
  FILE* answers_ = nullptr;
};

struct Result {
  std::vector<double>
      latencies;  // ms from the acknowledgement, negative when the callback ran first
  std::vector<double> fromStart;  // ms from the start of the write's call
  double idleCpuMs = 0;
  std::string failure;
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Runs the samples with write(sample) as the writer, then the idle period.
template <typename Write>
Result measure(int samples, double idleSeconds, Write write) {
  Result result;
  Arrivals arrivals(samples);
  std::unique_ptr<VeskSetting::Subscription> subscription;
  if (VeskSetting::Setting::instance()->watch("/vesk/notify/", arrivals.callback(), subscription) !=
      0) {
    result.failure = "cannot subscribe: " + VeskSetting::Setting::lastError();
    return result;
  }
  for (int sample = 0; sample < samples; ++sample) {
    const Times times = write(sample);
    const double arrived = arrivals.await(sample);
    if (times.acknowledged < 0 || arrived < 0) {
      result.failure = "sample " + std::to_string(sample) + " was not written or not told";
      return result;
    }
    result.latencies.push_back(arrived - times.acknowledged);
    result.fromStart.push_back(arrived - times.began);
    std::this_thread::sleep_for(kSpacing);
  }
  // Past the rereads that follow a wake (SqliteWatch.h), so that only the idle time is measured.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = cpuMs();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  result.idleCpuMs = cpuMs() - before;
  return result;
}

void print(const std::string& store, const char* writerKind, const Result& result,
           double idleSeconds) {
  if (!result.failure.empty()) {
    std::printf("notify %s: failed: %s\n", store.c_str(), result.failure.c_str());
    return;
  }
  std::printf(
      "notify %s: %.3f ms median, %.3f ms 90th percentile, %.3f ms max after the acknowledgement "
      "(%.3f ms median after the call began) over %zu writes of %s; idle subscriber: %.2f ms CPU "
      "in %.1f s\n",
      store.c_str(), percentile(result.latencies, 0.5), percentile(result.latencies, 0.9),
      percentile(result.latencies, 1.0), percentile(result.fromStart, 0.5), result.latencies.size(),
      writerKind, result.idleCpuMs, idleSeconds);
}

bool chosen(const std::string& stores, const std::string& store) {
  return ("," + stores + ",").find("," + store + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 100;
  double idleSeconds = 5;
  std::string stores = "memory,sqlite,etcd";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--writer=", 0) == 0) return writer(arg.substr(9));
    if (arg.rfind("--samples=", 0) == 0) samples = std::max(1, std::atoi(arg.c_str() + 10));
    if (arg.rfind("--idle=", 0) == 0) idleSeconds = std::max(0.1, std::atof(arg.c_str() + 7));
    if (arg.rfind("--stores=", 0) == 0) stores = arg.substr(9);
  }
  if (chosen(stores, "memory")) {
    VeskSetting::Setting::useBackend(std::make_shared<VeskSetting::MemoryBackend>());
    const Result result = measure(samples, idleSeconds, [](int sample) {
      Times times;
      std::thread writer([&] {
        const std::string value = std::to_string(sample);
        const double began = nowMs();
        if (VeskSetting::Setting::instance()->modParam(kPath, {{"value", value}}) == 0) {
          times.acknowledged = nowMs();
          times.began = began;
        }
      });
      writer.join();
      return times;
    });
    print("memory", "another thread", result, idleSeconds);
  }
  std::vector<std::pair<std::string, std::string>> remote;  // store, location
  std::unique_ptr<vesk_test::TempFolder> folder;            // the SQLite store's, when it is chosen
  if (chosen(stores, "sqlite")) {
    folder = std::make_unique<vesk_test::TempFolder>("vesk-notify-bench");
    remote.emplace_back("sqlite", folder->file("notify.db"));
  }
  const char* etcd = std::getenv("VESK_BENCH_ETCD");
  if (chosen(stores, "etcd") && etcd != nullptr && *etcd != '\0') remote.emplace_back("etcd", etcd);
  for (const auto& [store, location] : remote) {
    if (VeskSetting::Setting::open(location) != 0) {
      std::printf("notify %s: failed: %s\n", store.c_str(),
                  VeskSetting::Setting::lastError().c_str());
      continue;
    }
    Result result;
    {
      WriterProcess writer(argv[0], location);
      result = measure(samples, idleSeconds, [&](int sample) { return writer.write(sample); });
    }
    VeskSetting::Setting::useBackend(nullptr);
    print(store, "another process", result, idleSeconds);
  }
  return 0;
}
