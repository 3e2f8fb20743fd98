#include "platform/ks/ks_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zkm37::ks {
namespace {

// A message once begun must arrive whole within this time.
constexpr int kMessageTimeoutMs = 5000;

// A pipe's two ends (read, write); both stay invalid when none can be made.
void OpenPipe(std::array<files::UniqueFd, 2>& ends, int flags) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, flags) != 0) return;
  ends[0].reset(fds[0]);
  ends[1].reset(fds[1]);
}

// True when the client has hung up (closed or shut down its side): what it
// queued before is not worth serving.

bool PeerGone(int fd) {
  // A time-out of 0 only samples the state. POLLHUP and POLLERR are reported without being asked
  // for, so POLLRDHUP alone is requested.
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL: with a 108-byte sun_path the longest
  // accepted path has 107 characters.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Writes `head`, then `body`, from byte `done` of the two on: in one send
// where the socket takes both (its reader wakes once for them), the rest piece
// by piece. Without `wait`, only what the socket takes at once. Returns how
// far it got (head.size() + body.size(): all).
size_t SendHeadAndBody(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body,
                       size_t done, bool wait) {
  const size_t total = head.size() + body.size();
  while (done < total) {
    iovec parts[2];
    size_t count = 0;
    if (done < head.size()) {
      parts[count++] = {const_cast<uint8_t*>(head.data()) + done, head.size() - done};
    }
    const size_t intoBody = done > head.size() ? done - head.size() : 0;
    if (intoBody < body.size()) {
      parts[count++] = {const_cast<uint8_t*>(body.data()) + intoBody, body.size() - intoBody};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t k = sendmsg(fd, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
  return done;
}

bool WriteHeadAndBody(int fd, std::span<const uint8_t> head, std::span<const uint8_t> body) {
  return SendHeadAndBody(fd, head, body, 0, true) == head.size() + body.size();
}

void SendAnswer(int fd, Code code, uint32_t id, NTSTATUS status, std::span<const uint8_t> payload) {
  uint8_t header[kAnswerHeaderSize];
  EncodeAnswerHeader({code, id, status, static_cast<uint32_t>(payload.size())},
                     std::span<uint8_t, kAnswerHeaderSize>(header));
  (void)WriteHeadAndBody(fd, header, payload);
}

// A refusal before any request: request id 0 and the reason as text.
void SendRefusal(int fd, NTSTATUS status, const std::string& why) {
  // Client::Call recognises id 0 and hands this text on as Result::refusal.
  SendAnswer(fd, Code{}, 0, status,
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(why.data()), why.size()));
}

}  // namespace

bool EarlyAnswer::Send(NTSTATUS status, std::span<const uint8_t> payload) {
  if (fd_ < 0 || begun_ || payload.size() > kMaxAnswerPayload) return false;
  begun_ = true;
  length_ = payload.size();
  EncodeAnswerHeader({code_, id_, status, static_cast<uint32_t>(payload.size())},
                     std::span<uint8_t, kAnswerHeaderSize>(header_));
  sent_ = SendHeadAndBody(fd_, header_, payload, 0, false);
  // Nothing taken for want of room is no failure; the rest waits for Finish.
  failed_ = sent_ < kAnswerHeaderSize + length_ && errno != EAGAIN && errno != EWOULDBLOCK;
  return true;
}

bool EarlyAnswer::Finish(std::span<const uint8_t> payload) {
  if (!begun_ || failed_ || payload.size() != length_) return false;
  sent_ = SendHeadAndBody(fd_, header_, payload, sent_, true);
  return sent_ == kAnswerHeaderSize + length_;
}

bool ReadFull(int fd, uint8_t* data, size_t n, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t got = 0;
  while (got < n) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    // Take what is there; wait only when nothing is.
    const ssize_t k = recv(fd, data + got, n - got, MSG_DONTWAIT);
    if (k > 0) {
      got += static_cast<size_t>(k);
      continue;
    }
    if (k == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
  }
  return true;
}

bool WriteFull(int fd, const uint8_t* data, size_t n) {
  size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by default
    // end the whole process.
    const ssize_t k = send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    sent += static_cast<size_t>(k);
  }
  return true;
}

struct Server::Connection {
  uint64_t id;
  files::UniqueFd fd;  // shut down when served, closed when the connection goes
  uid_t user;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> busy{false};    // a request of it is being handled
  std::atomic<bool> hungUp{false};  // the handler was told its client hung up
};

std::unique_ptr<Server> Server::Listen(const std::string& socketPath, RequestHandler& handler,
                                       std::string* error, int firstRequestTimeoutMs,
                                       int idleTimeoutMs) {
  Access access;
  access.rule.owner = geteuid();
  return Listen(socketPath, handler, std::move(access), error, firstRequestTimeoutMs,
                idleTimeoutMs);
}

std::unique_ptr<Server> Server::Listen(const std::string& socketPath, RequestHandler& handler,
                                       Access access, std::string* error, int firstRequestTimeoutMs,
                                       int idleTimeoutMs) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Server> {
    if (error) *error = socketPath + ": " + why;
    return nullptr;
  };
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) return fail("socket path empty or too long");
  files::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(std::strerror(errno));
  const mode_t old = umask(0077);  // the socket is the owner's alone
  int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EADDRINUSE) {
    // A socket file is there: is anybody listening on it?
    const files::UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool live = connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (live) {
      umask(old);
      return fail("another server is already listening there");
    }
    unlink(socketPath.c_str());
    rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  umask(old);
  if (rc != 0) return fail(std::strerror(errno));
  // The admitted group may open the socket too: it gets the group first and
  // the group's access after, so no one else ever could.
  if (access.rule.group) {
    if (chown(socketPath.c_str(), static_cast<uid_t>(-1), *access.rule.group) != 0 ||
        chmod(socketPath.c_str(), 0660) != 0) {
      const std::string why = std::strerror(errno);
      unlink(socketPath.c_str());
      return fail("cannot give the socket to group " + access.rule.groupName + ": " + why);
    }
  }
  if (listen(fd.get(), 16) != 0) {
    const std::string why = std::strerror(errno);
    unlink(socketPath.c_str());
    return fail(why);
  }
  return std::unique_ptr<Server>(new Server(socketPath, std::move(fd), handler, std::move(access),
                                            firstRequestTimeoutMs, idleTimeoutMs));
}

Server::Server(std::string path, files::UniqueFd listenFd, RequestHandler& handler, Access access,
               int firstRequestTimeoutMs, int idleTimeoutMs)
    : path_(std::move(path)),
      listenFd_(std::move(listenFd)),
      handler_(handler),
      access_(std::move(access)),
      firstRequestTimeoutMs_(firstRequestTimeoutMs),
      idleTimeoutMs_(idleTimeoutMs) {
  OpenPipe(wakeFd_, O_CLOEXEC);
  OpenPipe(watchWakeFd_, O_CLOEXEC | O_NONBLOCK);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  watchThread_ = std::thread([this] { WatchLoop(); });
}

Server::~Server() {
  Stop();
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  if (wakeFd_[1]) (void)!write(wakeFd_[1].get(), "x", 1);
  if (watchWakeFd_[1]) (void)!write(watchWakeFd_[1].get(), "x", 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (watchThread_.joinable()) watchThread_.join();
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(connections_);
  }
  for (auto& c : all) shutdown(c->fd.get(), SHUT_RDWR);
  for (auto& c : all) {
    if (c->thread.joinable()) c->thread.join();
  }
  all.clear();  // their sockets close here
  listenFd_.reset();
  for (auto* pair : {&wakeFd_, &watchWakeFd_}) {
    for (files::UniqueFd& end : *pair) end.reset();
  }
  unlink(path_.c_str());
}

void Server::AcceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listenFd_.get(), POLLIN, 0}, {wakeFd_[0].get(), POLLIN, 0}};
    const int r = poll(p, wakeFd_[0] ? 2 : 1, 1000);
    if (r <= 0 || stopping_) continue;
    if (!(p[0].revents & POLLIN)) continue;
    files::UniqueFd fd(accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    PeerCredentials peer;
    if (!ReadPeerCredentials(fd.get(), peer) || !Admits(access_.rule, peer)) {
      const std::string why = RefusalText(access_.rule, peer);
      SendRefusal(fd.get(), STATUS_ACCESS_DENIED, why);
      if (access_.refused) access_.refused(peer, why);
      continue;
    }
    const uid_t user = peer.uid;
    std::lock_guard lock(mutex_);
    // Reap finished connections.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const std::shared_ptr<Connection>& c) {
                                        if (!c->done) return false;
                                        c->thread.join();
                                        return true;
                                      }),
                       connections_.end());
    // One user cannot take every connection: the others keep room, and root
    // and the daemon's own user always find some.
    const size_t ofUser = static_cast<size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [user](const std::shared_ptr<Connection>& c) { return c->user == user; }));
    const bool reservedFor = user == 0 || user == geteuid();
    const size_t room = reservedFor ? kMaxConnections : kMaxConnections - kReservedConnections;
    if (ofUser >= kMaxConnectionsPerUser || connections_.size() >= room) {
      SendRefusal(fd.get(), STATUS_INSUFFICIENT_RESOURCES,
                  ofUser >= kMaxConnectionsPerUser
                      ? "too many connections of user " + std::to_string(user) + " (at most " +
                            std::to_string(kMaxConnectionsPerUser) + ")"
                      : "too many connections (at most " + std::to_string(room) +
                            (reservedFor ? "" : " for users other than root and the daemon's") +
                            ")");
      continue;
    }
    // Room for a whole answer in the socket: a picture goes out in one write,
    // not in pieces that each wait for the client to drain the last (the
    // system caps what it grants at net.core.wmem_max).
    const int sendBuffer = static_cast<int>(kAnswerHeaderSize + kMaxAnswerPayload);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    auto c = std::make_shared<Connection>();
    c->id = nextId_++;
    c->fd = std::move(fd);
    c->user = user;
    connections_.push_back(c);
    c->thread = std::thread([this, c] { Serve(c); });
  }
}

void Server::WatchLoop() {
  std::vector<std::shared_ptr<Connection>> busy;
  std::vector<pollfd> fds;
  while (!stopping_) {
    busy.clear();
    {
      std::lock_guard lock(mutex_);
      for (const auto& c : connections_) {
        if (c->busy && !c->hungUp && !c->done) busy.push_back(c);
      }
    }
    fds.assign(1, pollfd{watchWakeFd_[0].get(), POLLIN, 0});
    // Only a hang-up is asked for: a next request queued meanwhile is no event.
    for (const auto& c : busy) fds.push_back({c->fd.get(), POLLRDHUP, 0});
    const int r = poll(fds.data(), fds.size(), 1000);
    if (r <= 0 || stopping_) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(watchWakeFd_[0].get(), drain, sizeof drain) > 0) {
      }
    }
    for (size_t i = 0; i < busy.size(); ++i) {
      if ((fds[i + 1].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
      // Told once; the request's own thread tells Disconnected after.
      if (busy[i]->busy && !busy[i]->hungUp.exchange(true)) handler_.HungUp(busy[i]->id);
    }
  }
}

bool Server::AwaitRequest(const Connection& c, bool first) {
  // The first request must come soon; later ones within the idle time unless
  // the connection holds something (an open stream) the client will come back to.
  for (;;) {
    pollfd p{c.fd.get(), POLLIN, 0};
    const int r = poll(&p, 1, first ? firstRequestTimeoutMs_ : idleTimeoutMs_);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) return true;  // data, or a hang-up the read will see
    if (r < 0 || first || stopping_ || !handler_.Holds(c.id)) return false;
  }
}

void Server::Serve(std::shared_ptr<Connection> c) {
  std::vector<uint8_t> payload;
  std::vector<uint8_t> answer;
  for (bool first = true; !stopping_; first = false) {
    uint8_t header[kRequestHeaderSize];
    // Once begun a request must finish.
    if (!AwaitRequest(*c, first) ||
        !ReadFull(c->fd.get(), header, sizeof header, kMessageTimeoutMs)) {
      break;
    }
    RequestHeader h;
    const HeaderError e = ParseRequestHeader(header, h);
    if (e != HeaderError::kNone) {
      const std::string why = HeaderErrorText(e);
      SendAnswer(
          c->fd.get(), Code{}, h.id, STATUS_INVALID_PARAMETER,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(why.data()), why.size()));
      break;  // out of step: the rest of the stream cannot be trusted
    }
    payload.resize(h.length);
    if (h.length > 0 && !ReadFull(c->fd.get(), payload.data(), h.length, kMessageTimeoutMs)) break;
    // A client that has gone (or a server that stops) drops what is queued:
    // its stream is freed at once, not after every buffered request.
    if (stopping_ || PeerGone(c->fd.get())) break;
    answer.clear();
    c->busy = true;
    if (watchWakeFd_[1]) (void)!write(watchWakeFd_[1].get(), "x", 1);
    EarlyAnswer early(c->fd.get(), h.code, h.id);
    NTSTATUS status = handler_.HandleWithEarlyAnswer(c->id, h.code, payload, answer, early);
    c->busy = false;
    if (c->hungUp) break;
    if (early.begun()) {
      // Sent, or begun, from another thread; a connection whose answer
      // cannot be finished is out of step.
      if (!early.Finish(answer)) break;
      continue;
    }
    if (answer.size() > kMaxAnswerPayload) {
      answer.clear();
      status = STATUS_BUFFER_OVERFLOW;
    }
    SendAnswer(c->fd.get(), h.code, h.id, status, answer);
  }
  handler_.Disconnected(c->id);
  // The client sees the end now; the descriptor closes with the connection,
  // so no other thread ever holds a number that was reused meanwhile.
  shutdown(c->fd.get(), SHUT_RDWR);
  c->done = true;
}

std::unique_ptr<Client> Client::Connect(const std::string& socketPath, std::string* error) {
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) {
    if (error) *error = socketPath + ": socket path empty or too long";
    return nullptr;
  }
  files::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = socketPath + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<Client>(new Client(std::move(fd)));
}

Client::~Client() = default;

bool Client::PeerUser(uid_t* uid) const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

bool Client::PeerGone() const {
  return ks::PeerGone(fd_.get());
}

Client::Result Client::Call(Code code, std::span<const uint8_t> payload,
                            std::vector<uint8_t>& answer, int timeoutMs) {
  Result result;
  // The answer's buffer is kept from call to call and only resized: a caller
  // reading pictures of one size into one vector has it zeroed once, not at
  // every picture. Whatever fails leaves it empty.
  struct EmptyUnlessDelivered {
    std::vector<uint8_t>& answer;
    const Result& result;
    ~EmptyUnlessDelivered() {
      if (!result.delivered) answer.clear();
    }
  } emptyUnlessDelivered{answer, result};
  if (payload.size() > kMaxRequestPayload) {
    result.error = "request payload too long";
    return result;
  }
  const uint32_t id = nextId_++;
  uint8_t header[kRequestHeaderSize];
  EncodeRequestHeader({code, id, static_cast<uint32_t>(payload.size())},
                      std::span<uint8_t, kRequestHeaderSize>(header));
  // A daemon that refuses the connection answers once and closes, possibly
  // before the request is written: read its answer even then.
  const bool sent = WriteHeadAndBody(fd_.get(), header, payload);
  uint8_t ah[kAnswerHeaderSize];
  AnswerHeader a;
  // An answer to an earlier request that this client stopped waiting for (its
  // time ran out) may still come first: it is passed over, not taken for this
  // request's answer.
  for (;;) {
    if (!ReadFull(fd_.get(), ah, sizeof ah, sent ? timeoutMs : 100)) {
      result.error = sent ? "no answer from the daemon" : "the daemon closed the connection";
      return result;
    }
    const HeaderError e = ParseAnswerHeader(ah, a);
    if (e != HeaderError::kNone) {
      result.error = std::string("bad answer: ") + HeaderErrorText(e);
      return result;
    }
    answer.resize(a.length);
    if (a.length > 0 && !ReadFull(fd_.get(), answer.data(), a.length, timeoutMs)) {
      result.error = "answer cut short";
      return result;
    }
    const bool late = a.id != 0 && a.id != id && static_cast<uint32_t>(id - a.id) < (1u << 31);
    if (!late) break;
  }
  if (a.id != id && a.id != 0) {
    result.error = "answer out of step with its request";
    return result;
  }
  result.delivered = true;
  result.status = a.status;
  if (a.id == 0 && id != 0) result.refusal.assign(answer.begin(), answer.end());
  return result;
}

}  // namespace zkm37::ks
