// Where the console listens, and the Host headers that name it.
//
// A listen address is HOST:PORT, [IPV6]:PORT or :PORT (loopback), HOST being an address or a
// name that resolves to addresses of this machine; PORT 0 asks for a free port. The console
// binds the one address HOST names (the first the resolver gives), never all of them: a
// wildcard (0.0.0.0, ::) is refused, because a console behind every address cannot tell the
// names it is reached by from those of a rebinding attacker.

#ifndef VESKCFG_SERVE_LISTEN_ADDRESS_H_
#define VESKCFG_SERVE_LISTEN_ADDRESS_H_

#include <string>
#include <vector>

namespace veskcfg {

struct ListenAddress {
  std::string host;     // as given (a name, an IPv4 address, or an IPv6 address without [])
  std::string address;  // the numeric address it resolved to, which the console binds
  int port = 0;
  bool loopback = false;  // whether address is a loopback address (127.0.0.0/8, ::1)
};

// Parses and resolves text: true with address filled in, or false with the reason in error.
bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

// The Host header values that name the console once it listens on port (the port bound, which
// differs from address.port when that was 0): HOST:PORT, and HOST alone when port is the
// scheme's default; on loopback also localhost, 127.0.0.1 and [::1] with the port.
std::vector<std::string> allowedHosts(const ListenAddress& address, int port, bool tls);

// The URL of the console's page, for the line that tells where it serves (never with a token).
std::string consoleUrl(const ListenAddress& address, int port, bool tls);

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_LISTEN_ADDRESS_H_
