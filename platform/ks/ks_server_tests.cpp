#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/ks/ks_server.h"

namespace zkm37::ks {
namespace {

// A request for an answer of `size` bytes (its 4-byte payload), the size it
// asks for, and that answer: byte i is i * 7 + size, so a stale or shifted
// byte shows.
std::vector<uint8_t> SizeRequest(uint32_t size) {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
          static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
}
uint8_t SizedByte(uint32_t i, uint32_t size) {
  return static_cast<uint8_t>(i * 7 + size);
}
uint32_t AskedSize(std::span<const uint8_t> payload) {
  return payload[0] | payload[1] << 8 | payload[2] << 16 | payload[3] << 24;
}
void AppendSizedAnswer(uint32_t size, std::vector<uint8_t>& answer) {
  for (uint32_t i = 0; i < size; ++i) answer.push_back(SizedByte(i, size));
}
// How many bytes of `answer` are not those of the sized answer.
size_t WrongBytes(const std::vector<uint8_t>& answer, uint32_t size) {
  size_t wrong = 0;
  for (uint32_t i = 0; i < size && i < answer.size(); ++i) {
    wrong += answer[i] != SizedByte(i, size);
  }
  return wrong;
}

// Echoes the payload back; kReadFrame waits until released.
class EchoHandler : public RequestHandler {
 public:
  NTSTATUS Handle(uint64_t connection, Code code, std::span<const uint8_t> payload,
                  std::vector<uint8_t>& answer) override {
    lastConnection = connection;
    ++handled;
    if (code == Code::kReadFrame) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (code == Code::kPower) {
      answer.assign(kMaxAnswerPayload + 1, 0);  // too much: the server refuses it
      return STATUS_SUCCESS;
    }
    if (code == Code::kStreamInfo && payload.size() == 4) {
      AppendSizedAnswer(AskedSize(payload), answer);
      return STATUS_SUCCESS;
    }
    answer.assign(payload.begin(), payload.end());
    return code == Code::kGetProperty ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
  }
  // kSnapshotButton with a 4-byte size: an answer of that size (as
  // kStreamInfo's) sent early, from another thread, while this one waits.
  NTSTATUS HandleWithEarlyAnswer(uint64_t connection, Code code, std::span<const uint8_t> payload,
                                 std::vector<uint8_t>& answer, EarlyAnswer& early) override {
    if (code != Code::kSnapshotButton || payload.size() != 4) {
      return Handle(connection, code, payload, answer);
    }
    AppendSizedAnswer(AskedSize(payload), answer);
    std::thread([&] { EXPECT_TRUE(early.Send(STATUS_PENDING, answer)); }).join();
    return STATUS_PENDING;
  }
  void Disconnected(uint64_t connection) override {
    disconnected = connection;
    ++disconnects;
  }
  // As the daemon does: a hang-up frees the stream and so ends a waiting read.
  void HungUp(uint64_t) override {
    ++hungUps;
    if (releaseOnHangUp) release = true;
  }
  bool Holds(uint64_t connection) override { return connection == holder; }

  std::atomic<int> hungUps{0};
  std::atomic<bool> releaseOnHangUp{false};
  std::atomic<uint64_t> holder{0};

  // Atomic because connection threads write these while the test's thread reads them.
  std::atomic<uint64_t> lastConnection{0};
  std::atomic<uint64_t> disconnected{0};
  std::atomic<int> disconnects{0};
  std::atomic<bool> release{false};
  std::atomic<int> handled{0};
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zkm37-ks-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "cam.sock").string();
    std::string why;
    server_ = Server::Listen(path_, handler_, &why, kFirstRequestMs, kIdleMs);
    ASSERT_TRUE(server_) << why;
  }
  static constexpr int kFirstRequestMs = 300;
  static constexpr int kIdleMs = 300;
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A raw connection for sending bytes no client would.
  int RawConnect() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy fits, because SetUp's Listen has already accepted this path as short enough.
    std::strcpy(addr.sun_path, path_.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  std::filesystem::path dir_;
  std::string path_;
  EchoHandler handler_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, RequestsAreAnsweredWithStatusAndPayload) {
  auto client = Client::Connect(path_, nullptr);
  ASSERT_TRUE(client);
  std::vector<uint8_t> answer;
  const std::vector<uint8_t> payload = {1, 2, 3};
  auto r = client->Call(Code::kSetProperty, payload, answer);
  ASSERT_TRUE(r.delivered) << r.error;
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(answer, payload);
  r = client->Call(Code::kGetProperty, {}, answer);
  EXPECT_EQ(r.status, STATUS_NOT_SUPPORTED);
  // The handler returns success with one byte too many; the server swaps that for the overflow
  // status and an empty answer.
  r = client->Call(Code::kPower, {}, answer);
  EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_TRUE(answer.empty());
  // This one is stopped in the client, before anything is sent.
  std::vector<uint8_t> big(kMaxRequestPayload + 1);
  r = client->Call(Code::kSetProperty, big, answer);
  EXPECT_FALSE(r.delivered);
}

// One answer vector serves call after call, answers growing and shrinking
// (a picture's size, a header's, nothing, the largest there is); a call that
// fails leaves it empty.
TEST_F(ServerTest, AnswersOfEverySizeCrossWholeIntoOneVector) {
  auto client = Client::Connect(path_, nullptr);
  ASSERT_TRUE(client);
  std::vector<uint8_t> answer;
  for (uint32_t size : {460816u, 16u, 0u, kMaxAnswerPayload, 460816u, 460816u, 3u}) {
    SCOPED_TRACE(size);
    const auto r = client->Call(Code::kStreamInfo, SizeRequest(size), answer);
    ASSERT_TRUE(r.delivered) << r.error;
    ASSERT_EQ(answer.size(), size);
    EXPECT_EQ(WrongBytes(answer, size), 0u);
  }
  const auto r = client->Call(Code::kReadFrame, std::vector<uint8_t>{9}, answer, 50);
  EXPECT_FALSE(r.delivered);
  EXPECT_TRUE(answer.empty());
  handler_.release = true;
}

// A call whose time ran out leaves its answer to come later; the next call
// passes over it and takes its own.
// An answer sent early by another thread reaches the client whole, and the
// connection stays in step for the next request.
TEST_F(ServerTest, AnAnswerSentEarlyFromAnotherThreadArrivesWhole) {
  auto client = Client::Connect(path_, nullptr);
  ASSERT_TRUE(client);
  std::vector<uint8_t> answer;
  for (uint32_t size : {460816u, 0u, 17u}) {
    SCOPED_TRACE(size);
    const auto r = client->Call(Code::kSnapshotButton, SizeRequest(size), answer);
    ASSERT_TRUE(r.delivered) << r.error;
    EXPECT_EQ(r.status, STATUS_PENDING);
    ASSERT_EQ(answer.size(), size);
    EXPECT_EQ(WrongBytes(answer, size), 0u);
    const std::vector<uint8_t> echo = {4, 5};
    ASSERT_TRUE(client->Call(Code::kSetProperty, echo, answer).delivered);
    EXPECT_EQ(answer, echo);
  }
}

// What the socket does not take at once waits for Finish; an answer is sent
// once, and finished only with the payload it began with.
TEST(EarlyAnswerTest, WhatDoesNotFitGoesOutInFinish) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> payload(300000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + i / 256);

  EarlyAnswer early(fds[0], Code::kReadFrame, 42);
  EXPECT_FALSE(early.Finish(payload));  // nothing begun
  ASSERT_TRUE(early.Send(STATUS_SUCCESS, payload));
  EXPECT_TRUE(early.begun());
  EXPECT_FALSE(early.Send(STATUS_SUCCESS, payload));  // once
  // Nothing read yet: the socket took only part, and did not wait for room.
  pollfd p{fds[1], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_FALSE(early.Finish(std::span(payload).first(10)));  // another payload

  std::vector<uint8_t> got(kAnswerHeaderSize + payload.size());
  std::thread reader([&] { EXPECT_TRUE(ReadFull(fds[1], got.data(), got.size(), 5000)); });
  EXPECT_TRUE(early.Finish(payload));
  reader.join();
  AnswerHeader h;
  ASSERT_EQ(ParseAnswerHeader(std::span(got).first(kAnswerHeaderSize), h), HeaderError::kNone);
  EXPECT_EQ(h.code, Code::kReadFrame);
  EXPECT_EQ(h.id, 42u);
  EXPECT_EQ(h.status, STATUS_SUCCESS);
  EXPECT_EQ(h.length, payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + kAnswerHeaderSize));
  close(fds[0]);
  close(fds[1]);

  EarlyAnswer none(-1, Code::kReadFrame, 1);  // no socket
  EXPECT_FALSE(none.Send(STATUS_SUCCESS, payload));
  EXPECT_FALSE(none.begun());
}

// A call whose time ran out leaves its answer to come later; the next call
// passes over it and takes its own.
TEST_F(ServerTest, ALateAnswerToAnAbandonedCallIsPassedOver) {
  auto client = Client::Connect(path_, nullptr);
  ASSERT_TRUE(client);
  std::vector<uint8_t> answer;
  // Gives up after 50 ms while the handler still holds the request. Its echo would be {9}, so
  // taking it for the next call's answer would show up against {4, 5}.
  auto r = client->Call(Code::kReadFrame, std::vector<uint8_t>{9}, answer, 50);
  EXPECT_FALSE(r.delivered);
  handler_.release = true;
  const std::vector<uint8_t> payload = {4, 5};
  r = client->Call(Code::kSetProperty, payload, answer);
  ASSERT_TRUE(r.delivered) << r.error;
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(answer, payload);
}

TEST_F(ServerTest, MalformedAndOversizedHeadersGetAnErrorAndADisconnect) {
  struct Case {
    const char* name;
    uint32_t magic;
    uint16_t code;
    uint32_t length;
  };
  // Each case spoils one header field and keeps the other two valid, so the refusal can come only
  // from that field.
  const Case cases[] = {
      {"bad magic", 0xDEADBEEF, 1, 0},
      {"unknown code", kRequestMagic, 99, 0},
      {"oversized", kRequestMagic, 1, kMaxRequestPayload + 1},
  };
  for (const auto& c : cases) {
    const int fd = RawConnect();
    uint8_t h[kRequestHeaderSize];
    EncodeRequestHeader({static_cast<Code>(c.code), 7, c.length},
                        std::span<uint8_t, kRequestHeaderSize>(h));
    // The encoder takes no magic, so the case's own value is written over the first four bytes
    // afterwards.
    std::memcpy(h, &c.magic, 4);
    ASSERT_TRUE(WriteFull(fd, h, sizeof h));
    uint8_t ah[kAnswerHeaderSize];
    ASSERT_TRUE(ReadFull(fd, ah, sizeof ah, 2000)) << c.name;
    AnswerHeader a;
    ASSERT_EQ(ParseAnswerHeader(ah, a), HeaderError::kNone) << c.name;
    EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER) << c.name;
    std::vector<uint8_t> why(a.length);
    ASSERT_TRUE(ReadFull(fd, why.data(), why.size(), 2000));
    uint8_t more;
    EXPECT_FALSE(ReadFull(fd, &more, 1, 2000)) << c.name << ": still connected";
    close(fd);
  }
  // The server still serves others.
  auto client = Client::Connect(path_, nullptr);
  std::vector<uint8_t> answer;
  EXPECT_TRUE(client->Call(Code::kDeviceInfo, {}, answer).delivered);
}

TEST_F(ServerTest, ABlockedClientDoesNotHoldUpAnotherAndDisconnectIsReported) {
  auto reader = Client::Connect(path_, nullptr);
  auto other = Client::Connect(path_, nullptr);
  std::thread blocked([&] {
    std::vector<uint8_t> answer;
    reader->Call(Code::kReadFrame, {}, answer, 10000);
  });
  std::vector<uint8_t> answer;
  auto r = other->Call(Code::kDeviceInfo, {}, answer, 2000);
  EXPECT_TRUE(r.delivered) << r.error;
  handler_.release = true;
  blocked.join();
  // Taken while both clients are still connected, so closing `other` must add exactly one.
  const int before = handler_.disconnects;
  other.reset();
  // Disconnected runs on the server's thread some time after the client closes, so the test polls
  // for up to one second.
  for (int i = 0; i < 200 && handler_.disconnects == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(handler_.disconnects, before + 1);
}

TEST_F(ServerTest, ASecondServerOnALiveSocketIsRefusedAStaleOneReplaced) {
  std::string why;
  EchoHandler h2;
  EXPECT_FALSE(Server::Listen(path_, h2, &why));
  EXPECT_NE(why.find("already listening"), std::string::npos);
  server_.reset();  // removes the socket file; leave a stale one instead
  // Binding creates the file, and closing the descriptor does not remove it. As nobody ever
  // listened on it, the probe in Listen fails to connect and the file is replaced.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path_.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  server_ = Server::Listen(path_, handler_, &why);
  EXPECT_TRUE(server_) << why;
}

TEST_F(ServerTest, OtherUsersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::filesystem::permissions(dir_, std::filesystem::perms::all);
  // With the file modes open to all, the connection itself succeeds and the refusal has to come
  // from the credential check.
  std::filesystem::permissions(path_, std::filesystem::perms::all);  // only credentials stop them
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit code names the step that failed: 3 for the change of user, 4 for the connection, 5
    // for the wrong answer. The child leaves with _exit so that it runs none of the parent's test
    // teardown, which would remove the socket in use.
    if (setuid(65534) != 0) _exit(3);
    auto client = Client::Connect(path_, nullptr);
    if (!client) _exit(4);
    std::vector<uint8_t> answer;
    auto r = client->Call(Code::kDeviceInfo, {}, answer, 2000);
    _exit(r.delivered && r.status == STATUS_ACCESS_DENIED ? 0 : 5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

constexpr gid_t kCameras = 54320;

// A server that admits the members of group kCameras, its socket in a folder
// anyone may enter.
struct GroupServer {
  explicit GroupServer(const std::string& name,
                       std::function<void(const PeerCredentials&, const std::string&)> refused = {})
      : dir(std::filesystem::temp_directory_path() /
            ("zkm37-ks-" + name + "-" + std::to_string(getpid()))),
        path((dir / "cam.sock").string()) {
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    Server::Access access;
    access.rule.owner = geteuid();
    access.rule.group = kCameras;
    access.rule.groupName = "cameras";
    access.refused = std::move(refused);
    server = Server::Listen(path, handler, access, &why);
  }
  ~GroupServer() {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::string path;
  EchoHandler handler;
  std::string why;
  std::unique_ptr<Server> server;
};

// The group rule as the kernel reports a peer: its user, its primary group and
// its supplementary groups. Each case connects from a child that took those
// credentials (numbers only: no accounts are needed).
TEST(GroupAdmission, MembersByAnyGroupAreServedOthersAreToldWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::atomic<int> refusals{0};
  GroupServer group("g", [&](const PeerCredentials&, const std::string&) { ++refusals; });
  ASSERT_TRUE(group.server) << group.why;
  const std::string& path = group.path;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);  // the socket matches the rule
  EXPECT_EQ(st.st_gid, kCameras);
  chmod(path.c_str(), 0666);  // only the credentials stop a stranger now

  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool served;
  };
  const Case cases[] = {
      {"supplementary member", 54321, 54321, {100, kCameras}, true},
      {"primary member", 54322, kCameras, {}, true},
      {"stranger", 54323, 54323, {100, 54324}, false},
      {"root", 0, 0, {}, true},
  };
  for (const Case& c : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgroups(c.groups.size(), c.groups.data()) != 0 || setgid(c.gid) != 0 ||
          setuid(c.uid) != 0) {
        _exit(3);
      }
      auto client = Client::Connect(path, nullptr);
      if (!client) _exit(4);
      std::vector<uint8_t> answer;
      const auto r = client->Call(Code::kDeviceInfo, {}, answer, 2000);
      if (!r.delivered) _exit(5);
      if (r.status == STATUS_SUCCESS) _exit(0);
      const std::string text(answer.begin(), answer.end());
      const bool told = r.status == STATUS_ACCESS_DENIED &&
                        text.find("54323 may not use these cameras") != std::string::npos &&
                        text.find("members of group cameras") != std::string::npos;
      _exit(told ? 10 : 6);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), c.served ? 0 : 10) << c.what;
  }
  EXPECT_EQ(refusals, 1);
}

// Queues `n` frame reads on a raw connection without waiting for answers.
void QueueReads(int fd, int n) {
  std::vector<uint8_t> all(static_cast<size_t>(n) * kRequestHeaderSize);
  for (int i = 0; i < n; ++i) {
    // Ids start at 1, because 0 marks a refusal that answers no request.
    EncodeRequestHeader(
        {Code::kReadFrame, static_cast<uint32_t>(i + 1), 0},
        std::span<uint8_t, kRequestHeaderSize>(
            all.data() + static_cast<size_t>(i) * kRequestHeaderSize, kRequestHeaderSize));
  }
  ASSERT_TRUE(WriteFull(fd, all.data(), all.size()));  // in one go, as a burst
}

// A client that queues many slow requests and dies, or a server stopped under
// such a queue: the queue is dropped, not served to nobody.
TEST_F(ServerTest, AHungUpClientsQueuedRequestsAreDropped) {
  int fd = RawConnect();
  // The first read is held in the handler while the other 499 wait in the socket's buffer.
  QueueReads(fd, 500);
  while (handler_.handled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  close(fd);  // dies while its first read waits
  // Released only after the close, so when the server picks up the second request it finds the
  // client gone and never passes it to the handler.
  handler_.release = true;
  for (int i = 0; i < 400 && handler_.disconnects == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(handler_.disconnects, 1);
  EXPECT_EQ(handler_.handled, 1);

  // Blocks the handler again and restarts the count for the second half, where the server stops
  // instead of the client.
  handler_.release = false;
  handler_.handled = 0;
  fd = RawConnect();
  QueueReads(fd, 500);
  while (handler_.handled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread stop([&] { server_->Stop(); });
  while (!server_->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  handler_.release = true;  // the request being served finishes; the others are dropped
  stop.join();
  EXPECT_EQ(handler_.handled, 1);
  close(fd);
}

// Idle connections cannot lock others out: one user holds at most half of
// them, a connection that sends nothing is closed, and a refused client hears why.
TEST_F(ServerTest, IdleConnectionsAreLimitedPerUserAndTimedOut) {
  std::vector<int> idle;
  for (size_t i = 0; i < Server::kMaxConnectionsPerUser; ++i) idle.push_back(RawConnect());
  // Connecting succeeds even over the limit, since the kernel completes it before the server
  // accepts; the refusal arrives as the answer to the first call.
  auto refused = Client::Connect(path_, nullptr);
  ASSERT_TRUE(refused);
  std::vector<uint8_t> answer;
  const auto r = refused->Call(Code::kDeviceInfo, {}, answer, 2000);
  EXPECT_EQ(r.status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(r.refusal, "too many connections of user " + std::to_string(geteuid()) + " (at most " +
                           std::to_string(Server::kMaxConnectionsPerUser) + ")");

  // The idle ones are closed once their time for a first request is up.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to 6 s, twenty times the limit, to allow for a slow machine. A closed peer makes
    // the socket readable, and recv then returns 0.
    ASSERT_EQ(poll(&p, 1, 20 * kFirstRequestMs), 1) << "still connected";
    uint8_t byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "not closed";
    close(fd);
  }
  // Accepting this client first reaps the finished connections, which gives the user room again.
  auto later = Client::Connect(path_, nullptr);
  EXPECT_TRUE(later->Call(Code::kDeviceInfo, {}, answer, 2000).delivered);
}

// True when the peer closed `fd` within `ms` (the next read sees the end).
bool ClosedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  uint8_t byte;
  return poll(&p, 1, ms) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Sends one request and reads its answer on a raw connection.
bool OneRequest(int fd) {
  uint8_t header[kRequestHeaderSize];
  EncodeRequestHeader({Code::kDeviceInfo, 1, 0}, std::span<uint8_t, kRequestHeaderSize>(header));
  uint8_t answer[kAnswerHeaderSize];
  return WriteFull(fd, header, sizeof header) && ReadFull(fd, answer, sizeof answer, 2000);
}

// A connection idle after its requests is closed too, unless what it holds
// (an open stream) keeps it.
TEST_F(ServerTest, ConnectionsIdleAfterARequestAreClosedUnlessTheyHoldSomething) {
  const int idle = RawConnect();
  ASSERT_TRUE(OneRequest(idle));
  const int holding = RawConnect();
  ASSERT_TRUE(OneRequest(holding));
  handler_.holder = handler_.lastConnection.load();
  EXPECT_TRUE(ClosedWithin(idle, 20 * kIdleMs));
  EXPECT_FALSE(ClosedWithin(holding, 4 * kIdleMs));
  EXPECT_TRUE(OneRequest(holding));  // still served
  close(idle);
  close(holding);
}

// A client that dies while its request waits (a frame read on a silent
// camera) is noticed at once: the handler frees what it held, which ends the
// wait, rather than after the wait ran out.
TEST_F(ServerTest, AClientDyingDuringARequestIsToldToTheHandlerAtOnce) {
  handler_.releaseOnHangUp = true;
  const int fd = RawConnect();
  QueueReads(fd, 1);
  while (handler_.handled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  close(fd);
  for (int i = 0; i < 400 && handler_.disconnects == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(handler_.hungUps, 1);
  EXPECT_EQ(handler_.disconnects, 1);
  EXPECT_EQ(handler_.handled, 1);
}

// Other users together cannot take the connections kept for root and the
// daemon's own user.
TEST(ConnectionRoom, RootAndTheDaemonsUserKeepRoomOthersCannotTake) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  GroupServer group("room");
  ASSERT_TRUE(group.server) << group.why;
  const std::string& path = group.path;

  // Two members each open as many connections as they are let, send a
  // request on each and stay idle; each tells how many it got.
  struct Member {
    pid_t pid;
    int report;  // the member writes its count here
    int hold;    // closing this lets it go
  };
  std::vector<Member> members;
  for (uid_t uid : {54321u, 54322u}) {
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      close(hold[1]);
      if (setgroups(0, nullptr) != 0 || setgid(kCameras) != 0 || setuid(uid) != 0) _exit(3);
      std::vector<std::unique_ptr<Client>> held;
      for (size_t i = 0; i < Server::kMaxConnections; ++i) {
        auto client = Client::Connect(path, nullptr);
        std::vector<uint8_t> answer;
        if (!client || client->Call(Code::kDeviceInfo, {}, answer, 2000).status != STATUS_SUCCESS) {
          break;
        }
        held.push_back(std::move(client));
      }
      const uint8_t count = static_cast<uint8_t>(held.size());
      (void)!write(report[1], &count, 1);
      char c;
      (void)!read(hold[0], &c, 1);
      _exit(0);
    }
    close(report[1]);
    close(hold[0]);
    members.push_back({child, report[0], hold[1]});
    uint8_t count = 0;
    ASSERT_EQ(read(report[0], &count, 1), 1);
  }
  auto client = Client::Connect(path, nullptr);
  ASSERT_TRUE(client);
  std::vector<uint8_t> answer;
  const auto r = client->Call(Code::kDeviceInfo, {}, answer, 2000);
  EXPECT_TRUE(r.delivered);
  EXPECT_EQ(r.status, STATUS_SUCCESS) << r.refusal;
  // Each member inherited the other's pipe ends: all are closed before any wait.
  for (const Member& m : members) {
    close(m.hold);
    close(m.report);
  }
  for (const Member& m : members) waitpid(m.pid, nullptr, 0);
  client.reset();
}

}  // namespace
}  // namespace zkm37::ks
