// The driver's camera commands and frame assembly against the emulated camera,
// in virtual time, with the real decoder: a stand-in packet source pulls the
// camera's packets and calls the driver's three frame entries as the class
// driver does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera_commands.h"
#include "capture/firmware_bank.h"
#include "capture/frame_assembly.h"
#include "capture/picture_controls.h"
#include "capture/settings_store.h"
#include "capture/testing/emulated_device.h"
#include "capture/testing/observing_decoder.h"
#include "common/i420.h"
#include "decoder/decoder.h"
#include "decoder/quant_tables.h"
#include "emulator/video/picture_source.h"
#include "emulator/video/video_camera.h"

namespace zkm37::capture {
namespace {

constexpr int64_t kThirtyFps = 333333;
constexpr size_t kFormat160 = 0;  // 160 x 120, coded as 160 x 128
constexpr uint8_t kAlt1023 = 7;

using testing::ControlCalls;
using testing::DeliveredPicture;
using testing::In;
using testing::Out;
using testing::Reg;
using testing::VendorCall;

// The real decoder notes the camera's frame number of each picture it makes.
class CaptureStreamTest : public ::testing::Test,
                          protected testing::EmulatedCameraDriver<testing::ObservingDecoder> {
 protected:
  void SetUp() override {
    if (!decoder::DecoderIsOpen()) {
      ASSERT_TRUE(decoder.OpenDecoder());
    }
  }
  void TearDown() override { decoder.CloseDecoder(); }

  void MakeCamera(const char* script = "", std::shared_ptr<emulator::PictureSource> scene = {}) {
    emulator::VideoCameraConfig config;
    if (scene) {
      config.picture = std::move(scene);
      config.noise = 0;
    }
    PlugIn(testing::WithFaults(script, config));
    ClearFrameState(ctx());
    ASSERT_TRUE(AllocateSubstituteFrame(ctx()));
  }

  // Bandwidth allocation and capture start, as the driver's lifecycle does them.
  void StartRun(int64_t averageFrameTime = kThirtyFps, size_t format = kFormat160,
                uint8_t alt = kAlt1023) {
    LoadSettings(ctx());
    uint32_t maxPacketSize = 0;
    ASSERT_EQ(device->SelectAlternateSetting(alt, &maxPacketSize), STATUS_SUCCESS);
    PrepareFrameBuilder(ctx(), kStreamFormats[format], maxPacketSize, averageFrameTime);
    ResetLinkState(ctx());
    ASSERT_EQ(StartCamera(ctx()), STATUS_SUCCESS);
    ASSERT_TRUE(camera().Capturing());
    device->OpenStream().onPicture = [this](DeliveredPicture& p) {
      p.frameNumber = decoder.lastNumber;
    };
  }

  void Pump(uint64_t ms) { device->Pump(ms); }

  // Capture stop and bandwidth release.
  void EndRun() {
    Ignore(StopCamera(ctx()));
    SettlePacketClock(ctx());
    EXPECT_EQ(SaveSettings(ctx()), STATUS_SUCCESS);
    Ignore(device->SelectAlternateSetting(0));
  }

  std::vector<uint8_t> Numbers() {
    std::vector<uint8_t> numbers;
    for (const DeliveredPicture& p : pictures()) numbers.push_back(p.frameNumber);
    return numbers;
  }

  testing::PictureStream& stream() { return *device->stream(); }
  std::vector<DeliveredPicture>& pictures() { return stream().pictures; }
};

TEST_F(CaptureStreamTest, StartAndStopAsTheCameraSeesThem) {
  MakeCamera();
  LoadSettings(ctx());  // built-in defaults: AWB on, so the gains travel too
  ctx().stream.format = &kStreamFormats[kFormat160];
  ASSERT_EQ(device->SelectAlternateSetting(kAlt1023), STATUS_SUCCESS);
  ASSERT_EQ(StartCamera(ctx()), STATUS_SUCCESS);

  // The emulated camera is busy for 40 ms after waking: the poll, 10 ms apart
  // after a first wait of 10 ms, finds it busy at 10, 20, 30 and ready at 40.
  std::vector<VendorCall> expected = {Out(0xE0, 0, 0)};
  for (int i = 0; i < 4; ++i) expected.push_back(In(0x06, 0, 0, 1));
  for (VendorCall r : {Reg(0x21A6, 1), Reg(0x21AC, 1), Reg(0x2501, 1), Out(0x20, 0, 0),
                       Reg(0x2880, 3), Reg(0x2881, 1)}) {
    expected.push_back(r);
  }
  const decoder::QuantTable luma = decoder::BaseLumaTable(3);
  const decoder::QuantTable chroma = decoder::BaseChromaTable(3);
  for (uint16_t i = 0; i < 64; ++i) {
    expected.push_back(Reg(static_cast<uint16_t>(0x2800 + i), luma[i]));
    expected.push_back(Reg(static_cast<uint16_t>(0x2840 + i), chroma[i]));
  }
  expected.push_back(Out(0x0C, 0, 0));
  for (uint16_t slot : {1, 2, 8, 6, 9, 0, 4, 5}) {
    expected.push_back(Out(0x30, ctx().firmware.slot[slot], slot));
  }
  for (VendorCall r : {Out(0xA0, 0, 0x0505), Reg(0x2000, 0), Reg(0x2301, 19), Reg(0x2000, 3)}) {
    expected.push_back(r);
  }
  EXPECT_EQ(ControlCalls(camera()), expected);
  EXPECT_TRUE(camera().Capturing());
  for (uint16_t i = 0; i < 64; ++i) EXPECT_EQ(camera().Register(0x2840 + i), chroma[i]);
  for (size_t slot : {0, 1, 2, 4, 5, 6, 8, 9})
    EXPECT_EQ(camera().Slot(slot), ctx().firmware.slot[slot]);

  // Let the camera's loops run for a while: what it learns comes back at stop.
  Ignore(SendAeAwbMode(ctx(), true, true));
  const auto written = ctx().firmware.slot;
  Pump(1500);  // nobody reads the packets
  const size_t logBefore = ControlCalls(camera()).size();
  ASSERT_EQ(StopCamera(ctx()), STATUS_SUCCESS);
  const std::vector<VendorCall> log = ControlCalls(camera());
  std::vector<VendorCall> stop(log.begin() + static_cast<ptrdiff_t>(logBefore), log.end());
  expected = {Reg(0x2000, 0), In(0x30, 0, 0, 2), Out(0x0C, 0, 0)};
  for (uint16_t slot : {1, 2, 8, 6, 9, 4, 5}) expected.push_back(In(0x30, 0, slot, 2));
  expected.push_back(Out(0x30, ctx().firmware.slot[0], 0));
  expected.push_back(Out(0xE0, 0, 1));
  EXPECT_EQ(stop, expected);
  EXPECT_FALSE(camera().Capturing());
  for (size_t slot : {0, 1, 2, 4, 5, 6, 8, 9})
    EXPECT_EQ(ctx().firmware.slot[slot], camera().Slot(slot));
  EXPECT_NE(ctx().firmware.slot, written);
}

TEST_F(CaptureStreamTest, PictureControlsLandInTheCamerasRegistersWhole) {
  MakeCamera();
  const struct {
    NTSTATUS (*set)(DeviceContext&, int32_t);
    int32_t value;
    uint16_t reg;
    uint16_t held;
  } cases[] = {
      {SetExposureTarget, 0, 0x21A7, 0xFF80},
      {SetExposureTarget, 255, 0x21A7, 127},
      {SetContrast, 3000, 0x21A8, 3032},
      {SetSaturation, 63, 0x21AE, 63},
      {SetSharpness, 40, 0x21A3, 40},
      {SetHue, 0, 0x21AD, 0x68},
      {SetHue, 179, 0x21AD, 0xCE},
      {SetHue, 359, 0x21AD, 0x66},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.set(ctx(), c.value), STATUS_SUCCESS);
    EXPECT_EQ(camera().Register(c.reg), c.held) << std::hex << c.reg << " " << std::dec << c.value;
  }
  EXPECT_EQ(camera().Register(0x21AC), 0x41);  // hue 359: code 358, bit 8 set
}

TEST_F(CaptureStreamTest, ACameraThatStaysBusyIsPolledAHundredTimesAndStartedAnyway) {
  MakeCamera("busy stuck");
  ctx().stream.format = &kStreamFormats[kFormat160];
  ASSERT_EQ(device->SelectAlternateSetting(kAlt1023), STATUS_SUCCESS);
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(StartCamera(ctx()), STATUS_SUCCESS);
  EXPECT_EQ(clock.NowMs() - start, 1000u + 66u);
  const std::vector<VendorCall> log = ControlCalls(camera());
  EXPECT_EQ(std::count(log.begin(), log.end(), In(0x06, 0, 0, 1)), 100);
  EXPECT_TRUE(camera().Capturing());
}

TEST_F(CaptureStreamTest, GateThinsTheCamerasFramesToTheRequestedRate) {
  const struct {
    int64_t averageFrameTime;
    double perSecond;
  } cases[] = {{333333, 30}, {666666, 15}, {10000000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.averageFrameTime);
    MakeCamera();
    StartRun(c.averageFrameTime);
    Pump(1000);  // warm-up and collection
    const size_t before = pictures().size();
    const uint64_t sentBefore = camera().FramesSent();
    constexpr double kSeconds = 6;
    Pump(static_cast<uint64_t>(kSeconds * 1000));
    const double delivered = static_cast<double>(pictures().size() - before) / kSeconds;
    const double sent = static_cast<double>(camera().FramesSent() - sentBefore) / kSeconds;
    EXPECT_NEAR(sent, 30, 0.2);
    // Within 5 %, or one picture in the window.
    EXPECT_NEAR(delivered, c.perSecond, c.perSecond * 0.05 + 1 / kSeconds);
    EXPECT_EQ(ctx().counters.badFrames.get(), 0u);
    EXPECT_EQ(ctx().counters.framesDelivered.get(), pictures().size());
  }
}

TEST_F(CaptureStreamTest, CleanStreamDeliversEveryFrameButTheCollectedOne) {
  MakeCamera();
  StartRun();
  Pump(1000);
  // The camera's frames reach the driver in order and each passes the gate;
  // its first frames fall into the warm-up and the collection.
  const std::vector<uint8_t> numbers = Numbers();
  ASSERT_GT(numbers.size(), 20u);
  for (size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_EQ(static_cast<uint8_t>(numbers[i - 1] + 1), numbers[i]) << i;
  }
  EXPECT_GT(ctx().frames.substituteLength, 0u);
  EXPECT_EQ(ctx().counters.packetErrors.get(), 0u);
  EXPECT_EQ(ctx().counters.badFrames.get(), 0u);
  EXPECT_EQ(decoder.failures, 0u);
  EXPECT_FALSE(ctx().packetErrorRecord.holdsError());
  EXPECT_EQ(stream().source().overflows, 0u);
}

// Peak signal-to-noise ratio of one plane against the expected samples.
double Psnr(const uint8_t* got, const uint8_t* want, size_t width, size_t height,
            size_t wantStride) {
  double sum = 0;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const int d = int{got[y * width + x]} - int{want[y * wantStride + x]};
      sum += static_cast<double>(d * d);
    }
  }
  const double mse = sum / static_cast<double>(width * height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(CaptureStreamTest, DeliveredPicturesShowWhatTheCameraSees) {
  // A still scene without sensor noise: bars, a gradient and a dark box.
  emulator::RgbImage photo;
  photo.Resize(160, 128);
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 160; ++x) {
      uint8_t* px = &photo.rgb[(size_t{y} * 160 + x) * 3];
      px[0] = static_cast<uint8_t>((x / 20) * 32);
      px[1] = static_cast<uint8_t>(y * 2);
      px[2] = static_cast<uint8_t>(255 - x);
      if (x > 60 && x < 100 && y > 40 && y < 80) px[0] = px[1] = px[2] = 20;
    }
  }
  MakeCamera("", std::make_shared<emulator::StillPictures>(std::vector<emulator::RgbImage>{photo},
                                                           1000000));
  StartRun();
  Pump(500);
  ASSERT_FALSE(pictures().empty());
  // What the sensor saw, in the camera's sampling at its decode size
  // (160 x 128); the picture is its top 120 rows.
  emulator::RgbImage scene;
  scene.Resize(160, 128);
  emulator::ScaleToCover(photo, scene);
  emulator::Picture420 want;
  want.Resize(160, 128);
  emulator::RgbTo420(scene, want);
  const std::vector<uint8_t>& got = pictures().back().bytes;
  const I420Layout layout{160, 120};
  EXPECT_GT(Psnr(got.data(), want.y.data(), 160, 120, 160), 35.0);
  EXPECT_GT(Psnr(got.data() + layout.cbOffset(), want.cb.data(), 80, 60, 80), 35.0);
  EXPECT_GT(Psnr(got.data() + layout.crOffset(), want.cr.data(), 80, 60, 80), 35.0);
}

struct CameraFault {
  const char* script;
  uint32_t packetErrors;
  uint32_t code;
  uint32_t value;
};

class CameraFaultTest : public CaptureStreamTest,
                        public ::testing::WithParamInterface<CameraFault> {};

// The camera's frame 20 goes wrong in its fourth packet (data packet 2); with
// 384-byte packets more packets of the frame follow it.
TEST_P(CameraFaultTest, CountsRecordsAndReplacesTheSpoiledFrame) {
  const CameraFault& fault = GetParam();
  MakeCamera(fault.script);
  StartRun(kThirtyFps, kFormat160, 2);
  Pump(400);  // the collected frame is in the substitute buffer
  const uint8_t collected = ctx().frames.substituteFrame[0];
  Pump(1100);
  const std::vector<uint8_t> numbers = Numbers();
  // Frame 20 never shows: the collected frame stands in for it (no good frame
  // had been kept before the first bad one).
  auto at = std::find(numbers.begin(), numbers.end(), 19);
  ASSERT_NE(at, numbers.end());
  ASSERT_LT(at + 2, numbers.end());
  EXPECT_EQ(*(at + 1), collected);
  EXPECT_EQ(*(at + 2), 21);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 20), 0);
  const FrameCounters& c = ctx().counters;
  EXPECT_EQ(c.packetErrors.get(), fault.packetErrors);
  EXPECT_EQ(c.badFrames.get(), 1u);
  EXPECT_EQ(c.framesDelivered.get(), numbers.size() - 1);
  EXPECT_EQ(ctx().packetErrorRecord.code(), fault.code);
  EXPECT_EQ(ctx().packetErrorRecord.value(), fault.value);
  EXPECT_EQ(ctx().frameErrorRecord.code(), kErrorFrameSubstituted);
  EXPECT_EQ(stream().source().overflows, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, CameraFaultTest,
    ::testing::Values(
        CameraFault{"frame 20 packet 3 status error", 1, kErrorPacketStatus,
                    static_cast<uint32_t>(usb::UsbStatus::kError)},
        CameraFault{"frame 20 packet 3 status stall", 1, kErrorPacketStatus,
                    static_cast<uint32_t>(usb::UsbStatus::kStall)},
        CameraFault{"frame 20 packet 3 length 100", 1, kErrorPacketLength, 100},
        CameraFault{"frame 20 packet 3 marker 7", 0, kErrorPacketSequence, 2 * 65536 + 7},
        CameraFault{"frame 20 packet 3 drop", 0, kErrorPacketSequence, 2 * 65536 + 3},
        CameraFault{"frame 20 packet 3 repeat", 0, kErrorPacketSequence, 2 * 65536 + 1}));

TEST_F(CaptureStreamTest, LaterSubstitutesAreTheLastGoodPictureByteForByte) {
  MakeCamera("frame 20 packet 3 status error\nframe 25 packet 2 marker 9");
  StartRun(kThirtyFps, kFormat160, 2);
  Pump(1500);
  std::vector<uint8_t> numbers = Numbers();
  auto at = std::find(numbers.begin(), numbers.end(), 24);
  ASSERT_NE(at, numbers.end());
  ASSERT_LT(at + 2, numbers.end());
  const size_t i = static_cast<size_t>(at - numbers.begin());
  // Frame 25 is replaced by a copy of frame 24, decoded again: the same picture.
  EXPECT_EQ(numbers[i + 1], 24);
  EXPECT_EQ(pictures()[i + 1].bytes, pictures()[i].bytes);
  EXPECT_EQ(numbers[i + 2], 26);
  EXPECT_NE(pictures()[i + 2].bytes, pictures()[i].bytes);  // the scene moves
  EXPECT_EQ(ctx().counters.badFrames.get(), 2u);
  EXPECT_EQ(decoder.failures, 0u);
}

TEST_F(CaptureStreamTest, FrameCutShortAtItsEndIsRejectedNeverShownBroken) {
  // Every data packet of frame 20 is lost: nothing is out of sequence, but
  // the frame holds only its header packet and cannot decode.
  MakeCamera("frame 20 packet 1+ drop");
  StartRun();
  Pump(1500);
  const std::vector<uint8_t> numbers = Numbers();
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 20), 0);
  auto at = std::find(numbers.begin(), numbers.end(), 19);
  ASSERT_NE(at, numbers.end());
  ASSERT_LT(at + 1, numbers.end());
  EXPECT_EQ(*(at + 1), 21);  // dropped, not replaced
  EXPECT_EQ(decoder.failures, 1u);
  EXPECT_EQ(ctx().counters.badFrames.get(), 1u);
  EXPECT_EQ(ctx().frameErrorRecord.code(), kErrorDecodeFailed);
  EXPECT_FALSE(ctx().packetErrorRecord.holdsError());
  EXPECT_EQ(ctx().counters.framesDelivered.get(), numbers.size());
}

TEST_F(CaptureStreamTest, BlankHeadersStopTheStreamAndMarkTheNextGoodPicture) {
  MakeCamera("frame 20-22 blank");
  StartRun();
  Pump(1500);
  const std::vector<uint8_t> numbers = Numbers();
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 20), 0);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 21), 0);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 22), 0);
  // The first blank header raised a still marker: exactly the first picture
  // delivered after it carries it.
  std::vector<uint8_t> marked;
  for (const DeliveredPicture& p : pictures()) {
    if (p.still) marked.push_back(p.frameNumber);
  }
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0], 19);  // completed by frame 23's header, after the blank ones
  EXPECT_EQ(ctx().frames.linkState.get(), LinkNormal);
  EXPECT_EQ(ctx().counters.badFrames.get(), 0u);
}

TEST_F(CaptureStreamTest, StillRequestMarksExactlyTheFirstGoodPicture) {
  MakeCamera("frame 30 packet 2 status error");
  StartRun();
  Pump(1010);  // frame 29 was delivered at frame 30's header (1000 ms)
  const size_t before = pictures().size();
  ctx().frames.stillPending.set(true);
  Pump(500);
  // The next picture is the substitute for frame 30: it is shown unmarked;
  // frame 31 is the first good picture after the request.
  ASSERT_GT(pictures().size(), before + 1);
  EXPECT_NE(pictures()[before].frameNumber, 30);
  EXPECT_FALSE(pictures()[before].still);
  std::vector<uint8_t> marked;
  for (const DeliveredPicture& p : pictures()) {
    if (p.still) marked.push_back(p.frameNumber);
  }
  EXPECT_EQ(marked, std::vector<uint8_t>{31});
  EXPECT_FALSE(ctx().frames.stillPending.get());
}

TEST_F(CaptureStreamTest, FerProbationRunsAcrossCaptureRunsByTheStoredClock) {
  ASSERT_EQ(WriteSetting(registry.get(), SettingsKey::kSettings, kRowFerProbationLength, 8192),
            STATUS_SUCCESS);
  auto storedClock = [&] { return ReadProductValue(registry.get(), kCurrentMsClockValue); };

  MakeCamera("frame 20 packet 2 status error");
  StartRun();
  EXPECT_EQ(ctx().frames.ferMode.get(), FerOff);
  Pump(1500);
  EXPECT_EQ(ctx().frames.ferMode.get(), FerRecover);
  EndRun();
  EXPECT_EQ(storedClock(), 1u);

  // Next runs: on probation from a clock of 1, counted across runs.
  for (uint32_t run = 0; run < 2; ++run) {
    MakeCamera();
    StartRun();
    EXPECT_EQ(ctx().frames.ferMode.get(), FerProbation);
    const uint32_t startClock = ctx().frames.packetClock.get();
    Pump(5000);
    const bool stillOnProbation = startClock + 5000 <= 8192;
    EXPECT_EQ(ctx().frames.ferMode.get(), stillOnProbation ? FerProbation : FerOff);
    EndRun();
    EXPECT_EQ(storedClock(), stillOnProbation ? startClock + 5000 : 0u);
  }
  MakeCamera();
  StartRun();
  EXPECT_EQ(ctx().frames.ferMode.get(), FerOff);
}

}  // namespace
}  // namespace zkm37::capture
