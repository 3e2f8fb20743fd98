// The packet source and capture replay against hand-built packet streams and a
// stand-in decoder that paints each picture with its frame's id.
#include "platform/usbcam/packet_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/frame_assembly.h"
#include "capture/lifecycle.h"
#include "capture/replay_setup.h"
#include "capture/testing/synthetic_camera.h"
#include "capture/testing/test_driver.h"
#include "common/i420.h"
#include "platform/kernel/sync.h"
#include "platform/usbcam/capture_replay.h"

namespace zkm37::usbcam {
namespace {

using capture::testing::SyntheticCamera;
// The capture driver on a test machine, entered: `registration` is what its
// driver entry gave.
using TestDriver = capture::testing::TestDriver<>;

// The driver's state of a replay camera, for checking it.
capture::DeviceContext& Ctx(ReplayCamera& camera) {
  return static_cast<capture::DeviceContext&>(*camera.device());
}

constexpr uint32_t kPacketSize = 384;
constexpr uint32_t kPacketsPerFrame = 10;
const StreamFormat& kFormat = kStreamFormats[0];  // 160 x 120
constexpr uint16_t kCollectedId = 2;  // frame 0 falls into the warm-up, frame 1 is collected

CaptureHeader SyntheticHeader() {
  CaptureHeader h;
  h.maxPacketSize = kPacketSize;
  h.formatIndex = 0;
  h.averageFrameTime = 333333;
  h.msToSkipPackets = 33;
  return h;
}

// A capture in memory.
class MemoryCapture {
 public:
  MemoryCapture() : file_(open_memstream(&buffer_, &size_)), recorder_(file_) {}
  ~MemoryCapture() {
    if (file_) std::fclose(file_);
    std::free(buffer_);
  }
  CaptureRecorder& recorder() { return recorder_; }
  std::vector<uint8_t> Bytes() {
    std::fflush(file_);
    return {reinterpret_cast<uint8_t*>(buffer_), reinterpret_cast<uint8_t*>(buffer_) + size_};
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
  CaptureRecorder recorder_;
};

// Writes `ms` packets of the synthetic camera; `beforePacket` may write still
// requests before a tick's packet.
std::vector<uint8_t> SyntheticCapture(
    uint64_t ms, const std::function<void(uint64_t, uint32_t, int32_t, usb::IsoPacket&)>& fault,
    const std::function<void(uint64_t tick, CaptureRecorder&)>& beforePacket = {}) {
  MemoryCapture capture;
  EXPECT_TRUE(capture.recorder().WriteHeader(SyntheticHeader()));
  SyntheticCamera camera(kPacketSize, kPacketsPerFrame);
  camera.fault = fault;
  usb::IsoPacket packet;
  for (uint64_t tick = 0; tick < ms; ++tick) {
    if (beforePacket) beforePacket(tick, capture.recorder());
    camera.Next(packet);
    capture.recorder().RecordPacket(packet.status, packet.bytes);
  }
  EXPECT_TRUE(capture.recorder().ok());
  return capture.Bytes();
}

struct Picture {
  uint16_t id;
  bool still;
  bool operator==(const Picture&) const = default;
};

class ReplayTest : public ::testing::Test, protected TestDriver {
 protected:
  // Replays `file`; false (with the error) at a bad record.
  bool Replay(const std::vector<uint8_t>& file, std::string& error) {
    CaptureReader reader(file);
    CaptureHeader header;
    if (!reader.ReadHeader(header, error) || !camera_.Prepare(header, error)) return false;
    source_.onRawFrame = [this](const RawFrameReport& r) { reports_.push_back(r); };
    source_.onPicture = [this](std::span<const uint8_t> picture, const RawFrameReport& r) {
      const I420Layout layout{kFormat.outputWidth, kFormat.outputHeight};
      pictures_.push_back(
          {SyntheticCamera::PictureId(picture, kFormat), StillMarker(picture, layout)});
      EXPECT_EQ(r.still, pictures_.back().still);
    };
    EXPECT_TRUE(source_.Start(camera_.rawFrameLength()));
    return FeedCaptureRecords(reader, source_, error);
  }

  std::vector<uint16_t> Ids() const {
    std::vector<uint16_t> ids;
    for (const Picture& p : pictures_) ids.push_back(p.id);
    return ids;
  }

  ReplayCamera camera_{registration};
  PacketSource source_{camera_.callbacks(), *camera_.device()};
  std::vector<RawFrameReport> reports_;
  std::vector<Picture> pictures_;
};

// The driver refuses a recorded stream state it would never hold; the
// settings' bounds are the driver's own.
TEST_F(ReplayTest, SettingsOutsideTheDriversRangesAreRefused) {
  struct Case {
    void (*change)(CaptureHeader&);
    const char* says;
  };
  const Case cases[] = {
      {[](CaptureHeader& h) { h.msToSkipPackets = 0xFFFFFFFF; },
       "\"Ms to Skip Pkts\" 4294967295 is not 33 to 500"},
      {[](CaptureHeader& h) { h.ferProbationLength = 0; },
       "\"F E R Probation Length\" 0 is not 8192 to 3145728"},
  };
  for (const Case& c : cases) {
    CaptureHeader h = SyntheticHeader();
    c.change(h);
    std::string error;
    EXPECT_FALSE(camera_.Prepare(h, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST_F(ReplayTest, FaultyStreamGivesTheDriversCountersRecordsAndPictures) {
  const auto file =
      SyntheticCapture(410, [](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
        if (frame == 6 && index == 3) packet.status = usb::UsbStatus::kStall;
        if (frame == 9 && index == 5) packet.bytes.resize(7);
      });
  std::string error;
  ASSERT_TRUE(Replay(file, error)) << error;
  // The first bad frame shows the collected frame; after it every good frame
  // is kept as the substitute, so id 10 is replaced by id 9.
  EXPECT_EQ(Ids(), (std::vector<uint16_t>{4, 5, 6, kCollectedId, 8, 9, 9, 11, 12}));
  const capture::DeviceContext& ctx = Ctx(camera_);
  EXPECT_EQ(ctx.counters.packetErrors.get(), 2u);
  EXPECT_EQ(ctx.counters.badFrames.get(), 2u);
  EXPECT_EQ(ctx.counters.framesDelivered.get(), 7u);
  EXPECT_EQ(ctx.frames.ferMode.get(), capture::FerRecover);

  // One report per raw frame handed over: the empty one that closes the
  // collection, then the nine pictures; a spoiled frame holds the packets
  // kept before its fault and is shown as a substitute, not delivered.
  ASSERT_EQ(reports_.size(), 10u);
  EXPECT_EQ(reports_[0].packets, 0u);
  EXPECT_EQ(reports_[0].returned, 0u);
  std::vector<uint32_t> packets;
  std::vector<bool> delivered;
  for (size_t i = 1; i < reports_.size(); ++i) {
    EXPECT_EQ(reports_[i].returned, kFormat.imageSize) << i;
    packets.push_back(reports_[i].packets);
    delivered.push_back(reports_[i].delivered);
  }
  EXPECT_EQ(packets, (std::vector<uint32_t>{10, 10, 10, 3, 10, 10, 5, 10, 10}));
  EXPECT_EQ(delivered, (std::vector<bool>{true, true, true, false, true, true, false, true, true}));

  const std::string json = capture::ReplaySummaryJson(ctx, reports_);
  for (const char* expected :
       {"\"packet_errors\": 2,",
        "\"packets_accepted\": ", "\"frames_started\": ", "\"raw_frames\": 9,",
        "\"frames_delivered\": 7,", "\"bad_frames\": 2,", "\"packet_error\": [1, 1]",
        "\"frame_error\": [9, 0]", "\"fer_mode\": 1,", "\"packet_clock\": 410,",
        "{\"packets\": 0, \"returned\": 0, \"delivered\": false, \"still\": false},",
        "{\"packets\": 3, \"returned\": 28800, \"delivered\": false, \"still\": false}"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << " not in\n" << json;
  }
}

TEST_F(ReplayTest, StillRequestMarksTheNextDeliveredPictureOnly) {
  const auto file = SyntheticCapture(
      410,
      [](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
        if (frame == 5 && index == 2) packet.bytes[0] = 9;  // spoils id 6
      },
      [](uint64_t tick, CaptureRecorder& recorder) {
        if (tick == 170) recorder.RecordStillRequest();  // id 5 was delivered at 166
      });
  std::string error;
  ASSERT_TRUE(Replay(file, error)) << error;
  ASSERT_EQ(Ids(), (std::vector<uint16_t>{4, 5, kCollectedId, 7, 8, 9, 10, 11, 12}));
  std::vector<uint16_t> marked;
  for (const Picture& p : pictures_) {
    if (p.still) marked.push_back(p.id);
  }
  EXPECT_EQ(marked, std::vector<uint16_t>{7});
}

TEST_F(ReplayTest, StoredClockStartsProbationAndDecidesTheFerMode) {
  // A stored clock puts the camera on probation; one just short of the
  // probation length ends it within the replay.
  CaptureHeader h = SyntheticHeader();
  h.storedClock = h.ferProbationLength - 200;
  std::vector<uint8_t> file = SyntheticCapture(410, {});
  std::vector<uint8_t> header(32);
  {
    MemoryCapture head;
    head.recorder().WriteHeader(h);
    header = head.Bytes();
  }
  std::copy(header.begin(), header.end(), file.begin());
  std::string error;
  ASSERT_TRUE(Replay(file, error)) << error;
  EXPECT_EQ(Ctx(camera_).frames.ferMode.get(), capture::FerOff);
  EXPECT_EQ(Ctx(camera_).frames.packetClock.get(), h.storedClock + 410);
  EXPECT_EQ(Ids().size(), 9u);
}

TEST_F(ReplayTest, BadRecordStopsTheReplayAndKeepsWhatCameBefore) {
  auto file = SyntheticCapture(410, {});
  const size_t goodEnd = file.size();
  // A packet record claiming more than P bytes, then more packets.
  file.insert(file.end(), {1, 0, 0, 0, 0, 0x81, 0x01});  // 385 bytes
  file.resize(file.size() + 385, 0xFF);
  std::string error;
  EXPECT_FALSE(Replay(file, error));
  EXPECT_EQ(error, "packet of 385 bytes, longer than the packet size 384 at offset " +
                       std::to_string(goodEnd));
  EXPECT_EQ(source_.stats().packetsTaken, 410u);
  EXPECT_EQ(Ids().size(), 9u);
}

// A replay camera of the synthetic capture's header and a packet source on
// it; Start prepares the camera and starts the source.
struct StartedSource {
  explicit StartedSource(size_t frameBuffers = PacketSource::kDefaultFrameBuffers)
      : source(camera.callbacks(), *camera.device(), frameBuffers) {}
  bool Start() {
    std::string error;
    if (!camera.Prepare(SyntheticHeader(), error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return source.Start(camera.rawFrameLength());
  }
  TestDriver machine;
  ReplayCamera camera{machine.registration};
  PacketSource source;
};

// The two halves of the source on their own: raw frames wait in the queue
// until the frame path takes them; with every buffer waiting, the packet path
// reuses the frame just completed.
TEST(PacketSourceTest, FramePathTakesQueuedFramesInOrderAndDropsWhenBuffersRunOut) {
  StartedSource started(3);
  ASSERT_TRUE(started.Start());
  ReplayCamera& camera = started.camera;
  PacketSource& source = started.source;
  int queued = 0;
  source.onFrameQueued = [&] { ++queued; };
  std::vector<uint16_t> ids;
  source.onPicture = [&](std::span<const uint8_t> picture, const RawFrameReport&) {
    ids.push_back(SyntheticCamera::PictureId(picture, kFormat));
  };

  SyntheticCamera synthetic(kPacketSize, kPacketsPerFrame);
  usb::IsoPacket packet;
  auto take = [&](uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      synthetic.Next(packet);
      source.TakePacket(packet.status, packet.bytes);
    }
  };
  take(210);  // completes the empty raw frame and ids 4, 5, 6
  EXPECT_EQ(queued, 2);
  EXPECT_EQ(source.stats().rawFramesCompleted, 4u);
  EXPECT_EQ(source.stats().framesDropped, 2u);
  EXPECT_EQ(source.ProcessCompletedFrames(), 2u);  // the empty frame and id 4
  EXPECT_EQ(ids, std::vector<uint16_t>{4});
  EXPECT_EQ(Ctx(camera).counters.rawFrames.get(), 1u);

  // With buffers free again every frame reaches the driver.
  for (int i = 0; i < 3; ++i) {
    take(34);
    source.ProcessCompletedFrames();
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{4, 7, 8, 9}));

  // Stop drops what waits; nothing is taken until the next start.
  take(34);
  source.Stop();
  EXPECT_EQ(source.ProcessCompletedFrames(), 0u);
  const uint64_t taken = source.stats().packetsTaken;
  take(10);
  EXPECT_EQ(source.stats().packetsTaken, taken);
  EXPECT_EQ(source.stats().overflows, 0u);
  EXPECT_EQ(source.stats().oddAnswers, 0u);
}

// A consumer that queues pictures has them written into its own buffers: each
// picture lies in the buffer given for it; a buffer too small for a picture
// is passed over for the source's own.
TEST(PacketSourceTest, PicturesAreWrittenWhereTheConsumerSays) {
  StartedSource started;
  ASSERT_TRUE(started.Start());
  PacketSource& source = started.source;
  std::vector<std::vector<uint8_t>> buffers(3);
  size_t asked = 0;
  source.pictureBuffer = [&](size_t size) {
    std::vector<uint8_t>& b = buffers[asked++ % buffers.size()];
    // The third buffer is one byte short.
    b.assign(&b == &buffers[2] ? size - 1 : size, 0);
    return std::span<uint8_t>(b);
  };
  struct Seen {
    uint16_t id;
    int buffer;  // -1: the source's own
  };
  std::vector<Seen> seen;
  source.onPicture = [&](std::span<const uint8_t> picture, const RawFrameReport&) {
    int in = -1;
    for (int i = 0; i < 3; ++i) {
      if (picture.data() == buffers[static_cast<size_t>(i)].data()) in = i;
    }
    seen.push_back({SyntheticCamera::PictureId(picture, kFormat), in});
  };
  SyntheticCamera synthetic(kPacketSize, kPacketsPerFrame);
  usb::IsoPacket packet;
  for (int tick = 0; tick < 210; ++tick) {
    synthetic.Next(packet);
    source.Feed(packet.status, packet.bytes);
  }
  // The raw frame before the first packet gives no picture, but asks.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, 4u);
  EXPECT_EQ(seen[0].buffer, 1);
  EXPECT_EQ(seen[1].id, 5u);
  EXPECT_EQ(seen[1].buffer, -1);
  EXPECT_EQ(seen[2].id, 6u);
  EXPECT_EQ(seen[2].buffer, 0);
}

// The daemon's arrangement: the packet path in the transfer thread, the frame
// path in its own thread woken by each queued frame.
TEST(PacketSourceTest, FramePathInItsOwnThreadGetsEveryFrameInOrder) {
  StartedSource started;
  ASSERT_TRUE(started.Start());
  TestDriver& machine = started.machine;
  PacketSource& source = started.source;
  std::vector<uint16_t> ids;
  source.onPicture = [&](std::span<const uint8_t> picture, const RawFrameReport&) {
    ids.push_back(SyntheticCamera::PictureId(picture, kFormat));
  };
  kernel::Event queued(machine.clock, kernel::Event::Kind::kSynchronization);
  source.onFrameQueued = [&] { queued.Set(); };
  std::atomic<bool> done{false};
  kernel::Thread framePath(machine.clock, [&] {
    while (!done.load()) {
      queued.Wait(50);
      source.ProcessCompletedFrames();
    }
    source.ProcessCompletedFrames();
  });
  SyntheticCamera synthetic(kPacketSize, kPacketsPerFrame);
  usb::IsoPacket packet;
  for (int tick = 0; tick < 410; ++tick) {
    synthetic.Next(packet);
    source.TakePacket(packet.status, packet.bytes);
    machine.clock.Advance(1);  // the next packet comes a millisecond later
  }
  done.store(true);
  queued.Set();
  ASSERT_TRUE(framePath.Join());
  EXPECT_EQ(ids, (std::vector<uint16_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(source.stats().framesDropped, 0u);
}

// Recording from a live source: every packet, and still requests set between
// packets, but not the one a blank header raises inside the driver. The
// recording replays to the same raw frames and pictures.
TEST(PacketSourceTest, RecorderWritesWhatTheSourceTookAndItReplaysTheSame) {
  TestDriver machine;

  struct Run {
    std::vector<RawFrameReport> reports;
    std::vector<std::vector<uint8_t>> pictures;
  };
  auto watch = [](PacketSource& source, Run& run) {
    source.onRawFrame = [&run](const RawFrameReport& r) { run.reports.push_back(r); };
    source.onPicture = [&run](std::span<const uint8_t> p, const RawFrameReport&) {
      run.pictures.emplace_back(p.begin(), p.end());
    };
  };

  Run live;
  MemoryCapture capture;
  {
    ReplayCamera camera{machine.registration};
    std::string error;
    ASSERT_TRUE(camera.Prepare(SyntheticHeader(), error)) << error;
    capture.recorder().WriteHeader(SyntheticHeader());
    PacketSource source(camera.callbacks(), *camera.device());
    source.SetRecorder(&capture.recorder());
    ASSERT_TRUE(source.Start(camera.rawFrameLength()));
    watch(source, live);
    SyntheticCamera synthetic(kPacketSize, kPacketsPerFrame);
    synthetic.fault = [](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
      if (frame == 8 && index == 0) packet.bytes[4] = packet.bytes[5] = 0;  // blank header
      if (frame == 11 && index == 4) packet.status = usb::UsbStatus::kError;
    };
    usb::IsoPacket packet;
    for (uint64_t tick = 0; tick < 600; ++tick) {
      // The worker's button poll sees a press at 170 and again at 450.
      if (tick == 170 || tick == 450) Ctx(camera).frames.stillPending.set(true);
      synthetic.Next(packet);
      source.Feed(packet.status, packet.bytes);
    }
    EXPECT_EQ(capture.recorder().packets(), 600u);
  }
  const std::vector<uint8_t> file = capture.Bytes();
  // 32-byte header, 600 packets, two still requests.
  size_t packetBytes = 0, stills = 0;
  {
    CaptureReader reader(file);
    CaptureHeader h;
    CaptureRecord record;
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(h, error));
    while (reader.Next(record, error)) {
      if (record.type == RecordType::kStillRequest) {
        ++stills;
      } else {
        packetBytes += 7 + record.bytes.size();
      }
    }
    ASSERT_TRUE(error.empty()) << error;
  }
  EXPECT_EQ(stills, 2u);
  EXPECT_EQ(file.size(), 32 + packetBytes + stills);

  Run replayed;
  ReplayCamera camera{machine.registration};
  CaptureReader reader(file);
  CaptureHeader header;
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(header, error));
  ASSERT_TRUE(camera.Prepare(header, error));
  PacketSource source(camera.callbacks(), *camera.device());
  ASSERT_TRUE(source.Start(camera.rawFrameLength()));
  watch(source, replayed);
  ASSERT_TRUE(FeedCaptureRecords(reader, source, error)) << error;

  ASSERT_EQ(replayed.reports.size(), live.reports.size());
  size_t marked = 0;
  for (size_t i = 0; i < live.reports.size(); ++i) {
    const RawFrameReport& a = live.reports[i];
    const RawFrameReport& b = replayed.reports[i];
    EXPECT_EQ(std::tie(a.packets, a.returned, a.delivered, a.still),
              std::tie(b.packets, b.returned, b.delivered, b.still))
        << "raw frame " << i;
    marked += a.still ? 1 : 0;
  }
  EXPECT_EQ(marked, 3u);  // the blank header's and the two presses
  EXPECT_EQ(replayed.pictures, live.pictures);
}

}  // namespace
}  // namespace zkm37::usbcam
