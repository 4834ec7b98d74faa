// The calling thread's batch and snapshot on the process's store, each ended when its object
// ends: a batch discarded unless it was committed, a snapshot released. One thread uses an object.

#ifndef VESKCFG_STORE_GUARDS_H_
#define VESKCFG_STORE_GUARDS_H_

#include "Setting.h"

namespace veskcfg {

class StoreBatch {
 public:
  StoreBatch() = default;
  ~StoreBatch() {
    if (open_) VeskSetting::Setting::abortBatch();
  }
  StoreBatch(const StoreBatch&) = delete;
  StoreBatch& operator=(const StoreBatch&) = delete;

  // Setting::beginBatch's code.
  int begin() {
    const int code = VeskSetting::Setting::beginBatch();
    open_ = code == VeskSetting::kStoreOk;
    return code;
  }
  // Setting::commitBatch's code; the batch is over either way.
  int commit() {
    open_ = false;
    return VeskSetting::Setting::commitBatch();
  }

 private:
  bool open_ = false;
};

class StoreSnapshot {
 public:
  StoreSnapshot() = default;
  ~StoreSnapshot() {
    if (open_) VeskSetting::Setting::endSnapshot();
  }
  StoreSnapshot(const StoreSnapshot&) = delete;
  StoreSnapshot& operator=(const StoreSnapshot&) = delete;

  // Setting::beginSnapshot's code.
  int begin() {
    const int code = VeskSetting::Setting::beginSnapshot();
    open_ = code == VeskSetting::kStoreOk;
    return code;
  }

 private:
  bool open_ = false;
};

}  // namespace veskcfg

#endif  // VESKCFG_STORE_GUARDS_H_
