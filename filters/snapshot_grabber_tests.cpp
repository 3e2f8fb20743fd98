// The video snapshot filter's logic in virtual time: the size query, the
// checks before waiting, the one waiter, waking by pause, and the copy.
#include "filters/snapshot_grabber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::filters {
namespace {

class VectorSample final : public HeldSample {
 public:
  explicit VectorSample(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Data(std::span<const uint8_t>& data) override {
    data = bytes_;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

class SnapshotGrabberTest : public ::testing::Test {
 protected:
  SnapshotGrabberTest() { grabber_.SetFormat(320, 240, true); }

  // A sample passes; returns whether the grabber took a reference on it.
  bool Pass(uint8_t fill, size_t size = 320 * 240 * 3) {
    bool taken = false;
    grabber_.OnSample([&] {
      taken = true;
      return std::make_unique<VectorSample>(std::vector<uint8_t>(size, fill));
    });
    return taken;
  }

  // Runs GetSnapshot on its own thread; lets it reach its wait.
  void StartWaiter(uint32_t timeLimitMs = kSnapshotNoTimeLimit) {
    buffer_.assign(230444, 0xEE);
    waiter_ = std::make_unique<kernel::Thread>(clock_, [this, timeLimitMs] {
      int32_t size = static_cast<int32_t>(buffer_.size());
      result_.store(grabber_.GetSnapshot(&size, buffer_.data(), timeLimitMs));
    });
    clock_.Advance(1);
  }
  HRESULT JoinWaiter() {
    waiter_->Join();
    return result_;
  }

  kernel::VirtualClock clock_;
  SnapshotGrabber grabber_{clock_};
  std::vector<uint8_t> buffer_;
  std::unique_ptr<kernel::Thread> waiter_;
  std::atomic<HRESULT> result_{S_FALSE};
};

TEST_F(SnapshotGrabberTest, ChecksBeforeWaiting) {
  int32_t size = 0;
  EXPECT_EQ(grabber_.GetSnapshot(&size, nullptr, 0), E_UNEXPECTED);  // not running
  grabber_.Running();
  EXPECT_EQ(grabber_.GetSnapshot(nullptr, nullptr, 0), E_INVALIDARG);
  ASSERT_EQ(grabber_.GetSnapshot(&size, nullptr, 0), S_OK);
  EXPECT_EQ(size, 230444);

  // One byte short: refused at once, no sample is asked for.
  std::vector<uint8_t> buffer(230443);
  size = 230443;
  const uint64_t before = clock_.NowMs();
  EXPECT_EQ(grabber_.GetSnapshot(&size, buffer.data(), kSnapshotNoTimeLimit), E_OUTOFMEMORY);
  EXPECT_EQ(clock_.NowMs(), before);
  EXPECT_FALSE(Pass(1));

  // A time limit of 0 with nothing pending fails at once; one of 500 ms after 500 ms.
  size = 230444;
  buffer.resize(230444);
  EXPECT_EQ(grabber_.GetSnapshot(&size, buffer.data(), 0), E_FAIL);
  EXPECT_EQ(clock_.NowMs(), before);
  EXPECT_EQ(grabber_.GetSnapshot(&size, buffer.data(), 500), E_FAIL);
  EXPECT_EQ(clock_.NowMs(), before + 500);
  EXPECT_FALSE(Pass(1));  // the failed waits left nobody waiting

  // No format connected: nothing fits.
  SnapshotGrabber unconnected(clock_);
  unconnected.Running();
  ASSERT_EQ(unconnected.GetSnapshot(&size, nullptr, 0), S_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(unconnected.GetSnapshot(&size, buffer.data(), 0), E_OUTOFMEMORY);
}

TEST_F(SnapshotGrabberTest, CopiesTheFirstSampleAfterTheCallBehindTheHeader) {
  grabber_.Running();
  EXPECT_FALSE(Pass(0x11));  // nobody waits: not held
  EXPECT_FALSE(Pass(0x22));
  StartWaiter();
  EXPECT_TRUE(Pass(0x33));
  EXPECT_FALSE(Pass(0x44));  // the caller has its sample
  ASSERT_EQ(JoinWaiter(), S_OK);

  const auto info = ReadBitmapInfoHeader(buffer_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->headerSize, 40u);
  EXPECT_EQ(info->width, 320);
  EXPECT_EQ(info->height, -240);  // rows top-down
  EXPECT_EQ(info->planes, 1);
  EXPECT_EQ(info->bitCount, 24);
  EXPECT_EQ(info->compression, kBiRgb);
  EXPECT_EQ(info->imageSize, 230400u);
  EXPECT_EQ(info->xPelsPerMeter, 0);
  EXPECT_EQ(info->colorsUsed, 0u);
  for (size_t i = 40; i < 44; ++i) EXPECT_EQ(buffer_[i], 0) << i;
  EXPECT_EQ(std::count(buffer_.begin() + 44, buffer_.end(), 0x33), 230400);
}

TEST_F(SnapshotGrabberTest, OneWaiterAtATimeAndPauseWakesIt) {
  grabber_.Running();
  StartWaiter();
  std::vector<uint8_t> other(230444);
  int32_t size = 230444;
  EXPECT_EQ(grabber_.GetSnapshot(&size, other.data(), 0), E_UNEXPECTED);
  grabber_.Stopped();
  EXPECT_EQ(JoinWaiter(), E_FAIL);
  EXPECT_EQ(grabber_.GetSnapshot(&size, other.data(), 0), E_UNEXPECTED);  // paused

  // Running again: the stop event was reset, a new caller waits normally.
  grabber_.Running();
  StartWaiter(1000);
  EXPECT_TRUE(Pass(7));
  EXPECT_EQ(JoinWaiter(), S_OK);
}

TEST_F(SnapshotGrabberTest, CopiesNeverMoreThanTheBufferOrOnePicture) {
  struct Case {
    const char* what;
    size_t sampleSize;
    int32_t newWidth;  // a format set while the caller waits (0: none)
    int32_t newHeight;
    size_t copied;  // picture bytes written after the header
  };
  const Case cases[] = {
      {"short sample", 1000, 0, 0, 1000},
      {"long sample", 320 * 240 * 3 + 500, 0, 0, 230400},
      {"bigger format while waiting", 640 * 480 * 3, 640, 480, 230400},
      {"smaller format while waiting", 160 * 120 * 3, 160, 120, 57600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    grabber_.SetFormat(320, 240, false);
    grabber_.Running();
    StartWaiter();
    if (c.newWidth) grabber_.SetFormat(c.newWidth, c.newHeight, false);
    // The caller's buffer is exactly its size: ASan sees any write past it.
    ASSERT_TRUE(Pass(0x5A, c.sampleSize));
    ASSERT_EQ(JoinWaiter(), S_OK);
    EXPECT_EQ(static_cast<size_t>(std::count(buffer_.begin() + 44, buffer_.end(), 0x5A)), c.copied);
    const auto info = ReadBitmapInfoHeader(buffer_);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, c.newWidth ? c.newWidth : 320);
    EXPECT_GT(info->height, 0);  // bottom-up format
  }
}

TEST(SnapshotSize, RowsArePaddedToFourBytes) {
  kernel::VirtualClock clock;
  SnapshotGrabber grabber(clock);
  const struct {
    int32_t width, height, size;
  } cases[] = {{320, 240, 230444}, {640, 480, 921644}, {1, 1, 48},  {5, 2, 76},
               {0, 240, 0},        {-320, 240, 0},     {320, 0, 0}, {1 << 20, 1 << 20, 0}};
  for (const auto& c : cases) {
    grabber.SetFormat(c.width, c.height, true);
    EXPECT_EQ(grabber.SnapshotSize(), c.size) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace zkm37::filters
