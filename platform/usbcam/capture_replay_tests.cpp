// Recording the emulated camera as the daemon streams it (driver start, packet
// source, worker's button poll), then replaying the capture: the replay must
// give the pictures, raw frames, counters and records of the live run.
#include "platform/usbcam/capture_replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "capture/camera_commands.h"
#include "capture/lifecycle.h"
#include "capture/replay_setup.h"
#include "emulator/video/fault_script.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"
#include "platform/usbcam/device_class_driver.h"
#include "platform/usbcam/packet_source.h"

namespace zkm37::usbcam {
namespace {

// What one run produced, in delivery order, so that the live run and the replay can be compared
// item by item.
struct Outcome {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<RawFrameReport> reports;
  std::string summary;
};

// The callbacks hold a reference to `out`, which must outlive the feeding of the source. Pictures
// are copied because the span is only a view of bytes the source hands over.
void Watch(PacketSource& source, Outcome& out) {
  source.onRawFrame = [&out](const RawFrameReport& r) { out.reports.push_back(r); };
  source.onPicture = [&out](std::span<const uint8_t> p, const RawFrameReport&) {
    out.pictures.emplace_back(p.begin(), p.end());
  };
}

// One stream to record and replay. `packets` is also its length in milliseconds, as the emulated
// clock advances by 1 per packet; the two minimums keep a fault case from passing without its
// faults having had an effect.
struct Case {
  const char* name;
  size_t format;
  uint8_t alt;
  uint32_t averageFrameTime;
  uint64_t packets;
  const char* faults;
  uint32_t minBadFrames;
  uint32_t minStills;
};

class LiveAndReplayTest : public ::testing::TestWithParam<Case> {};

// Runs the stream twice through the same driver code: first from the emulated camera with a
// recorder attached, then from the recorded bytes alone. Any state the header or the records fail
// to carry shows up as a difference in the summary or the pictures.
TEST_P(LiveAndReplayTest, ReplayGivesWhatTheDriverDeliveredLive) {
  const Case& c = GetParam();
  kernel::VirtualClock clock;
  emulator::VideoCameraConfig config;
  emulator::ScriptError scriptError;
  auto faults = emulator::ParseFaultScript(c.faults, &scriptError);
  ASSERT_TRUE(faults) << scriptError.message;
  config.faults = *faults;
  emulator::VideoCamera camera(clock, config);
  DeviceClassDriver classDriver(camera, config.packetSizes);
  capture::StandaloneDriver driver(clock);
  ASSERT_TRUE(driver.ok());
  camclass::DriverRegistration registration;
  ASSERT_EQ(capture::DriverEntry(driver.context(), registration), STATUS_SUCCESS);

  // Live: allocation, start, packets through the source with a recorder.
  Outcome live;
  char* buffer = nullptr;
  size_t size = 0;
  // The stream owns a growing heap buffer; `buffer` and `size` are dependable only after a flush
  // or close, so they are read after fclose.
  std::FILE* file = open_memstream(&buffer, &size);
  {
    // The context, recorder and source live only in this block, so they are gone before the file
    // the recorder writes to is closed.
    capture::DeviceContext ctx(driver.context(), classDriver);
    capture::InterfaceDescription iface;
    iface.alternateSetting = c.alt;
    // Selecting the setting also fills in pipes[0].maxPacketSize, which the header takes just
    // below.
    ASSERT_EQ(classDriver.SelectAlternateInterface(iface), STATUS_SUCCESS);
    CaptureHeader header;
    header.maxPacketSize = iface.pipes[0].maxPacketSize;
    header.formatIndex = static_cast<uint32_t>(c.format);
    header.averageFrameTime = c.averageFrameTime;
    std::string error;
    // The live camera is set up through the same PrepareReplay step as a replay, starting from the
    // header that will be written.
    ASSERT_TRUE(capture::PrepareReplay(ctx, StreamStateOf(header), header.averageFrameTime, error))
        << error;
    // What a live source (the daemon) writes for the stream it was given.
    const CaptureHeader fromStream =
        CaptureHeaderFor(capture::StreamStateOf(ctx), c.averageFrameTime);
    // The round trip from header to driver state and back must lose nothing. It is checked before
    // StartCamera and the first packet, while the packet clock is still the stored one.
    EXPECT_EQ(
        std::tie(fromStream.maxPacketSize, fromStream.formatIndex, fromStream.averageFrameTime,
                 fromStream.storedClock, fromStream.ferProbationLength, fromStream.msToSkipPackets),
        std::tie(header.maxPacketSize, header.formatIndex, header.averageFrameTime,
                 header.storedClock, header.ferProbationLength, header.msToSkipPackets));
    CaptureRecorder recorder(file);
    ASSERT_TRUE(recorder.WriteHeader(header));
    ASSERT_EQ(capture::StartCamera(ctx), STATUS_SUCCESS);
    PacketSource source(capture::CallbackTable(), ctx);
    // Attached before the first Feed, so the capture holds the stream from its first packet.
    source.SetRecorder(&recorder);
    ASSERT_TRUE(source.Start(ctx.stream.rawFrameCapacity));
    Watch(source, live);
    usb::IsoPacket packet;
    for (uint64_t tick = 0; tick < c.packets; ++tick) {
      // Polls the button at ticks 99, 199, 299 and so on. A failed request counts as not pressed,
      // and only bit 0 of the answer is looked at.
      if (tick % 100 == 99) {
        uint8_t button = 0;
        if (classDriver.ControlVendorCommand(capture::VendorDirection::kIn, 0x05, 0, 1,
                                             std::span<uint8_t>(&button, 1)) == STATUS_SUCCESS &&
            (button & 1) != 0) {
          // The request goes through the source, so the recorder notes it between the right two
          // packets and the replay repeats it at the same place.
          source.RequestStill();
        }
      }
      // One packet per emulated millisecond; the clock moves on before the packet is fed, in the
      // same order on every tick.
      camera.NextIsoPacket(packet);
      clock.Advance(1);
      source.Feed(packet.status, packet.bytes);
    }
    source.Stop();
    Ignore(capture::StopCamera(ctx));
    ASSERT_TRUE(recorder.ok());
    // Taken while the context still exists, since it reads the driver's counters as well as the
    // reports.
    live.summary = capture::ReplaySummaryJson(ctx, live.reports);
    EXPECT_GE(ctx.counters.badFrames.get(), c.minBadFrames);
    // Guards against a comparison of two nearly empty runs, which would match without proving
    // anything.
    EXPECT_GT(ctx.counters.framesDelivered.get(), 10u);
  }
  std::fclose(file);
  const std::vector<uint8_t> capture(reinterpret_cast<uint8_t*>(buffer),
                                     reinterpret_cast<uint8_t*>(buffer) + size);
  // open_memstream memory comes from malloc, so it goes back with free once the bytes have been
  // copied.
  std::free(buffer);

  // Replay.
  Outcome replayed;
  CaptureReader reader(capture);
  CaptureHeader header;
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(header, error)) << error;
  // No emulated camera stands behind this one: the replay gets only the registration and the
  // captured bytes.
  ReplayCamera replayCamera(registration);
  ASSERT_TRUE(replayCamera.Prepare(header, error)) << error;
  PacketSource source(replayCamera.callbacks(), *replayCamera.device());
  ASSERT_TRUE(source.Start(replayCamera.rawFrameLength()));
  Watch(source, replayed);
  ASSERT_TRUE(FeedCaptureRecords(reader, source, error)) << error;
  // Packets with an error status or no bytes were recorded too, so the count must match the ticks
  // of the live loop exactly.
  EXPECT_EQ(source.stats().packetsTaken, c.packets);
  replayed.summary = capture::ReplaySummaryJson(*replayCamera.device(), replayed.reports);

  EXPECT_EQ(replayed.summary, live.summary);
  ASSERT_EQ(replayed.pictures.size(), live.pictures.size());
  for (size_t i = 0; i < live.pictures.size(); ++i) {
    EXPECT_TRUE(replayed.pictures[i] == live.pictures[i]) << "picture " << i;
  }
  uint32_t stills = 0;
  for (const RawFrameReport& r : live.reports) stills += r.still ? 1 : 0;
  EXPECT_GE(stills, c.minStills);
}

// Frame times are in 100 ns units: 333333 is about 30 frames a second and 666666 about 15. The
// second row scripts four frame faults and asks for at least 3 bad frames, and its single click
// must yield at least 2 raw frames marked as stills.
INSTANTIATE_TEST_SUITE_P(Streams, LiveAndReplayTest,
                         ::testing::Values(Case{"Clean320", 3, 7, 333333, 1500, "", 0, 0},
                                           Case{"Faulty176At15Fps", 1, 3, 666666, 3000,
                                                "frame 20 packet 3 status error\n"
                                                "frame 30 packet 2 drop\n"
                                                "frame 40 blank\n"
                                                "frame 50 packet 4 length 17\n"
                                                "at 1500 button click\n",
                                                3, 2}),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace zkm37::usbcam
