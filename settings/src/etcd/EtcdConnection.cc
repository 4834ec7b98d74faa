/*
 * Carries JSON requests to etcd members over one reusable libcurl handle and tells how a failed
 * exchange ended. Opening sets the options that stay fixed, among them pointers to the object's
 * own error buffer and answer record. A post then fills in the url, headers and body, runs the
 * transfer while a callback gathers the answer, and takes its pointers out of the handle again.
 * Since the requests share that handle, buffer and record, one must end before the next begins,
 * and the error text and the nothing-sent flag describe the latest post.
 */
#include "EtcdConnection.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "EtcdExchangeFailure.h"
#include "EtcdTransportFault.h"

namespace VeskSetting {
namespace etcd {
namespace {

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& header) {
    // On failure curl_slist_append leaves the old list as it was, so list changes only on success
    // and the destructor still frees what was added before.
    curl_slist* grown = curl_slist_append(list, header.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

struct HandleCloser {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void initialiseCurlOnce() {
  static std::once_flag once;
  // Threads that open their first connections together wait here until the global set-up is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const EtcdOptions& options) {
  initialiseCurlOnce();
  // The object exists before its handle, so either failure below frees everything through the
  // destructor; curl_easy_cleanup accepts null.
  std::unique_ptr<Connection> connection(new Connection(nullptr));
  connection->handle_ = curl_easy_init();
  if (connection->handle_ == nullptr || !connection->configure(options)) return nullptr;
  return connection;
}

Connection::Connection(CURL* handle) : handle_(handle), error_{}, answer_{nullptr, false} {}

Connection::~Connection() { curl_easy_cleanup(handle_); }

bool setMemberOptions(CURL* handle, const EtcdOptions& options) {
  bool ok =
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      // The members are reached directly, whatever proxy the environment names.
      curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
  // An empty file name leaves libcurl's own default in place; for the CA that is its built-in
  // trust store.
  if (!options.caFile.empty()) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
  }
  if (!options.certFile.empty()) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSLCERT, options.certFile.c_str()) == CURLE_OK;
  }
  if (!options.keyFile.empty()) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSLKEY, options.keyFile.c_str()) == CURLE_OK;
  }
  return ok;
}

bool usesTls(const EtcdOptions& options) {
  return !options.caFile.empty() || !options.certFile.empty();
}

std::vector<std::string> memberUrls(const EtcdOptions& options) {
  std::vector<std::string> urls;
  for (const std::string& endpoint : options.endpoints) {
    urls.push_back((usesTls(options) ? "https://" : "http://") + endpoint);
  }
  return urls;
}

bool Connection::configure(const EtcdOptions& options) {
  // libcurl keeps the addresses of error_ and answer_, so the object must stay where it was made;
  // post refills answer_ without setting the option again.
  return setMemberOptions(handle_, options) &&
         curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_) == CURLE_OK &&
         curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, options.requestTimeoutMs) == CURLE_OK &&
         curl_easy_setopt(handle_, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Connection::collect) == CURLE_OK &&
         curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &answer_) == CURLE_OK;
}

std::size_t Connection::collect(char* data, std::size_t size, std::size_t count, void* target) {
  Answer* answer = static_cast<Answer*>(target);
  try {
    answer->body->append(data, size * count);
  } catch (const std::bad_alloc&) {
    // An exception must not unwind through libcurl's C frames, so the failure is noted here and
    // post raises it once the transfer has returned.
    answer->outOfMemory = true;
    return 0;  // makes curl stop the transfer
  }
  return size * count;
}

CURLcode Connection::post(const std::string& url, std::string_view body, const std::string& token,
                          bool fresh, long& status, std::string& answer) {
  HeaderList headers;
  // "Expect:" keeps curl from waiting for a "100 Continue" before sending a large body.
  if (!headers.add("Content-Type: application/json") || !headers.add("Expect:") ||
      (!token.empty() && !headers.add("Authorization: " + token))) {
    throw std::bad_alloc();
  }
  answer.clear();
  answer_ = Answer{&answer, false};
  error_[0] = '\0';
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.list);
  // libcurl does not copy the body, which must last through the transfer. Its size is given apart
  // because a string_view need not end in a zero byte.
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  CURLcode result = curl_easy_perform(handle_);
  // Nothing of this request may outlive it in the handle: not its headers, nor its body.
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 0L);
  // Thrown only after the handle has let go of the headers, which are freed as the exception
  // unwinds.
  if (answer_.outOfMemory) throw std::bad_alloc();
  answer_ = Answer{nullptr, false};
  // libcurl counts the bytes of the request's head as they leave, from 0 for each transfer.
  long sent = 1;
  // Worked out before any fault is injected, so an injected failure leaves this false: the member
  // did get that request. If libcurl cannot give the count, the answer is false as well.
  sentNothing_ =
      result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
      (result != CURLE_OK && curl_easy_getinfo(handle_, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK &&
       sent == 0);
  status = 0;
  if (result == CURLE_OK) {
    // Faults apply only to an exchange that really succeeded, which gives the caller a failure
    // although the member has answered.
    switch (injectedFault(url, body)) {
      case TransportFault::kNone:
        break;
      case TransportFault::kDropAnswer:
        std::snprintf(error_, sizeof error_, "the answer was dropped (injected fault)");
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      case TransportFault::kCutAfterSending:
        std::snprintf(error_, sizeof error_, "the link was cut after sending (injected fault)");
        result = CURLE_GOT_NOTHING;
        break;
    }
    if (result != CURLE_OK) {
      answer.clear();
      return result;
    }
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  }
  return result;
}

bool Connection::refusesCredentials(const std::string& url) {
  // The copy takes over the TLS files and time bounds but shares no open connection, and with its
  // own error buffer errorText() still tells of the failed post.
  std::unique_ptr<CURL, HandleCloser> probe(curl_easy_duphandle(handle_));
  if (!probe) return false;
  char error[CURL_ERROR_SIZE] = "";
  const bool ready =
      curl_easy_setopt(probe.get(), CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
      curl_easy_setopt(probe.get(), CURLOPT_WRITEDATA, nullptr) == CURLE_OK &&
      curl_easy_setopt(probe.get(), CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(probe.get(), CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
      curl_easy_setopt(probe.get(), CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
      curl_easy_setopt(probe.get(), CURLOPT_SSLVERSION,
                       CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2) == CURLE_OK;
  // False also covers a probe that could not be set up, so it does not prove that the credentials
  // were accepted.
  if (!ready) return false;
  const CURLcode result = curl_easy_perform(probe.get());
  return result != CURLE_OK && isCredentialRefusal(result, error);
}

}  // namespace etcd
}  // namespace VeskSetting
