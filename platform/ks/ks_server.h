// Serves one camera's requests on a Unix-domain socket.
//
// Each connection gets its own thread, so a client waiting for a frame never
// holds up another client. Only root, the daemon's own user and the members
// of the admitted group (if any) may connect, checked on the peer's
// credentials with its supplementary groups; anyone else gets an
// access-denied answer saying why and is disconnected. The socket file
// matches: 0600, or 0660 and the admitted group's. One user holds at most
// kMaxConnectionsPerUser connections, and the last kReservedConnections are
// kept for root and the server's own user, so other users cannot lock them
// out; a connection that sends no request within 10 s is closed, and so is
// one idle for a minute after a request unless the handler says it holds
// something (an open stream); a refused client is told why (an answer with
// request id 0, the reason as text). A client that hangs up while its request
// is being handled is noticed at once (the handler hears HungUp, so a wait
// for a picture ends and the stream is freed); its queued requests are
// dropped.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/unique_fd.h"
#include "platform/ks/ks_wire.h"
#include "platform/ks/peer_admission.h"

namespace zkm37::ks {

// The answer of one request, which another thread may send while the
// request's own thread still waits in the handler: the thread that made what
// a read waited for sends it at once, and the waiting thread, which would
// have had to be woken first, only finishes up. The handler orders the two
// threads: Send happens before HandleWithEarlyAnswer returns, and the request
// then returns the status sent with `answer` holding the payload sent.
class EarlyAnswer {
 public:
  // The answer to request `id` (of `code`) on socket `fd`; -1: no socket (a
  // request handled without a server), so Send always refuses.
  EarlyAnswer(int fd, Code code, uint32_t id) : fd_(fd), code_(code), id_(id) {}
  EarlyAnswer(const EarlyAnswer&) = delete;
  EarlyAnswer& operator=(const EarlyAnswer&) = delete;

  // Sends the answer header and as much of `payload` as the socket takes now,
  // without waiting for room; the rest goes out in Finish. False, and nothing
  // sent, when there is no socket, the answer is already begun, or the payload
  // is longer than kMaxAnswerPayload.
  bool Send(NTSTATUS status, std::span<const uint8_t> payload);
  bool begun() const { return begun_; }

  // The request's thread, when its handler has returned: sends what Send
  // left, waiting as a plain answer does. `payload` must be what was given to
  // Send (false, nothing sent, when its size differs: the connection is out
  // of step); false also when the socket fails.
  bool Finish(std::span<const uint8_t> payload);

 private:
  const int fd_;
  const Code code_;
  const uint32_t id_;
  uint8_t header_[kAnswerHeaderSize] = {};
  bool begun_ = false;
  bool failed_ = false;
  size_t length_ = 0;  // of the payload
  size_t sent_ = 0;    // of header and payload
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // One request of a connection, on that connection's thread. Fills `answer`
  // (at most kMaxAnswerPayload bytes) and returns the request's status.
  virtual NTSTATUS Handle(uint64_t connection, Code code, std::span<const uint8_t> payload,
                          std::vector<uint8_t>& answer) = 0;
  // What the server calls: Handle, for a handler that may have the answer
  // sent early from another thread through `early` (see EarlyAnswer). By
  // default plain Handle.
  virtual NTSTATUS HandleWithEarlyAnswer(uint64_t connection, Code code,
                                         std::span<const uint8_t> payload,
                                         std::vector<uint8_t>& answer, EarlyAnswer& early) {
    (void)early;
    return Handle(connection, code, payload, answer);
  }
  // The connection closed (or its client died); whatever it held is freed here.
  virtual void Disconnected(uint64_t connection) = 0;
  // The client hung up while one of its requests is being handled (on
  // another thread than the request's): free what it holds now, so that the
  // request waiting on it ends. Disconnected still follows.
  virtual void HungUp(uint64_t connection) { Disconnected(connection); }
  // True while the connection holds something (an open stream) that keeps it
  // open however long it is idle.
  virtual bool Holds(uint64_t /*connection*/) { return false; }
};

class Server {
 public:
  static constexpr size_t kMaxConnections = 32;
  static constexpr size_t kMaxConnectionsPerUser = 16;
  // Of kMaxConnections, the last ones only root and the server's own user get.
  static constexpr size_t kReservedConnections = 4;
  static constexpr int kIdleTimeoutMs = 60000;

  // Who may connect, and who is told of a refused peer (on the accepting thread).
  struct Access {
    AdmissionRule rule;  // the default admits root and this process's user
    std::function<void(const PeerCredentials&, const std::string& why)> refused;
  };

  // Binds `socketPath` (replacing a stale socket nobody listens on, refusing a
  // live one) and starts accepting. nullptr and a reason on failure.
  // `firstRequestTimeoutMs`: a connection that sends no request within it is
  // closed; `idleTimeoutMs`: likewise between requests, unless it holds something.
  static std::unique_ptr<Server> Listen(const std::string& socketPath, RequestHandler& handler,
                                        std::string* error, int firstRequestTimeoutMs = 10000,
                                        int idleTimeoutMs = kIdleTimeoutMs);
  static std::unique_ptr<Server> Listen(const std::string& socketPath, RequestHandler& handler,
                                        Access access, std::string* error,
                                        int firstRequestTimeoutMs = 10000,
                                        int idleTimeoutMs = kIdleTimeoutMs);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting, disconnects every client (each gets Disconnected) and
  // removes the socket file.
  void Stop();
  const std::string& path() const { return path_; }
  // True from the moment Stop() begins.
  bool stopping() const { return stopping_; }

 private:
  struct Connection;
  Server(std::string path, files::UniqueFd listenFd, RequestHandler& handler, Access access,
         int firstRequestTimeoutMs, int idleTimeoutMs);
  void AcceptLoop();
  // Watches the connections whose requests are being handled for a hang-up.
  void WatchLoop();
  void Serve(std::shared_ptr<Connection> connection);
  // Waits for the next request to begin; false when the connection is to close.
  bool AwaitRequest(const Connection& connection, bool first);

  std::string path_;
  files::UniqueFd listenFd_;
  std::array<files::UniqueFd, 2> wakeFd_;  // read end, write end
  RequestHandler& handler_;
  Access access_;
  int firstRequestTimeoutMs_;
  int idleTimeoutMs_;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::array<files::UniqueFd, 2> watchWakeFd_;
  std::thread watchThread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
};

// A client of one camera's socket.
class Client {
 public:
  static std::unique_ptr<Client> Connect(const std::string& socketPath, std::string* error);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The user that serves the socket, from the kernel's record of the peer.
  bool PeerUser(uid_t* uid) const;
  // True when the daemon has closed its side of the connection (it stopped,
  // or dropped the connection): the next request would fail. Does not wait.
  bool PeerGone() const;

  struct Result {
    bool delivered = false;  // false: the request or answer did not cross (see error)
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::string error;
    std::string refusal;  // why the daemon refused the connection, when it says
  };
  // Sends a request and waits up to timeoutMs for its answer.
  Result Call(Code code, std::span<const uint8_t> payload, std::vector<uint8_t>& answer,
              int timeoutMs = 3000);

 private:
  explicit Client(files::UniqueFd fd) : fd_(std::move(fd)) {}
  files::UniqueFd fd_;
  uint32_t nextId_ = 1;
};

// Reads exactly n bytes, waiting at most timeoutMs in all (-1: no limit).
// False on end of stream, error or time-out.
bool ReadFull(int fd, uint8_t* data, size_t n, int timeoutMs);
bool WriteFull(int fd, const uint8_t* data, size_t n);

}  // namespace zkm37::ks
