#include "CommitCounter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "SettingTypes.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// "VESKCOMM" in the file's first word; 0 while a creating process has not initialised it yet.
constexpr std::uint64_t kMagic = 0x4d4d4f434b534556ULL;
constexpr std::uint64_t kLayoutVersion = 1;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters are shared between processes, so their atomics must be lock-free");
static_assert(offsetof(CommitCounter::Layout, started) == 64, "started is at offset 64");
static_assert(offsetof(CommitCounter::Layout, finished) == 128, "finished is at offset 128");
static_assert(offsetof(CommitCounter::Layout, markGeneration) == 192, "the mark is at offset 192");
static_assert(sizeof(CommitCounter::Layout) <= CommitCounter::kFileSize, "the layout fits");

constexpr off_t kMutationByte = 0;
constexpr off_t kPresenceByte = 1;

// Sets (type F_RDLCK or F_WRLCK) or clears (F_UNLCK) the lock of one byte of the open file fd,
// waiting for it when wait is set; these locks belong to the open file, not to the process, so
// that two stores of one process on one file hold theirs apart. Whether it was done.
bool lockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// How the database file at path looks: device, inode, size, modification time; all zero when it
// cannot be looked at (removed, for one).
struct FileLook {
  std::uint64_t device = 0, inode = 0, size = 0, modified = 0;
};

FileLook lookAt(const std::string& path) {
  struct stat status {};
  FileLook look;
  if (::stat(path.c_str(), &status) != 0) return look;
  look.device = static_cast<std::uint64_t>(status.st_dev);
  look.inode = static_cast<std::uint64_t>(status.st_ino);
  look.size = static_cast<std::uint64_t>(status.st_size);
  look.modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000ULL +
                  static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
  return look;
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Status cannotOpen(const std::string& path, const char* what, int error) {
  return Status::storeFailure(
      kStoreCannotOpen, path,
      std::string(what) + (error != 0 ? ": " + std::string(std::strerror(error)) : std::string()));
}

// The permissions of a new counter: those of the database, whose writers must all move it.
mode_t modeFor(const std::string& databasePath) {
  struct stat database {};
  if (::stat(databasePath.c_str(), &database) == 0) return database.st_mode & 0666;
  return 0644;
}

}  // namespace

std::string CommitCounter::pathFor(const std::string& databasePath) {
  return databasePath + "-commits";
}

Status CommitCounter::open(const std::string& databasePath, bool forWriting,
                           std::unique_ptr<CommitCounter>& out) {
  const std::string path = pathFor(databasePath);
  const mode_t mode = modeFor(databasePath);
  FileDescriptor file(forWriting ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)
                                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const bool writable = forWriting;
  if (file.get() < 0) {
    if (!forWriting) return kStoreOk;  // no counter yet: every read reads the file
    return cannotOpen(path, "cannot open the store's commit counter", errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return forWriting ? cannotOpen(path, "cannot read the commit counter's size", errno) : kStoreOk;
  }
  if (!S_ISREG(status.st_mode)) {
    return forWriting ? cannotOpen(path, "the commit counter is not a regular file", 0) : kStoreOk;
  }
  if (static_cast<std::size_t>(status.st_size) < kFileSize) {
    if (!forWriting) return kStoreOk;
    // Never shrinks: every process that grows it grows it to the same size, zero-filled.
    if (::ftruncate(file.get(), static_cast<off_t>(kFileSize)) != 0) {
      return cannotOpen(path, "cannot size the commit counter", errno);
    }
  }
  void* mapping = ::mmap(nullptr, kFileSize, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                         MAP_SHARED, file.get(), 0);
  if (mapping == MAP_FAILED) {
    return forWriting ? cannotOpen(path, "cannot map the commit counter", errno) : kStoreOk;
  }
  std::unique_ptr<CommitCounter> counter(new CommitCounter(mapping, file.release(), writable));
  Layout& layout = *counter->layout_;
  if (forWriting) {
    // A new file is all zeros: whichever of the processes that find it so comes first writes
    // the layout's version and then the magic, and the others' exchanges then change nothing.
    const std::uint64_t magic = layout.magic.load(std::memory_order_acquire);
    if (magic == 0 || magic == kMagic) {
      std::uint64_t none = 0;
      layout.version.compare_exchange_strong(none, kLayoutVersion);
      none = 0;
      layout.magic.compare_exchange_strong(none, kMagic);
    }
  }
  if (layout.magic.load(std::memory_order_acquire) != kMagic ||
      layout.version.load(std::memory_order_acquire) != kLayoutVersion) {
    return forWriting ? cannotOpen(path, "the file beside the store is not its commit counter", 0)
                      : kStoreOk;
  }
  if (!counter->announce(databasePath)) {
    return forWriting ? cannotOpen(path, "cannot lock the commit counter", errno) : kStoreOk;
  }
  out = std::move(counter);
  return kStoreOk;
}

CommitCounter::CommitCounter(void* mapping, int fd, bool writable)
    : layout_(static_cast<Layout*>(mapping)), fd_(fd), writable_(writable) {}

CommitCounter::~CommitCounter() {
  ::munmap(layout_, kFileSize);
  ::close(fd_);  // releases this open file's locks
}

namespace {

// Whether the log beside the database at databasePath holds nothing: missing or empty, as the last
// connection's close leaves it.
bool logEmpty(const std::string& databasePath) {
  struct stat status {};
  const std::string log = databasePath + "-wal";
  return ::stat(log.c_str(), &status) != 0 ? errno == ENOENT : status.st_size == 0;
}

}  // namespace

namespace {

// Whether some other open file holds a lock of byte of fd that a write lock would conflict with.
bool lockedElsewhere(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

}  // namespace

bool CommitCounter::announce(const std::string& databasePath) {
  if (!writable_) {
    // A reader that finds no other process with the store open cannot take the file as it is
    // (it writes nothing): it leaves the mark alone until a writer comes and takes the file.
    markSeenAtOpen_ = layout_->markGeneration.load();
    if (!lockedElsewhere(fd_, kPresenceByte)) return true;
    trusting_.store(true);
    return lockByte(fd_, kPresenceByte, F_RDLCK, true);
  }
  trusting_.store(true);
  if (lockByte(fd_, kPresenceByte, F_WRLCK, false)) {
    // No other process has the store open: what the file is now is the store, unless it was
    // changed behind the store's back while its log was live.
    {
      Mutation alone(*this, databasePath);
      if (alone.followsKilledMutation() || looksAsMarked(databasePath) || logEmpty(databasePath)) {
        recordMark(databasePath);
        layout_->finished.store(layout_->started.load());
      }
    }
    return lockByte(fd_, kPresenceByte, F_RDLCK, true);  // a lock of one open file converts
  }
  return lockByte(fd_, kPresenceByte, F_RDLCK, true);
}

void CommitCounter::recordMark(const std::string& databasePath) {
  const FileLook look = lookAt(databasePath);
  layout_->markDevice.store(look.device);
  layout_->markInode.store(look.inode);
  layout_->markSize.store(look.size);
  layout_->markModified.store(look.modified);
}

bool CommitCounter::looksAsMarked(const std::string& databasePath) const {
  if (layout_->markInode.load() == 0) return true;  // not marked yet
  const FileLook look = lookAt(databasePath);
  return look.inode == layout_->markInode.load() && look.device == layout_->markDevice.load() &&
         look.size == layout_->markSize.load() && look.modified == layout_->markModified.load();
}

bool CommitCounter::takesFileAsIs(const std::string& databasePath) const {
  // A mutation killed in flight may have changed the file; with no log, the file is the whole
  // store whatever was done to it.
  return layout_->markGeneration.load() % 2 == 1 || looksAsMarked(databasePath) ||
         logEmpty(databasePath);
}

bool CommitCounter::fileAsMarked(const std::string& databasePath) {
  const std::uint64_t before = layout_->markGeneration.load();
  if (!trusting_.load()) {
    // A reader that came to a store no process held trusts the marks made since, and before
    // them judges the file as a writer coming alone would.
    if (before == markSeenAtOpen_) return takesFileAsIs(databasePath);
    if (!trusting_.exchange(true) && !lockByte(fd_, kPresenceByte, F_RDLCK, true)) return true;
  }
  if (before % 2 == 1) return true;
  // A mutation that began meanwhile may have changed the file: that tells nothing.
  return looksAsMarked(databasePath) || layout_->markGeneration.load() != before;
}

void CommitCounter::poison() {
  if (writable_) layout_->started.fetch_add(1, std::memory_order_seq_cst);
}

CommitCounter::Mutation::Mutation(CommitCounter& counter, const std::string& databasePath)
    : counter_(counter),
      turn_(counter.mutations_),
      path_(databasePath),
      generation_(0),
      locked_(false) {
  if (!counter_.writable_) return;
  locked_ = lockByte(counter_.fd_, kMutationByte, F_WRLCK, true);
  Layout& layout = *counter_.layout_;
  const std::uint64_t generation = layout.markGeneration.load();
  followsKilled_ = generation % 2 == 1;
  // A mutation killed in flight may have folded the log into the file before it could mark it.
  intact_ = followsKilled_ || counter_.looksAsMarked(path_);
  generation_ = followsKilled_ ? generation + 2 : generation + 1;
  layout.markGeneration.store(generation_);
}

CommitCounter::Mutation::~Mutation() {
  if (!counter_.writable_) return;
  counter_.layout_->markGeneration.store(generation_ + 1);
  if (locked_) lockByte(counter_.fd_, kMutationByte, F_UNLCK, false);
}

void CommitCounter::Mutation::markFile() {
  if (counter_.writable_ && intact_) counter_.recordMark(path_);
}

bool CommitCounter::stable(std::uint64_t& version) const {
  // finished first: started only grows and is never below finished, so equal loads in this order
  // mean that at the first load no commit was in flight.
  const std::uint64_t finished = layout_->finished.load(std::memory_order_seq_cst);
  const std::uint64_t started = layout_->started.load(std::memory_order_seq_cst);
  version = finished;
  return finished == started;
}

std::uint64_t CommitCounter::Mutation::beginCommit() {
  if (!counter_.writable_) return 0;
  Layout& layout = *counter_.layout_;
  // Holding the lock, no other mutation is in flight: one that left its commit unfinished was
  // killed (or poisoned the counter, which the caller checked the file for first), and what it did
  // to the file is done or undone.
  if (locked_) layout.finished.store(layout.started.load());
  return layout.started.fetch_add(1, std::memory_order_seq_cst) + 1;
}

void CommitCounter::Mutation::endCommit(std::uint64_t ticket) {
  if (!counter_.writable_ || ticket == 0) return;
  std::atomic<std::uint64_t>& finished = counter_.layout_->finished;
  std::uint64_t seen = finished.load(std::memory_order_seq_cst);
  while (seen < ticket && !finished.compare_exchange_weak(seen, ticket)) {
  }
}

}  // namespace sqlite
}  // namespace VeskSetting
