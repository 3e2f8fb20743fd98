// The feed behind zkm37 v4l2, against a real zkm37d with an emulated camera:
// the format reaches the sink before the first picture, pictures pass as the
// daemon delivered them, the stream is given back at the end, the feed waits
// for a daemon that is not there yet or went away, and what cannot mend
// itself ends it.
#include "tools/camera_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/testing/daemon_process.h"

namespace zkm37::tools {
namespace {

class RecordingSink : public PictureSink {
 public:
  bool Prepare(const ks::IntersectionAnswer& format, std::string& error) override {
    std::lock_guard lock(mutex_);
    formats_.push_back(format);
    picturesAtPrepare_.push_back(pictures_.size());
    if (!prepareError_.empty()) error = prepareError_;
    return prepareError_.empty();
  }
  bool Put(const ks::FrameHeader&, std::span<const uint8_t> picture, std::string& error) override {
    std::lock_guard lock(mutex_);
    pictures_.emplace_back(picture.begin(), picture.end());
    if (putError_.empty()) return true;
    error = putError_;
    return false;
  }
  size_t pictures() {
    std::lock_guard lock(mutex_);
    return pictures_.size();
  }
  // How many pictures so far have bit 0 of byte `at` set (while the feed runs).
  size_t MarkedAt(size_t at) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& p : pictures_) n += p[at] & 1;
    return n;
  }
  std::vector<std::vector<uint8_t>> pictures_;
  std::vector<ks::IntersectionAnswer> formats_;
  std::vector<size_t> picturesAtPrepare_;
  std::string prepareError_;
  std::string putError_;

 private:
  std::mutex mutex_;
};

class CameraFeedTest : public ::testing::Test {
 protected:
  CameraFeedTest() : daemon_(ZKM37D, "feed") {
    request_.runtimeDir = daemon_.runtimeDir().string();
    request_.width = 320;
    request_.height = 240;
    hooks_.retryMs = 100;
    hooks_.keepGoing = [this] { return !stop_.load(); };
    hooks_.note = [this](FeedNote what, const std::string& text) {
      std::lock_guard lock(mutex_);
      if (what != FeedNote::kPicture) notes_.push_back({what, text});
    };
  }
  // Runs the feed on a thread until Stop().
  void Start() {
    thread_ = std::thread([this] {
      result_ = RunFeed(request_, sink_, hooks_, kernel::SystemClock());
      ended_ = true;
    });
  }
  FeedResult Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  ~CameraFeedTest() override { Stop(); }

  // Waits (at most 20 s) until `done` holds.
  template <typename F>
  bool WaitUntil(F done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      kernel::SystemClock().SleepMs(20);
    }
    return done();
  }
  size_t CountNotes(FeedNote what) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& note : notes_) n += note.first == what;
    return n;
  }
  std::string Notes() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& note : notes_)
      text += std::to_string(static_cast<int>(note.first)) + " " + note.second + "\n";
    return text;
  }
  // Whether a new client can take the camera's stream now.
  bool StreamIsFree() {
    std::string error;
    auto camera = ks::CameraConnection::Open("", error, request_.runtimeDir);
    return camera && ks::CameraStream::Start(*camera, {160, 120, 30}, error) != nullptr;
  }

  clitest::DaemonProcess daemon_;
  FeedRequest request_;
  FeedHooks hooks_;
  RecordingSink sink_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
  FeedResult result_;
  std::mutex mutex_;
  std::vector<std::pair<FeedNote, std::string>> notes_;
};

TEST_F(CameraFeedTest, TheFormatComesFirstThenPicturesUntilStoppedAndTheStreamIsGivenBack) {
  ASSERT_TRUE(daemon_.Start({"--emulate", "--no-usb"}));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return sink_.pictures() >= 10; })) << Notes();
  EXPECT_FALSE(StreamIsFree()) << "the feed does not hold the stream";
  const FeedResult result = Stop();
  EXPECT_FALSE(result.failed) << result.error;
  EXPECT_EQ(result.pictures, sink_.pictures_.size());
  EXPECT_EQ(result.width, 320u);
  EXPECT_EQ(result.height, 240u);
  ASSERT_EQ(sink_.formats_.size(), 1u);
  EXPECT_EQ(sink_.picturesAtPrepare_[0], 0u);
  EXPECT_EQ(sink_.formats_[0].width, 320u);
  EXPECT_EQ(sink_.formats_[0].height, 240u);
  EXPECT_EQ(sink_.formats_[0].averageFrameTime, 333333u);
  for (const auto& picture : sink_.pictures_) ASSERT_EQ(picture.size(), 115200u);
  EXPECT_EQ(CountNotes(FeedNote::kStreaming), 1u) << Notes();
  EXPECT_NE(Notes().find("zkm37-1: 320x240 I420 at 30 frames a second"), std::string::npos)
      << Notes();
  EXPECT_TRUE(StreamIsFree()) << "the stream was not given back";
}

// Started before the daemon, it waits; when the daemon goes away it waits
// again and goes on with the same format when the camera is back.
TEST_F(CameraFeedTest, WaitsForTheDaemonBeforeItRunsAndAfterItWentAway) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return CountNotes(FeedNote::kWaiting) >= 1; }));
  EXPECT_NE(Notes().find("no camera: is zkm37d running?"), std::string::npos) << Notes();
  ASSERT_TRUE(daemon_.Start({"--emulate", "--no-usb"}));
  ASSERT_TRUE(WaitUntil([&] { return sink_.pictures() >= 5; })) << Notes();

  ASSERT_EQ(daemon_.Stop(), 0);
  ASSERT_TRUE(WaitUntil([&] { return CountNotes(FeedNote::kWaiting) >= 2; })) << Notes();
  const size_t before = sink_.pictures();
  ASSERT_TRUE(daemon_.Start({"--emulate", "--no-usb"}));
  ASSERT_TRUE(WaitUntil([&] { return sink_.pictures() >= before + 5; })) << Notes();
  const FeedResult result = Stop();
  EXPECT_FALSE(result.failed) << result.error;
  EXPECT_EQ(CountNotes(FeedNote::kStreaming), 2u) << Notes();
  // Each run of the stream told the sink its format before its pictures.
  ASSERT_EQ(sink_.formats_.size(), 2u);
  EXPECT_EQ(sink_.picturesAtPrepare_[0], 0u);
  EXPECT_EQ(sink_.picturesAtPrepare_[1], before);
  EXPECT_EQ(sink_.formats_[1].width, 320u);
  EXPECT_EQ(sink_.formats_[1].imageSize, sink_.formats_[0].imageSize);
}

TEST_F(CameraFeedTest, WhatCannotMendItselfEndsTheFeed) {
  ASSERT_TRUE(daemon_.Start({"--emulate", "--no-usb"}));
  {
    // The stream held by another client.
    std::string error;
    auto other = ks::CameraConnection::Open("", error, request_.runtimeDir);
    ASSERT_TRUE(other) << error;
    auto held = ks::CameraStream::Start(*other, {160, 120, 30}, error);
    ASSERT_TRUE(held) << error;
    const FeedResult busy = RunFeed(request_, sink_, hooks_, kernel::SystemClock());
    EXPECT_TRUE(busy.failed);
    EXPECT_NE(busy.error.find("the stream is in use by another client"), std::string::npos)
        << busy.error;
    EXPECT_TRUE(sink_.formats_.empty());
  }
  // A size the camera does not offer.
  FeedRequest odd = request_;
  odd.width = 300;
  const FeedResult size = RunFeed(odd, sink_, hooks_, kernel::SystemClock());
  EXPECT_TRUE(size.failed);
  EXPECT_NE(size.error.find("300x240"), std::string::npos) << size.error;

  // A sink that refuses the format, or a picture: its words end the feed and
  // the stream is given back.
  sink_.prepareError_ = "/dev/video9 keeps the format 1280x720 YUYV";
  const FeedResult prepare = RunFeed(request_, sink_, hooks_, kernel::SystemClock());
  EXPECT_TRUE(prepare.failed);
  EXPECT_EQ(prepare.error, sink_.prepareError_);
  EXPECT_TRUE(StreamIsFree());
  sink_.prepareError_.clear();
  sink_.putError_ = "/dev/video9: No such device";
  const FeedResult put = RunFeed(request_, sink_, hooks_, kernel::SystemClock());
  EXPECT_TRUE(put.failed);
  EXPECT_EQ(put.error, sink_.putError_);
  EXPECT_EQ(put.pictures, 0u);
  EXPECT_TRUE(StreamIsFree());
}

// A camera that goes silent is noted once, with the watchdog's record, and
// waited for: the feed does not end.
TEST_F(CameraFeedTest, ASilentCameraIsNotedAndWaitedFor) {
  const std::filesystem::path script = daemon_.dir() / "silent.faults";
  std::ofstream(script) << "frame 20 stall silent\n";
  ASSERT_TRUE(daemon_.Start({"--emulate", "--no-usb", "--faults", script.string()}));
  // The watchdog looks at whole seconds: its first wholly silent one ends up
  // to 2 s after the camera went quiet.
  hooks_.silentNoteMs = 4000;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return CountNotes(FeedNote::kSilent) >= 1; })) << Notes();
  kernel::SystemClock().SleepMs(2000);
  EXPECT_FALSE(ended_) << "the feed ended by itself";
  const FeedResult result = Stop();
  EXPECT_FALSE(result.failed) << result.error;
  EXPECT_GE(result.pictures, 10u);
  EXPECT_EQ(CountNotes(FeedNote::kSilent), 1u) << Notes();
  EXPECT_NE(Notes().find("zkm37-1: no picture from the camera for 4 s; the driver's watchdog "
                         "recorded: no frame came from the camera within one second; waiting on"),
            std::string::npos)
      << Notes();
}

// A press of the snapshot button marks a picture (bit 0 of its last luma
// byte), and the marked picture reaches the sink as it is.
TEST_F(CameraFeedTest, ASnapshotMarkedPicturePassesUnchanged) {
  ASSERT_TRUE(daemon_.Start({"--emulate", "--no-usb"}));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return sink_.pictures() >= 3; })) << Notes();
  std::string error;
  auto button = ks::CameraConnection::Open("", error, request_.runtimeDir);
  ASSERT_TRUE(button) << error;
  std::vector<uint8_t> payload, answer;
  ks::EncodeU32(static_cast<uint32_t>(ks::ButtonAction::kClick), payload);
  ASSERT_TRUE(button->Call(ks::Code::kSnapshotButton, payload, answer, error)) << error;
  const size_t lastLuma = 320 * 240 - 1;
  const auto marked = [&] { return sink_.MarkedAt(lastLuma); };
  ASSERT_TRUE(WaitUntil([&] { return sink_.pictures() >= 3 && marked() >= 1; }));
  Stop();
  EXPECT_EQ(marked(), 1u) << "one press marks one picture";
}

}  // namespace
}  // namespace zkm37::tools
