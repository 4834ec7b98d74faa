#include "SqliteWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "CommitCounter.h"
#include "SqliteChangeLog.h"
#include "SqliteConnection.h"
#include "Status.h"
#include "WatchDispatcher.h"

namespace VeskSetting {
namespace sqlite {
namespace {

constexpr int kFailuresForGood = 5;
constexpr std::chrono::milliseconds kRetryPause{1000};
constexpr std::chrono::milliseconds kPollWithoutInotify{1000};
// With inotify, a read now and then all the same, for a folder whose writers it cannot see (a
// file shared over a network).
constexpr std::chrono::milliseconds kPollWithInotify{30000};
// After a wake: the pauses before the reads that catch a commit still being published.
constexpr std::chrono::milliseconds kSettlePauses[] = {
    std::chrono::milliseconds(1),  std::chrono::milliseconds(2),   std::chrono::milliseconds(4),
    std::chrono::milliseconds(8),  std::chrono::milliseconds(16),  std::chrono::milliseconds(32),
    std::chrono::milliseconds(64), std::chrono::milliseconds(128), std::chrono::milliseconds(256)};
constexpr int kSettleSteps = sizeof(kSettlePauses) / sizeof(kSettlePauses[0]);

// A file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// What the folder of the file is called, and the names in it that concern the file.
struct FileNames {
  std::string folder;
  std::string file;
  std::string log;
};

FileNames namesOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  FileNames names;
  names.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  names.file = slash == std::string::npos ? path : path.substr(slash + 1);
  names.log = names.file + "-wal";
  return names;
}

// An inotify instance on the file's folder; invalid where inotify is not to be had.
Descriptor watchFolder(const FileNames& names) {
  Descriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd.get() < 0) return fd;
  const std::uint32_t events = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE;
  if (::inotify_add_watch(fd.get(), names.folder.c_str(), events) < 0) fd.reset();
  return fd;
}

bool forGood(Status code) { return code == kStoreCorrupt || code == kStoreSchemaMismatch; }

class Watcher final : public watching::DispatchingSubscription {
 public:
  Watcher(std::shared_ptr<watching::Dispatcher> dispatcher, const std::string& path,
          std::chrono::milliseconds busyTimeout, std::unique_ptr<Connection> connection,
          sqlite3_int64 last, Descriptor inotify, Descriptor stop,
          std::unique_ptr<CommitCounter> counter)
      : DispatchingSubscription(std::move(dispatcher)),
        path_(path),
        counter_(std::move(counter)),
        names_(namesOf(path)),
        busyTimeout_(busyTimeout),
        connection_(std::move(connection)),
        last_(last),
        inotify_(std::move(inotify)),
        stop_(std::move(stop)) {}

  ~Watcher() override {
    const std::uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
  }

  void begin() { thread_ = std::thread(&Watcher::run, this); }

 private:
  void run();
  [[nodiscard]] Status readOnce(bool& found);
  // Sleeps for at most timeout (negative: without end) until the file changes. false when the
  // subscription ends; woken tells whether a change of the file was seen.
  bool sleep(std::chrono::milliseconds timeout, bool& woken);
  bool concernsFile(const char* buffer, ssize_t length) const;

  const std::string path_;
  // The store's commit counter, by which a file changed behind the store's back is found; null
  // where there is none to read.
  const std::unique_ptr<CommitCounter> counter_;
  const FileNames names_;
  const std::chrono::milliseconds busyTimeout_;
  std::unique_ptr<Connection> connection_;
  sqlite3_int64 last_;  // the newest row read
  Descriptor inotify_;
  Descriptor stop_;
  std::thread thread_;
};

bool Watcher::concernsFile(const char* buffer, ssize_t length) const {
  bool concerns = false;
  for (ssize_t at = 0; at < length;) {
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    if ((event.mask & IN_IGNORED) != 0) concerns = true;  // the folder went: read to find out
    if (event.len > 0) {
      const char* name = buffer + at + sizeof event;
      concerns = concerns || names_.file == name || names_.log == name;
    }
    at += static_cast<ssize_t>(sizeof event + event.len);
  }
  return concerns;
}

bool Watcher::sleep(std::chrono::milliseconds timeout, bool& woken) {
  woken = false;
  pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
  const nfds_t count = inotify_.get() >= 0 ? 2 : 1;
  const int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
  if (ready < 0) return true;  // interrupted: read again
  if ((fds[0].revents & POLLIN) != 0) return false;
  if (count == 2 && (fds[1].revents & POLLIN) != 0) {
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = ::read(inotify_.get(), buffer, sizeof buffer)) > 0) {
      woken = woken || concernsFile(buffer, length);
    }
  }
  return true;
}

Status Watcher::readOnce(bool& found) {
  found = false;
  Status code = kStoreOk;
  if (!connection_) code = Connection::openReadOnly(path_, busyTimeout_, connection_);
  if (code != kStoreOk) return code;
  LogRead read;
  code = readChanges(*connection_, last_, read);
  if (code == kStoreOk && counter_ != nullptr && !counter_->fileAsMarked(path_)) {
    code = Status::storeFailure(
        kStoreCorrupt, path_,
        "the file was replaced or overwritten while the store had it open; the "
        "changes read from it are not told");
  }
  const bool whole = connection_->fileUnchanged();
  if (code != kStoreOk || !whole || !connection_->reusable()) connection_.reset();
  if (code != kStoreOk) return code;
  if (!whole) {
    found = true;  // a writer rewrote the file under the read: read again soon
    return kStoreOk;
  }
  if (read.missed) {
    dispatcher().postResync();
  } else if (!read.changes.empty()) {
    dispatcher().post(read.changes);
  }
  found = read.missed || !read.changes.empty();
  last_ = read.newest;
  return kStoreOk;
}

void Watcher::run() {
  int failures = 0;
  int settle = kSettleSteps;  // the next settling pause; kSettleSteps when settled
  for (;;) {
    bool found = false;
    Status code;
    try {
      code = readOnce(found);
    } catch (const std::bad_alloc&) {
      dispatcher().postResync();  // what could not be read is read again after the resync
      code = kStoreOk;
    }
    std::chrono::milliseconds timeout =
        inotify_.get() >= 0 ? kPollWithInotify : kPollWithoutInotify;
    if (code != kStoreOk) {
      if (forGood(code) || ++failures >= kFailuresForGood) {
        dispatcher().postFailure(code.code(), code.text());
        return;
      }
      timeout = kRetryPause;
    } else {
      failures = 0;
      if (found) settle = 0;
      if (settle < kSettleSteps) timeout = kSettlePauses[settle++];
    }
    bool woken = false;
    if (!sleep(timeout, woken)) return;
    if (woken) settle = 0;
  }
}

}  // namespace

Status SqliteWatch::start(const std::string& path, std::chrono::milliseconds busyTimeout,
                          const std::string& groupPath, WatchCallback callback,
                          std::unique_ptr<Subscription>& out) {
  std::unique_ptr<Connection> connection;
  Status code = Connection::openReadOnly(path, busyTimeout, connection);
  std::unique_ptr<CommitCounter> counter;
  if (code == kStoreOk) code = CommitCounter::open(path, false, counter);
  sqlite3_int64 last = 0;
  if (code == kStoreOk) code = newestChange(*connection, last);
  if (code != kStoreOk) return code;
  if (!connection->reusable()) connection.reset();
  Descriptor stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) {
    return Status(kStoreFailed, std::string("cannot make the wake-up of a subscription: ") +
                                    std::strerror(errno));
  }
  std::shared_ptr<watching::Dispatcher> dispatcher;
  code = watching::Dispatcher::start(groupPath, std::move(callback), kWatchQueueBound, dispatcher);
  if (code != kStoreOk) return code;
  auto watcher =
      std::make_unique<Watcher>(dispatcher, path, busyTimeout, std::move(connection), last,
                                watchFolder(namesOf(path)), std::move(stop), std::move(counter));
  try {
    watcher->begin();
  } catch (const std::system_error& failure) {
    // The watcher's end stops the dispatcher.
    return Status(kStoreFailed,
                  std::string("cannot start the thread of a subscription: ") + failure.what());
  }
  out = std::move(watcher);
  return kStoreOk;
}

}  // namespace sqlite
}  // namespace VeskSetting
