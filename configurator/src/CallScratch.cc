#include "CallScratch.h"

namespace Veskcommon {
namespace {

struct ThreadScratch {
  CallScratch scratch;
  bool lent = false;
};

// The thread's scratch, reached with one load on every call: the pointer is a plain word in the
// thread's static TLS block (a word, so that a host loading the library late still finds room).
thread_local ThreadScratch* current __attribute__((tls_model("initial-exec"))) = nullptr;

// Owns the thread's scratch and releases it when the thread ends.
struct ScratchOwner {
  std::unique_ptr<ThreadScratch> owned;
  ~ScratchOwner() { current = nullptr; }
};

ThreadScratch& threadScratch() {
  if (current == nullptr) {
    static thread_local ScratchOwner owner;
    owner.owned = std::make_unique<ThreadScratch>();
    current = owner.owned.get();
  }
  return *current;
}

void trim(std::string& buffer) {
  if (buffer.capacity() > ScratchLease::kKeptCapacity) std::string().swap(buffer);
}

}  // namespace

ScratchLease::ScratchLease() : scratch_(nullptr), lent_(nullptr) {
  ThreadScratch& mine = threadScratch();
  if (mine.lent) {
    own_ = std::make_unique<CallScratch>();
    scratch_ = own_.get();
  } else {
    mine.lent = true;
    scratch_ = &mine.scratch;
    lent_ = &mine.lent;
  }
}

ScratchLease::~ScratchLease() {
  if (lent_ == nullptr) return;
  trim(scratch_->path);
  trim(scratch_->text);
  for (auto& attribute : scratch_->attributes) trim(attribute.second);
  *lent_ = false;
}

}  // namespace Veskcommon
