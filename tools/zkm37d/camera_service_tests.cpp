// The request service's picture queue, driven straight through Handle with a
// camera whose pictures the test hands in one by one.
#include "tools/zkm37d/camera_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/stream_formats.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/virtual_clock.h"
#include "tools/zkm37d/stub_camera_host.h"

namespace zkm37::daemon {
namespace {

// Pictures reach the service only when the test calls Deliver: written into
// the buffer the service gives, as the driver decodes them, or (inPlace
// false) handed over from the camera's own buffer.
class HandFedCamera final : public StubCameraHost {
 public:
  NTSTATUS StartCapture(PictureSink sink, PictureBuffer buffer) override {
    sink_ = std::move(sink);
    buffer_ = std::move(buffer);
    return STATUS_SUCCESS;
  }
  NTSTATUS StopCapture() override {
    sink_ = {};
    buffer_ = {};
    return STATUS_SUCCESS;
  }

  void Deliver(std::span<const uint8_t> picture, uint64_t packetUs = 0) {
    if (!inPlace) {
      sink_(picture, packetUs);
      return;
    }
    const std::span<uint8_t> into = buffer_(picture.size());
    ASSERT_GE(into.size(), picture.size());
    std::copy(picture.begin(), picture.end(), into.begin());
    sink_(into.first(picture.size()), packetUs);
  }

  bool inPlace = true;

 private:
  PictureSink sink_;
  PictureBuffer buffer_;
};

constexpr uint64_t kClient = 7;
constexpr size_t kFormat = 0;  // 160x120
constexpr uint32_t kWidth = 160, kHeight = 120;
constexpr size_t kMarkerOffset = kWidth * kHeight - 1;  // last luma byte

// Picture `k` carries k in its first byte; `marked` sets the still marker.
std::vector<uint8_t> Picture(uint8_t k, bool marked) {
  std::vector<uint8_t> p(kWidth * kHeight * 3 / 2, 0x80);
  p[0] = k;
  p[kMarkerOffset] = marked ? 0x81 : 0x80;
  return p;
}

// The test client opens the stream at 160x120 and runs it.
void OpenAndRun(CameraService& service) {
  ASSERT_EQ(kStreamFormats[kFormat].outputWidth, kWidth);
  std::vector<uint8_t> payload, answer;
  ks::EncodeOpenStream({static_cast<uint32_t>(kFormat), kMinFrameTime}, payload);
  ASSERT_EQ(service.Handle(kClient, ks::Code::kOpenStream, payload, answer), STATUS_SUCCESS);
  payload.clear();
  ks::EncodeU32(static_cast<uint32_t>(ks::StreamState::kRun), payload);
  ASSERT_EQ(service.Handle(kClient, ks::Code::kSetState, payload, answer), STATUS_SUCCESS);
}

class CameraServiceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenAndRun(service_)); }

  struct Read {
    uint8_t k;
    bool marked;
    uint32_t dropped;
  };
  // Every picture waiting, oldest first.
  std::vector<Read> ReadAll() {
    std::vector<Read> reads;
    for (;;) {
      std::vector<uint8_t> payload, answer;
      ks::EncodeU32(0, payload);
      if (service_.Handle(kClient, ks::Code::kReadFrame, payload, answer) != STATUS_SUCCESS) break;
      const auto header = ks::ParseFrameHeader(answer);
      EXPECT_TRUE(header);
      EXPECT_EQ(answer.size(), ks::kFrameHeaderSize + kWidth * kHeight * 3 / 2);
      if (!header || answer.size() <= ks::kFrameHeaderSize + kMarkerOffset) break;
      reads.push_back({answer[ks::kFrameHeaderSize],
                       (answer[ks::kFrameHeaderSize + kMarkerOffset] & 1) != 0, header->dropped});
    }
    return reads;
  }

  HandFedCamera camera_;
  CameraService service_{kernel::SystemClock(), camera_, "zkm37-1", "test"};
};

// A reader that falls behind loses the oldest pictures, never a marked one:
// the presses all reach it, in order, and the count of dropped pictures is
// told with the next read. Pictures written into the service's buffers keep
// them while they wait (the next picture goes into another).
TEST_F(CameraServiceQueueTest, ASlowReaderLosesPicturesButNoPress) {
  struct Case {
    const char* what;
    std::vector<bool> marked;  // of pictures 0, 1, ...
    std::vector<uint8_t> kept;
  };
  const std::vector<Case> cases = {
      {"no press: the newest four", {0, 0, 0, 0, 0, 0, 0}, {3, 4, 5, 6}},
      {"the oldest is marked", {1, 0, 0, 0, 0, 0, 0}, {0, 4, 5, 6}},
      {"two presses early on", {0, 1, 0, 1, 0, 0, 0, 0, 0}, {1, 3, 7, 8}},
      {"the newest is marked", {0, 0, 0, 0, 0, 1}, {2, 3, 4, 5}},
      // With every queued picture marked the oldest goes after all.
      {"five presses in a row", {1, 1, 1, 1, 1}, {1, 2, 3, 4}},
  };
  for (const bool inPlace : {true, false}) {
    camera_.inPlace = inPlace;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (inPlace ? ", written in place" : ", copied"));
      for (size_t k = 0; k < c.marked.size(); ++k) {
        camera_.Deliver(Picture(static_cast<uint8_t>(k), c.marked[k]));
      }
      const std::vector<Read> reads = ReadAll();
      std::vector<uint8_t> kept;
      for (const Read& r : reads) {
        kept.push_back(r.k);
        EXPECT_EQ(r.marked, c.marked[r.k]) << "picture " << int{r.k};
      }
      EXPECT_EQ(kept, c.kept);
      ASSERT_FALSE(reads.empty());
      EXPECT_EQ(reads.front().dropped, c.marked.size() - c.kept.size());
      for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i].dropped, 0u);
    }
  }
}

// The timing request tells the owner when its last picture's frame was
// completed, queued and answered, on the machine's monotonic clock.
TEST_F(CameraServiceQueueTest, TimingIsOfTheLastPictureRead) {
  std::vector<uint8_t> answer;
  EXPECT_EQ(service_.Handle(kClient, ks::Code::kPictureTiming, {}, answer),
            STATUS_INVALID_DEVICE_STATE);  // nothing read yet
  const uint64_t before = kernel::MonotonicUs();
  camera_.Deliver(Picture(0, false), before - 700);
  camera_.Deliver(Picture(1, false), before - 300);
  uint32_t lastSequence = 0;
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> payload;
    ks::EncodeU32(0, payload);
    answer.clear();  // as the server hands each request an empty answer
    ASSERT_EQ(service_.Handle(kClient, ks::Code::kReadFrame, payload, answer), STATUS_SUCCESS);
    const auto header = ks::ParseFrameHeader(answer);
    ASSERT_TRUE(header);
    lastSequence = header->sequence;
  }
  const uint64_t after = kernel::MonotonicUs();
  answer.clear();
  ASSERT_EQ(service_.Handle(kClient, ks::Code::kPictureTiming, {}, answer), STATUS_SUCCESS);
  const auto timing = ks::ParsePictureTiming(answer);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->sequence, lastSequence);
  EXPECT_EQ(timing->packetUs, before - 300);
  EXPECT_GE(timing->queuedUs, before);
  EXPECT_GE(timing->answeredUs, timing->queuedUs);
  EXPECT_LE(timing->answeredUs, after);

  EXPECT_EQ(service_.Handle(kClient + 1, ks::Code::kPictureTiming, {}, answer),
            STATUS_INVALID_DEVICE_REQUEST);  // not the stream's owner
  const std::vector<uint8_t> stray = {0};
  EXPECT_EQ(service_.Handle(kClient, ks::Code::kPictureTiming, stray, answer),
            STATUS_INVALID_PARAMETER);
}

// A read that waits when its picture comes is answered by the picture's
// thread straight onto the socket, and the read returns that very answer (for
// the server to finish); a picture with no read waiting is queued, and so is
// one that comes after a read gave up. Virtual time: the reader is waiting
// whenever the test's thread sleeps.
TEST(CameraServiceEarlyAnswerTest, AWaitingReadIsAnsweredByThePicturesThread) {
  kernel::VirtualClock clock;
  HandFedCamera camera;
  CameraService service(clock, camera, "zkm37-1", "test");
  ASSERT_NO_FATAL_FAILURE(OpenAndRun(service));
  std::vector<uint8_t> payload, answer;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  const size_t answerSize = ks::kFrameHeaderSize + kWidth * kHeight * 3 / 2;
  // What the socket holds: the answer's payload, or nothing.
  auto onSocket = [&] {
    std::vector<uint8_t> bytes(ks::kAnswerHeaderSize + answerSize + 1);
    const ssize_t n = recv(fds[1], bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (bytes.size() <= ks::kAnswerHeaderSize) return std::vector<uint8_t>{};
    return std::vector<uint8_t>(bytes.begin() + ks::kAnswerHeaderSize, bytes.end());
  };
  // A read of at most `waitMs` with an answer on the socket, while the test
  // sleeps `sleepMs` and then hands in `picture` (if any).
  struct Result {
    NTSTATUS status;
    std::vector<uint8_t> answer;
    bool begun;
  };
  auto read = [&](uint32_t waitMs, uint64_t sleepMs, int picture) {
    Result r{STATUS_UNSUCCESSFUL, {}, false};
    ks::EarlyAnswer early(fds[0], ks::Code::kReadFrame, 5);
    std::vector<uint8_t> timeout;
    ks::EncodeU32(waitMs, timeout);
    kernel::Thread reader(clock, [&] {
      r.status =
          service.HandleWithEarlyAnswer(kClient, ks::Code::kReadFrame, timeout, r.answer, early);
    });
    clock.Advance(sleepMs);
    if (picture >= 0) camera.Deliver(Picture(static_cast<uint8_t>(picture), picture == 2));
    EXPECT_TRUE(reader.Join());
    r.begun = early.begun();
    return r;
  };

  Result r = read(1000, 5, 1);  // waiting when the picture comes
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_TRUE(r.begun);
  ASSERT_EQ(r.answer.size(), answerSize);
  EXPECT_EQ(r.answer[ks::kFrameHeaderSize], 1);
  EXPECT_EQ(onSocket(), r.answer);

  r = read(10, 20, 2);  // given up before the picture comes
  EXPECT_EQ(r.status, STATUS_TIMEOUT);
  EXPECT_FALSE(r.begun);
  EXPECT_TRUE(onSocket().empty());
  camera.Deliver(Picture(3, false));  // no read waits
  r = read(1000, 5, 4);               // the queued ones come first, from the queue
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_FALSE(r.begun);
  ASSERT_EQ(r.answer.size(), answerSize);
  EXPECT_EQ(r.answer[ks::kFrameHeaderSize], 2);
  EXPECT_EQ(r.answer[ks::kFrameHeaderSize + kMarkerOffset] & 1, 1);  // the press kept
  const auto header = ks::ParseFrameHeader(r.answer);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->sequence, 2u);  // numbered in the order they came
  EXPECT_EQ(header->dropped, 0u);
  EXPECT_TRUE(onSocket().empty());
  for (const uint8_t k : {3, 4}) {
    payload.clear();
    ks::EncodeU32(0, payload);
    answer.clear();
    ASSERT_EQ(service.Handle(kClient, ks::Code::kReadFrame, payload, answer), STATUS_SUCCESS);
    EXPECT_EQ(answer[ks::kFrameHeaderSize], k);
  }
  close(fds[0]);
  close(fds[1]);
}

// A camera that delivers nothing and counts what it was asked to do; its
// bandwidth or its capture start can be made to fail.
class CountingCamera final : public StubCameraHost {
 public:
  NTSTATUS AllocateBandwidth(size_t, int64_t, ks::PacketCapShortfall&) override {
    ++allocations;
    return allocateStatus;
  }
  NTSTATUS FreeBandwidth() override {
    ++frees;
    return STATUS_SUCCESS;
  }
  NTSTATUS StartCapture(PictureSink, PictureBuffer) override {
    ++starts;
    return startStatus;
  }
  NTSTATUS StopCapture() override {
    ++stops;
    return STATUS_SUCCESS;
  }

  NTSTATUS allocateStatus = STATUS_SUCCESS;
  NTSTATUS startStatus = STATUS_SUCCESS;
  int allocations = 0, frees = 0, starts = 0, stops = 0;
};

constexpr uint64_t kOther = 9;

struct Step {
  uint64_t from;
  ks::Code code;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) ks::EncodeU32(v, out);
  return out;
}
// The format index, then the frame time (u64, 100-ns units).
Step Open(uint64_t from, uint32_t format = 0, uint64_t frameTime = 333333) {
  return {from, ks::Code::kOpenStream,
          U32s({format, static_cast<uint32_t>(frameTime), static_cast<uint32_t>(frameTime >> 32)})};
}
Step SetState(uint64_t from, uint32_t state) {
  return {from, ks::Code::kSetState, U32s({state})};
}
Step Read(uint64_t from, uint32_t timeoutMs = 0) {
  return {from, ks::Code::kReadFrame, U32s({timeoutMs})};
}
Step Close(uint64_t from) {
  return {from, ks::Code::kCloseStream, {}};
}

// Where a case starts: nobody holds the stream, this client holds it in one
// of the four run states (0 stop, 1 acquire, 2 pause, 3 run), or another
// client holds it running.
enum class Start { kClosed, kStop, kAcquire, kPause, kRun, kOtherRuns };

struct ServiceRig {
  CountingCamera camera;
  CameraService service{kernel::SystemClock(), camera, "zkm37-1", "test"};

  NTSTATUS Send(const Step& step) {
    std::vector<uint8_t> answer;
    return service.Handle(step.from, step.code, step.payload, answer);
  }
  bool Reach(Start start) {
    if (start == Start::kClosed) return true;
    const uint64_t holder = start == Start::kOtherRuns ? kOther : kClient;
    const uint32_t state = start == Start::kStop      ? 0
                           : start == Start::kAcquire ? 1
                           : start == Start::kPause   ? 2
                                                      : 3;
    return Send(Open(holder)) == STATUS_SUCCESS && Send(SetState(holder, state)) == STATUS_SUCCESS;
  }
  // The stream's state and whether it is held, as device information shows them.
  std::pair<uint32_t, bool> Shown() {
    std::vector<uint8_t> answer;
    const NTSTATUS status = service.Handle(kClient, ks::Code::kDeviceInfo, {}, answer);
    const auto info = ks::ParseDeviceInfo(answer);
    if (status != STATUS_SUCCESS || !info) return {99, false};
    return {info->streamState, (info->flags & ks::kDeviceStreamOpen) != 0};
  }
};

// Each request in each state of the stream gets its own status and leaves the
// stream in the state device information then shows.
TEST(CameraServiceStateTest, EveryRequestInEveryStreamStateGetsItsStatus) {
  const struct {
    const char* what;
    Start start;
    Step step;
    NTSTATUS status;
    uint32_t stateAfter;
    bool heldAfter;
  } cases[] = {
      {"open a free stream", Start::kClosed, Open(kClient), STATUS_SUCCESS, 0, true},
      {"open with a frame time of 0", Start::kClosed, Open(kClient, 0, 0), STATUS_INVALID_PARAMETER,
       0, false},
      {"open a seventh format", Start::kClosed, Open(kClient, 6), STATUS_INVALID_PARAMETER, 0,
       false},
      {"open faster than 30 a second", Start::kClosed, Open(kClient, 0, 333332),
       STATUS_INVALID_PARAMETER, 0, false},
      {"run a stream nobody opened", Start::kClosed, SetState(kClient, 3),
       STATUS_INVALID_DEVICE_REQUEST, 0, false},
      {"read a stream nobody opened", Start::kClosed, Read(kClient), STATUS_INVALID_DEVICE_REQUEST,
       0, false},
      {"close a stream nobody opened", Start::kClosed, Close(kClient),
       STATUS_INVALID_DEVICE_REQUEST, 0, false},
      {"a run state beyond run", Start::kStop, SetState(kClient, 4), STATUS_INVALID_PARAMETER, 0,
       true},
      {"a second open by the owner", Start::kStop, Open(kClient), STATUS_DEVICE_BUSY, 0, true},
      {"read while stopped", Start::kStop, Read(kClient), STATUS_INVALID_DEVICE_STATE, 0, true},
      {"read while acquiring", Start::kAcquire, Read(kClient), STATUS_INVALID_DEVICE_STATE, 1,
       true},
      {"read while paused", Start::kPause, Read(kClient), STATUS_INVALID_DEVICE_STATE, 2, true},
      {"read running, no picture came", Start::kRun, Read(kClient), STATUS_TIMEOUT, 3, true},
      {"read with too long a wait", Start::kRun, Read(kClient, 10001), STATUS_INVALID_PARAMETER, 3,
       true},
      {"stopped to run", Start::kStop, SetState(kClient, 3), STATUS_SUCCESS, 3, true},
      {"paused to run", Start::kPause, SetState(kClient, 3), STATUS_SUCCESS, 3, true},
      {"running to pause", Start::kRun, SetState(kClient, 2), STATUS_SUCCESS, 2, true},
      {"running to stop", Start::kRun, SetState(kClient, 0), STATUS_SUCCESS, 0, true},
      {"running to run", Start::kRun, SetState(kClient, 3), STATUS_SUCCESS, 3, true},
      {"close while running", Start::kRun, Close(kClient), STATUS_SUCCESS, 0, false},
      {"close with a payload",
       Start::kStop,
       {kClient, ks::Code::kCloseStream, U32s({0})},
       STATUS_INVALID_PARAMETER,
       0,
       true},
      {"another client's stream: open", Start::kOtherRuns, Open(kClient), STATUS_DEVICE_BUSY, 3,
       true},
      {"another client's stream: set state", Start::kOtherRuns, SetState(kClient, 0),
       STATUS_INVALID_DEVICE_REQUEST, 3, true},
      {"another client's stream: read", Start::kOtherRuns, Read(kClient),
       STATUS_INVALID_DEVICE_REQUEST, 3, true},
      {"another client's stream: close", Start::kOtherRuns, Close(kClient),
       STATUS_INVALID_DEVICE_REQUEST, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceRig rig;
    ASSERT_TRUE(rig.Reach(c.start));
    EXPECT_EQ(StatusName(rig.Send(c.step)), StatusName(c.status));
    EXPECT_EQ(rig.Shown(), std::make_pair(c.stateAfter, c.heldAfter));
  }
}

// Bandwidth is held in acquire, pause and run, capture only in run; a failed
// step leaves the stream where it could get to.
TEST(CameraServiceStateTest, StatesHoldBandwidthAndCaptureAndFailuresFallBack) {
  const struct {
    const char* what;
    NTSTATUS allocate, start;
    std::vector<uint32_t> states;
    NTSTATUS lastStatus;
    uint32_t stateAfter;
    int allocations, frees, starts, stops;
  } cases[] = {
      {"stop, acquire, pause, run, stop",
       STATUS_SUCCESS,
       STATUS_SUCCESS,
       {0, 1, 2, 3, 0},
       STATUS_SUCCESS,
       0,
       1,
       1,
       1,
       1},
      {"run, pause, run: bandwidth once",
       STATUS_SUCCESS,
       STATUS_SUCCESS,
       {3, 2, 3},
       STATUS_SUCCESS,
       3,
       1,
       0,
       2,
       1},
      {"no bandwidth: stays stopped",
       STATUS_INSUFFICIENT_RESOURCES,
       STATUS_SUCCESS,
       {3},
       STATUS_INSUFFICIENT_RESOURCES,
       0,
       1,
       0,
       0,
       0},
      {"capture does not start: paused",
       STATUS_SUCCESS,
       STATUS_UNSUCCESSFUL,
       {3},
       STATUS_UNSUCCESSFUL,
       2,
       1,
       0,
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceRig rig;
    rig.camera.allocateStatus = c.allocate;
    rig.camera.startStatus = c.start;
    ASSERT_EQ(rig.Send(Open(kClient)), STATUS_SUCCESS);
    NTSTATUS last = STATUS_SUCCESS;
    for (uint32_t state : c.states) last = rig.Send(SetState(kClient, state));
    EXPECT_EQ(StatusName(last), StatusName(c.lastStatus));
    EXPECT_EQ(rig.Shown().first, c.stateAfter);
    EXPECT_EQ(rig.camera.allocations, c.allocations);
    EXPECT_EQ(rig.camera.frees, c.frees);
    EXPECT_EQ(rig.camera.starts, c.starts);
    EXPECT_EQ(rig.camera.stops, c.stops);
  }
}

// The owner going away frees the stream for the next client and stops the camera.
TEST(CameraServiceStateTest, TheOwnerGoingAwayFreesTheStream) {
  ServiceRig rig;
  ASSERT_TRUE(rig.Reach(Start::kOtherRuns));
  rig.service.Disconnected(kClient);  // not the owner: nothing changes
  EXPECT_EQ(rig.Send(Open(kClient)), STATUS_DEVICE_BUSY);
  rig.service.Disconnected(kOther);
  EXPECT_EQ(rig.camera.stops, 1);
  EXPECT_EQ(rig.camera.frees, 1);
  EXPECT_EQ(rig.Shown(), std::make_pair(0u, false));
  EXPECT_EQ(rig.Send(Open(kClient)), STATUS_SUCCESS);
}

}  // namespace
}  // namespace zkm37::daemon
