// What went wrong in the last failed exchange of the calling thread with a cluster, as text for
// the settings library's error channel. The text names members, users and files, never a
// password. Per thread, so concurrent calls do not mix their reasons.

#ifndef VESK_SETTING_ETCD_FAILURE_H_
#define VESK_SETTING_ETCD_FAILURE_H_

#include <string>
#include <string_view>

namespace VeskSetting {
namespace etcd {

// Starts the calling thread's text afresh with what.
void noteFailure(std::string_view what);

// Adds what to the calling thread's text, after what is there already.
void addFailure(std::string_view what);

const std::string& failureText();

// Notes that an answer of the cluster lacks the shape its request calls for; answers kStoreFailed.
int malformedAnswer();

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_FAILURE_H_
