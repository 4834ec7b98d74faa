#include "CommitCounter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LastError.h"
#include "Setting.h"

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
static_assert(sizeof(CommitCounter::Layout) <= CommitCounter::kFileSize, "the layout fits");

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int cannotOpen(const std::string& path, const char* what, int error) {
  return recordFailure(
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

int CommitCounter::open(const std::string& databasePath, bool forWriting,
                        std::unique_ptr<CommitCounter>& out) {
  const std::string path = pathFor(databasePath);
  const mode_t mode = modeFor(databasePath);
  const FileDescriptor file(forWriting ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)
                                       : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  void* mapping = ::mmap(nullptr, kFileSize, forWriting ? PROT_READ | PROT_WRITE : PROT_READ,
                         MAP_SHARED, file.get(), 0);
  if (mapping == MAP_FAILED) {
    return forWriting ? cannotOpen(path, "cannot map the commit counter", errno) : kStoreOk;
  }
  std::unique_ptr<CommitCounter> counter(new CommitCounter(mapping, forWriting));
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
  out = std::move(counter);
  return kStoreOk;
}

CommitCounter::CommitCounter(void* mapping, bool writable)
    : layout_(static_cast<Layout*>(mapping)), writable_(writable) {}

CommitCounter::~CommitCounter() { ::munmap(layout_, kFileSize); }

bool CommitCounter::stable(std::uint64_t& version) const {
  // finished first: started only grows and is never below finished, so equal loads in this order
  // mean that at the first load no commit was in flight.
  const std::uint64_t finished = layout_->finished.load(std::memory_order_seq_cst);
  const std::uint64_t started = layout_->started.load(std::memory_order_seq_cst);
  version = finished;
  return finished == started;
}

std::uint64_t CommitCounter::beginCommit() {
  if (!writable_) return 0;
  return layout_->started.fetch_add(1, std::memory_order_seq_cst) + 1;
}

void CommitCounter::endCommit(std::uint64_t ticket) {
  if (!writable_ || ticket == 0) return;
  std::uint64_t finished = layout_->finished.load(std::memory_order_seq_cst);
  while (finished < ticket &&
         !layout_->finished.compare_exchange_weak(finished, ticket, std::memory_order_seq_cst)) {
  }
}

}  // namespace sqlite
}  // namespace VeskSetting
