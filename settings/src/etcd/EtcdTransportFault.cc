#include "EtcdTransportFault.h"

#include <atomic>
#include <memory>
#include <utility>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {
namespace etcd {
namespace {

// The chooser is read by every exchange; the flag spares them the lock while none is installed.
std::atomic<bool> installed{false};
Mutex chooserMutex;
std::shared_ptr<const TransportFaultChooser> chooser GUARDED_BY(chooserMutex);

}  // namespace

void injectTransportFaults(TransportFaultChooser next) {
  std::shared_ptr<const TransportFaultChooser> held;
  if (next) held = std::make_shared<const TransportFaultChooser>(std::move(next));
  const MutexLock lock(chooserMutex);
  chooser = std::move(held);
  installed.store(chooser != nullptr, std::memory_order_release);
}

TransportFault injectedFault(const std::string& url, std::string_view body) {
  if (!installed.load(std::memory_order_acquire)) return TransportFault::kNone;
  std::shared_ptr<const TransportFaultChooser> current;
  {
    const MutexLock lock(chooserMutex);
    current = chooser;
  }
  return current ? (*current)(url, body) : TransportFault::kNone;
}

}  // namespace etcd
}  // namespace VeskSetting
