#include "emulator/usbredir/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace zkm37::emulator {

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* why) {
  ListenAddress a;
  if (text.starts_with("unix:")) {
    a.unixSocket = true;
    a.path = text.substr(5);
    if (a.path.empty() || a.path.size() >= sizeof(sockaddr_un::sun_path)) {
      *why = "the socket path is empty or too long";
      return std::nullopt;
    }
    return a;
  }
  const size_t colon = text.rfind(':');
  unsigned port = 0;
  if (colon == std::string_view::npos) {
    *why = "ADDRESS is HOST:PORT or unix:PATH";
    return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || colon + 1 == text.size() ||
      port > 65535) {
    *why = "ADDRESS is HOST:PORT or unix:PATH";
    return std::nullopt;
  }
  a.host = text.substr(0, colon);
  a.port = static_cast<uint16_t>(port);
  in_addr in{};
  if (inet_pton(AF_INET, a.host == "localhost" ? "127.0.0.1" : a.host.c_str(), &in) != 1) {
    *why = "HOST must be an IPv4 address such as 127.0.0.1";
    return std::nullopt;
  }
  a.ipv4 = ntohl(in.s_addr);
  a.loopback = (a.ipv4 >> 24) == 127;
  return a;
}

int ListenOn(const ListenAddress& address, std::string* shown, std::string* why) {
  if (address.unixSocket) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.path.c_str(), address.path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket file is made without access for others, then given 0600
    // outright: no umask leaves a moment in which someone else could connect.
    const mode_t old = umask(0177);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    umask(old);
    if (!bound || chmod(address.path.c_str(), 0600) != 0 || listen(fd, 1) != 0) {
      *why = address.path + ": " + std::strerror(errno);
      if (bound) unlink(address.path.c_str());
      if (fd >= 0) close(fd);
      return -1;
    }
    *shown = "unix:" + address.path;
    return fd;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  sa.sin_addr.s_addr = htonl(address.ipv4);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    *why = address.host + ":" + std::to_string(address.port) + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  *shown = address.host + ":" + std::to_string(ntohs(sa.sin_port));
  return fd;
}

}  // namespace zkm37::emulator
