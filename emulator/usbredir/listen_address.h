// Where zkm37-usbredir-camera waits for the virtual machine: a new Unix
// socket (the usual case: QEMU on the same machine), or a TCP address.
//
// Whoever connects drives the camera, so a Unix socket is made 0600 (its
// owner's alone) whatever the umask, and a TCP address must be a loopback one
// (127.0.0.0/8) unless listening beyond this machine is asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zkm37::emulator {

struct ListenAddress {
  bool unixSocket = false;
  std::string path;       // unixSocket: the socket file
  std::string host;       // TCP: as given ("localhost" is 127.0.0.1)
  uint32_t ipv4 = 0;      // TCP: host byte order
  uint16_t port = 0;      // TCP: 0 picks a free one
  bool loopback = false;  // TCP: reachable from this machine only
};

// "unix:PATH" or "HOST:PORT" (HOST an IPv4 address or localhost); nullopt and
// why on anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* why);

// A listening socket for `address`; `shown` receives the address as reached
// (the port picked). -1 and why on failure.
int ListenOn(const ListenAddress& address, std::string* shown, std::string* why);

}  // namespace zkm37::emulator
