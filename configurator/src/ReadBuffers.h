// The strings a read works in, kept per thread and reused from call to call, so that a read whose
// path and value fit what the thread's earlier reads needed allocates nothing for them. Internal
// to the configurator.

#ifndef VESK_CONFIGURATOR_READ_BUFFERS_H_
#define VESK_CONFIGURATOR_READ_BUFFERS_H_

#include <cstddef>
#include <string>

namespace Veskcommon {

// Lends the calling thread's two strings for the length of a scope, or, while they are lent
// already (a read made from inside the store's answer to another), two strings of its own. The
// strings' contents are unspecified when lent; on return a string that grew past kKeptCapacity is
// released, so that one large value does not stay with the thread. Not to be shared between
// threads.
class ReadBuffers {
 public:
  ReadBuffers();
  ~ReadBuffers();
  ReadBuffers(const ReadBuffers&) = delete;
  ReadBuffers& operator=(const ReadBuffers&) = delete;

  std::string& path() { return *path_; }
  std::string& value() { return *value_; }

 private:
  static constexpr std::size_t kKeptCapacity = 4096;

  struct Kept {
    std::string path;
    std::string value;
    bool lent = false;
  };
  static Kept& kept();

  std::string ownPath_;
  std::string ownValue_;
  Kept* lentFrom_ = nullptr;  // the thread's strings when lent, else null
  std::string* path_;
  std::string* value_;
};

inline ReadBuffers::Kept& ReadBuffers::kept() {
  thread_local Kept strings;
  return strings;
}

inline ReadBuffers::ReadBuffers() : path_(&ownPath_), value_(&ownValue_) {
  Kept& strings = kept();
  if (strings.lent) return;
  strings.lent = true;
  lentFrom_ = &strings;
  path_ = &strings.path;
  value_ = &strings.value;
}

inline ReadBuffers::~ReadBuffers() {
  if (lentFrom_ == nullptr) return;
  if (lentFrom_->path.capacity() > kKeptCapacity) std::string().swap(lentFrom_->path);
  if (lentFrom_->value.capacity() > kKeptCapacity) std::string().swap(lentFrom_->value);
  lentFrom_->lent = false;
}

}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_READ_BUFFERS_H_
