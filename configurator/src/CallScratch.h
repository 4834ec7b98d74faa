// CallScratch: the working storage of one configurator call, reused by the thread's next call so
// that a steady stream of calls builds its store paths, receives its values and passes its
// attributes without allocating.
//
// Each thread has one CallScratch, which ScratchLease lends to one call at a time. A call made
// while the thread's scratch is lent (a store that calls back into the configurator) gets a fresh
// one of its own, so no call ever sees another's buffers. When a lease ends, a buffer that grew
// past kKeptCapacity is released, so that one huge value does not stay with the thread.
//
// The contents of a lent scratch are whatever the previous call left: a call clears what it uses.

#ifndef VESK_CONFIGURATOR_CALL_SCRATCH_H_
#define VESK_CONFIGURATOR_CALL_SCRATCH_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Veskcommon {

struct CallScratch {
  std::string path;                               // the store path of the call
  std::string text;                               // a value the store hands back
  std::map<std::string, std::string> attributes;  // the attributes a write passes
};

class ScratchLease {
 public:
  static constexpr std::size_t kKeptCapacity = 4096;

  ScratchLease();
  ~ScratchLease();

  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  CallScratch& operator*() const { return *scratch_; }
  CallScratch* operator->() const { return scratch_; }

 private:
  std::unique_ptr<CallScratch> own_;  // only when the thread's scratch is lent already
  CallScratch* scratch_;
  bool* lent_;  // the thread's flag, when this lease holds the thread's scratch
};

}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_CALL_SCRATCH_H_
