// The request service's picture queue, driven straight through Handle with a
// camera whose pictures the test hands in one by one.
#include "tools/zkm37d/camera_service.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/stream_formats.h"
#include "platform/kernel/clock.h"
#include "tools/zkm37d/stub_camera_host.h"

namespace zkm37::daemon {
namespace {

// Pictures reach the service only when the test calls Deliver.
class HandFedCamera final : public StubCameraHost {
 public:
  NTSTATUS StartCapture(PictureSink sink) override {
    sink_ = std::move(sink);
    return STATUS_SUCCESS;
  }
  NTSTATUS StopCapture() override {
    sink_ = {};
    return STATUS_SUCCESS;
  }

  void Deliver(std::span<const uint8_t> picture) { sink_(picture); }

 private:
  PictureSink sink_;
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

class CameraServiceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kStreamFormats[kFormat].outputWidth, kWidth);
    std::vector<uint8_t> payload, answer;
    ks::EncodeOpenStream({static_cast<uint32_t>(kFormat), kMinFrameTime}, payload);
    ASSERT_EQ(service_.Handle(kClient, ks::Code::kOpenStream, payload, answer), STATUS_SUCCESS);
    payload.clear();
    ks::EncodeU32(static_cast<uint32_t>(ks::StreamState::kRun), payload);
    ASSERT_EQ(service_.Handle(kClient, ks::Code::kSetState, payload, answer), STATUS_SUCCESS);
  }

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
// told with the next read.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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

}  // namespace
}  // namespace zkm37::daemon
