/*
 * Builds the connection options of an etcd store from a location string and the process
 * environment, checking them before any connection is tried. optionsFromLocation first splits and
 * checks the endpoints, then reads the variables, then tests which of them need each other, and
 * last opens the named files. The first problem ends the work with a message naming what is wrong.
 * Everything is gathered in a local object, so the caller's options change only on success.
 */
#include "EtcdLocation.h"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "EtcdFailure.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// 600000 ms; the message in optionsFromLocation spells this bound out and has to change with it.
constexpr long kLongestTimeoutMs = 10 * 60 * 1000;

// A variable set to nothing reads the same as one that is not set.
std::string variable(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? std::string() : std::string(text);
}

bool isDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// HOST:PORT, where HOST is a name, an IPv4 address or a bracketed IPv6 address.
bool isEndpoint(std::string_view endpoint) {
  // The last colon divides host from port, so "[::1]:2379" splits correctly, while a bare
  // "::1:2379" leaves the host "::1" and is refused below for its colons.
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = endpoint.substr(0, colon);
  const std::string_view port = endpoint.substr(colon + 1);
  // At most five digits keeps atoi from overflowing; the value must then lie from 1 to 65535.
  if (!isDigits(port) || port.size() > 5 || std::atoi(std::string(port).c_str()) > 65535 ||
      std::atoi(std::string(port).c_str()) == 0) {
    return false;
  }
  if (host.front() == '[') return host.size() > 2 && host.back() == ']';
  return host.find_first_of(":/@?#[] \t\r\n") == std::string_view::npos;
}

// An empty item fails isEndpoint, so an empty list, a doubled comma and a trailing comma are all
// refused.
bool splitEndpoints(std::string_view list, std::vector<std::string>& endpoints) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view endpoint = list.substr(start, comma - start);
    if (!isEndpoint(endpoint)) return false;
    endpoints.emplace_back(endpoint);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool readTimeout(const char* name, long& timeoutMs) {
  const std::string text = variable(name);
  // An unset variable leaves the default that timeoutMs came with.
  if (text.empty()) return true;
  // Seven digits fit a long on every platform, so atol cannot overflow before the range is
  // checked.
  if (!isDigits(text) || text.size() > 7) return false;
  timeoutMs = std::atol(text.c_str());
  return timeoutMs > 0 && timeoutMs <= kLongestTimeoutMs;
}

bool readable(const std::string& path) { return path.empty() || std::ifstream(path).good(); }

}  // namespace

Status optionsFromLocation(const std::string& location, EtcdOptions& out) {
  std::string_view list = location;
  if (list.substr(0, std::string_view(kLocationScheme).size()) == kLocationScheme) {
    list.remove_prefix(std::string_view(kLocationScheme).size());
  }
  EtcdOptions options;
  if (!splitEndpoints(list, options.endpoints)) {
    return {kStoreCannotOpen, "not a list of HOST:PORT endpoints"};
  }
  options.caFile = variable("VESK_ETCD_CACERT");
  options.certFile = variable("VESK_ETCD_CERT");
  options.keyFile = variable("VESK_ETCD_KEY");
  options.user = variable("VESK_ETCD_USER");
  options.passwordFile = variable("VESK_ETCD_PASSWORD_FILE");
  const std::pair<const char*, long*> timeouts[] = {
      {"VESK_ETCD_CONNECT_TIMEOUT_MS", &options.connectTimeoutMs},
      {"VESK_ETCD_TIMEOUT_MS", &options.requestTimeoutMs}};
  for (const auto& [name, timeout] : timeouts) {
    if (!readTimeout(name, *timeout)) {
      return {kStoreCannotOpen,
              std::string(name) + " is not a number of milliseconds from 1 to 600000"};
    }
  }
  // Only a key without a certificate is refused; a certificate without a key passes.
  if (!options.keyFile.empty() && options.certFile.empty()) {
    return {kStoreCannotOpen, "VESK_ETCD_KEY is set without VESK_ETCD_CERT"};
  }
  if (options.user.empty() != options.passwordFile.empty()) {
    return {kStoreCannotOpen, "VESK_ETCD_USER and VESK_ETCD_PASSWORD_FILE go together"};
  }
  const std::pair<const char*, const std::string*> files[] = {
      {"VESK_ETCD_CACERT", &options.caFile},
      {"VESK_ETCD_CERT", &options.certFile},
      {"VESK_ETCD_KEY", &options.keyFile},
      {"VESK_ETCD_PASSWORD_FILE", &options.passwordFile}};
  for (const auto& [name, path] : files) {
    if (!readable(*path)) {
      return {kStoreCannotOpen,
              std::string(name) + " names a file that cannot be read: \"" + *path + "\""};
    }
  }
  out = std::move(options);
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
