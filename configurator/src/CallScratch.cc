#include "CallScratch.h"

namespace Veskcommon {
namespace {

struct ThreadScratch {
  CallScratch scratch;
  bool lent = false;
};

ThreadScratch& threadScratch() {
  static thread_local ThreadScratch mine;
  return mine;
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
