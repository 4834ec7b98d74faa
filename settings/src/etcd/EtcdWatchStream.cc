/*
 * Runs one long-lived POST on a curl multi handle, whose poll another thread can interrupt. After
 * open prepares the request, run drives the transfer, and libcurl calls received with each chunk,
 * which is cut into lines for the reader on the same thread. The status and end reason are read
 * from the handles once run returns.
 */
#include "EtcdWatchStream.h"

#include <new>

#include "Base64.h"
#include "EtcdConnection.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"

namespace VeskSetting {
namespace etcd {
namespace {

constexpr int kPollMs = 1000;  // a stop wakes the poll at once; this only bounds a missed wake

}  // namespace

WatchStream::WatchStream(Reader& reader)
    : reader_(reader), multi_(curl_multi_init()), easy_(curl_easy_init()) {}

WatchStream::~WatchStream() {
  // The easy handle leaves the multi handle before either is cleaned up, and the header list goes
  // last because the easy handle refers to it.
  if (multi_ != nullptr && easy_ != nullptr && added_) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (headers_ != nullptr) curl_slist_free_all(headers_);
}

bool WatchStream::header(const std::string& line) {
  curl_slist* added = curl_slist_append(headers_, line.c_str());
  // On failure the old list is still intact and stays in headers_, so the destructor frees it.
  if (added == nullptr) return false;
  headers_ = added;
  return true;
}

bool WatchStream::open(const EtcdOptions& options, const std::string& url, const std::string& token,
                       std::int64_t start) {
  if (multi_ == nullptr || easy_ == nullptr) return false;
  Json request = {{"create_request",
                   {{"key", base64Encode(std::string(kCommitRecord))},
                    {"range_end", base64Encode(prefixEnd(kParamRoot))},
                    {"start_revision", std::to_string(start)}}}};
  body_ = request.dump();
  CURL* easy = easy_;
  // "Expect:" without a value stops libcurl from adding its own Expect: 100-continue header.
  bool ok = header("Content-Type: application/json") && header("Expect:") &&
            (token.empty() || header("Authorization: " + token));
  ok = ok && setMemberOptions(easy, options) &&
       curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_.c_str()) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size())) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WatchStream::received) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
  return ok && (added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK);
}

void WatchStream::run(const std::atomic<bool>& stop) {
  int running = 1;
  while (running > 0 && !stop) {
    if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
    // A wakeup sent before the poll begins makes it return at once, so a wake between the stop
    // check and here is not lost.
    if (running > 0) curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
  }
}

void WatchStream::wake() { curl_multi_wakeup(multi_); }

long WatchStream::httpStatus() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string WatchStream::endReason() {
  int queued = 0;
  CURLMsg* message = curl_multi_info_read(multi_, &queued);
  return message != nullptr && message->msg == CURLMSG_DONE
             ? curl_easy_strerror(message->data.result)
             : "the stream ended";
}

std::size_t WatchStream::received(char* data, std::size_t size, std::size_t count, void* self) {
  WatchStream& stream = *static_cast<WatchStream*>(self);
  const std::size_t length = size * count;
  try {
    stream.pending_.append(data, length);
    std::size_t end;
    // Chunks ignore line ends: after "{a}\n{b" the reader gets "{a}", and "{b" waits in pending_
    // for its newline.
    while ((end = stream.pending_.find('\n')) != std::string::npos) {
      const std::string line = stream.pending_.substr(0, end);
      stream.pending_.erase(0, end + 1);
      if (!stream.reader_.line(line)) return 0;  // ends the transfer
    }
  } catch (const std::bad_alloc&) {
    // The exception is caught here because it must not unwind through libcurl's C code; returning
    // 0 makes libcurl abort the transfer.
    stream.reader_.outOfMemory();
    return 0;
  }
  return length;
}

}  // namespace etcd
}  // namespace VeskSetting
