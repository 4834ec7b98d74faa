// One watch request to one member over libcurl: POST /v3/watch on the member's v3 gateway, whose
// answer is a stream of JSON messages, one per line, read as they come. Internal to the settings
// library.

#ifndef VESK_SETTING_ETCD_WATCH_STREAM_H_
#define VESK_SETTING_ETCD_WATCH_STREAM_H_

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "EtcdOptions.h"

namespace VeskSetting {
namespace etcd {

inline constexpr const char* kWatchPath = "/v3/watch";

// Owns its curl handles, which it cleans up. Not thread-safe, except wake: one thread opens and
// runs it.
class WatchStream {
 public:
  // What reads the stream, on the thread that runs it.
  class Reader {
   public:
    virtual ~Reader() = default;
    // One whole line of the answer, without its "\n"; false ends the stream.
    virtual bool line(const std::string& text) = 0;
    // Memory ran out while a line was read or handled; the stream ends after this.
    virtual void outOfMemory() = 0;
  };

  // reader outlives the stream.
  explicit WatchStream(Reader& reader);
  ~WatchStream();
  WatchStream(const WatchStream&) = delete;
  WatchStream& operator=(const WatchStream&) = delete;

  // Makes the request to url with the options' transport settings: the watch of every key of the
  // store (from the roll-forward record, which sorts just before the group entries, to the end of
  // the parameter keys) from revision start on, with token (empty: none) as its authorization.
  // False when libcurl cannot make it.
  bool open(const EtcdOptions& options, const std::string& url, const std::string& token,
            std::int64_t start);

  // Transfers until the answer ends, the reader ends it, or stop is true; stop is looked at
  // within a second, and at once after wake.
  void run(const std::atomic<bool>& stop);

  // Makes run look at its stop flag now. Thread-safe, while the stream exists.
  void wake();

  // After run: the answer's HTTP status (0 when none came), and what ended the transfer as
  // libcurl tells it ("the stream ended" when it tells nothing).
  long httpStatus();
  std::string endReason();

 private:
  static std::size_t received(char* data, std::size_t size, std::size_t count, void* self);
  bool header(const std::string& line);

  Reader& reader_;
  CURLM* multi_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  std::string body_;     // of the request, which libcurl reads while it sends
  std::string pending_;  // bytes of a line not yet whole
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_STREAM_H_
