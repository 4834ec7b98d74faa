// A seam for tests of lost answers: a chooser, installed for the whole process, that the transport
// asks after each exchange with a member whether to pretend that the answer never arrived. The
// member has then received the request and acted on it, as a member whose answer is dropped on its
// way back, or whose link is cut once the request is out, would have. Not part of the library's
// interface (this header is not installed); nothing installs a chooser but a test. The two calls
// are exported from the shared library all the same, so that a test reaches the one chooser that
// every connection of the process asks, its own and the library's.

#ifndef VESK_SETTING_ETCD_TRANSPORT_FAULT_H_
#define VESK_SETTING_ETCD_TRANSPORT_FAULT_H_

#include <functional>
#include <string>
#include <string_view>

#include "vesk_setting_export.h"

namespace VeskSetting {
namespace etcd {

enum class TransportFault {
  kNone,
  kDropAnswer,       // the answer is lost: the client waits out its bound (a timeout)
  kCutAfterSending,  // the link breaks once the request is out: nothing comes back
};

// Called with the url and the body of every exchange that reached its member (an answer came
// back), on the thread that made it; answers the fault to pretend.
using TransportFaultChooser =
    std::function<TransportFault(const std::string& url, std::string_view body)>;

// Installs chooser for every connection of the process; an empty one removes it. Thread-safe; an
// exchange in flight may still use the chooser it found.
VESK_SETTING_EXPORT void injectTransportFaults(TransportFaultChooser chooser);

// The fault that the installed chooser picks for an exchange; kNone without one.
VESK_SETTING_EXPORT TransportFault injectedFault(const std::string& url, std::string_view body);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_TRANSPORT_FAULT_H_
