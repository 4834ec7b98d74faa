/*
 * Turns a listen text into one numeric address and port, then derives from it the names and the
 * URL that stand for the console. Parsing splits host from port, resolves the host, classifies the
 * first address found and refuses a wildcard; a failure at any step returns with a reason.
 * allowedHosts and consoleUrl take the port separately, so they can be given the one actually
 * bound.
 */
#include "serve/ListenAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace veskcfg {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Takes one to five digits and nothing else, so value stays at 99999 or less and cannot overflow
// before the range check. port is written only on success.
bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

// The numeric form of a resolved address, and whether it is loopback or a wildcard.
bool describe(const sockaddr* socketAddress, std::string& numeric, bool& loopback, bool& wildcard) {
  char text[INET6_ADDRSTRLEN] = {};
  if (socketAddress->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(socketAddress);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    const std::uint32_t host = ntohl(v4->sin_addr.s_addr);
    loopback = (host >> 24) == 127;
    wildcard = host == 0;
  } else if (socketAddress->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(socketAddress);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    wildcard = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
  } else {
    return false;
  }
  numeric = text;
  return true;
}

// host as it stands in a URL or a Host header: an IPv6 address in brackets.
std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "\"" + text + "\" is not [IPV6]:PORT";
      return false;
    }
    // In "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    // The first and last colon must be the same one: "::1" has two and is refused rather than
    // split at a guess.
    if (colon == std::string::npos || text.find(':') != colon) {
      error = "\"" + text + "\" is not HOST:PORT (an IPv6 address goes in brackets)";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) host = "127.0.0.1";
  if (!parsePort(port, address.port)) {
    error = "\"" + port + "\" is not a port from 0 to 65535";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (resolved != 0) {
    error = "cannot resolve \"" + host + "\": " + gai_strerror(resolved);
    return false;
  }
  // Frees the whole result list on every return below; found stays usable until then.
  const std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  bool wildcard = false;
  if (!describe(found->ai_addr, address.address, address.loopback, wildcard)) {
    error = "\"" + host + "\" is not an IPv4 or IPv6 address";
    return false;
  }
  if (wildcard) {
    error =
        "\"" + host + "\" means every address of the machine; name the one address to listen on";
    return false;
  }
  address.host = host;
  return true;
}

std::vector<std::string> allowedHosts(const ListenAddress& address, int port, bool tls) {
  std::vector<std::string> names = {hostForUrl(address.host)};
  if (address.loopback) {
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
      // Skips a name already listed first, so "localhost" given as the host does not appear twice.
      if (name != names.front()) names.emplace_back(name);
    }
  }
  const bool defaultPort = port == (tls ? 443 : 80);
  std::vector<std::string> hosts;
  for (const std::string& name : names) {
    // Port 443 with TLS gives both "localhost:443" and "localhost", since clients leave the
    // default port out of the Host header.
    hosts.push_back(name + ":" + std::to_string(port));
    if (defaultPort) hosts.push_back(name);
  }
  return hosts;
}

std::string consoleUrl(const ListenAddress& address, int port, bool tls) {
  return std::string(tls ? "https://" : "http://") + hostForUrl(address.host) + ":" +
         std::to_string(port) + "/";
}

}  // namespace veskcfg
