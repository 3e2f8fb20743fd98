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
#include "capture/testing/packet_source.h"
#include "capture/testing/temp_registry.h"
#include "capture/testing/usb_class_driver.h"
#include "common/i420.h"
#include "decoder/quant_tables.h"
#include "emulator/video/fault_script.h"
#include "emulator/video/picture_source.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::capture {
namespace {

constexpr int64_t kThirtyFps = 333333;
constexpr size_t kFormat160 = 0;  // 160 x 120, coded as 160 x 128
constexpr uint8_t kAlt1023 = 7;

struct Picture {
  uint8_t frameNumber;  // the camera's frame number (low 8 bits) of the frame decoded
  bool still;
  std::vector<uint8_t> bytes;  // still marker bit cleared
};

// The real decoder, noting the camera's frame number (header byte 0) of each
// frame it decodes.
class NumberingDecoder final : public VideoDecoder {
 public:
  NumberingDecoder() {
    if (!decoder::DecoderIsOpen()) {
      EXPECT_TRUE(real_.OpenDecoder());
    }
  }
  ~NumberingDecoder() override { real_.CloseDecoder(); }
  bool OpenDecoder() override { return real_.OpenDecoder(); }
  void CloseDecoder() override { real_.CloseDecoder(); }
  bool SelectGamma(unsigned gammaIndex) override { return real_.SelectGamma(gammaIndex); }
  bool DecodeFrame(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                   std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                   uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc,
                   uint32_t& byteCount) override {
    lastNumber = rawFrame.empty() ? 0 : rawFrame[0];
    const bool ok = real_.DecodeFrame(settings, rawFrame, destination, decodeWidth, decodeHeight,
                                      outputWidth, outputHeight, fourcc, byteCount);
    failures += ok ? 0 : 1;
    return ok;
  }

  uint8_t lastNumber = 0;
  uint32_t failures = 0;

 private:
  SharedVideoDecoder real_;
};

class CaptureStreamTest : public ::testing::Test {
 protected:
  void MakeCamera(const char* script = "", std::shared_ptr<emulator::PictureSource> scene = {}) {
    emulator::VideoCameraConfig config;
    if (scene) {
      config.picture = std::move(scene);
      config.noise = 0;
    }
    emulator::ScriptError error;
    auto faults = emulator::ParseFaultScript(script, &error);
    ASSERT_TRUE(faults) << error.line << ": " << error.message;
    config.faults = *faults;
    camera_ = std::make_unique<emulator::VideoCamera>(clock_, config);
    classDriver_ = std::make_unique<testing::UsbClassDriver>(*camera_, config.packetSizes);
    ctx_ = std::make_unique<DeviceContext>(driver_, *classDriver_);
    ClearFrameState(*ctx_);
    ASSERT_TRUE(AllocateSubstituteFrame(*ctx_));
  }

  // Bandwidth allocation and capture start, as the driver's lifecycle does them.
  void StartRun(int64_t averageFrameTime = kThirtyFps, size_t format = kFormat160,
                uint8_t alt = kAlt1023) {
    DeviceContext& ctx = *ctx_;
    LoadSettings(ctx);
    InterfaceDescription iface;
    iface.alternateSetting = alt;
    ASSERT_EQ(classDriver_->SelectAlternateInterface(iface), STATUS_SUCCESS);
    PrepareFrameBuilder(ctx, kStreamFormats[format], iface.pipes[0].maxPacketSize,
                        averageFrameTime);
    ResetLinkState(ctx);
    ASSERT_EQ(StartCamera(ctx), STATUS_SUCCESS);
    ASSERT_TRUE(camera_->Capturing());
    source_ = std::make_unique<testing::PacketSource>(ctx);
    const StreamFormat& f = kStreamFormats[format];
    source_->onPicture = [this, f](std::span<const uint8_t> picture) {
      const I420Layout layout{f.outputWidth, f.outputHeight};
      Picture p{
          decoder_.lastNumber, StillMarker(picture, layout), {picture.begin(), picture.end()}};
      p.bytes[layout.stillMarkerOffset()] &= 0xFE;
      pictures_.push_back(std::move(p));
    };
  }

  void Pump(uint64_t ms) {
    usb::IsoPacket packet;
    for (uint64_t i = 0; i < ms; ++i) {
      camera_->NextIsoPacket(packet);
      source_->Feed(packet.status, packet.bytes);
    }
  }

  // Capture stop and bandwidth release.
  void EndRun() {
    DeviceContext& ctx = *ctx_;
    Ignore(StopCamera(ctx));
    SettlePacketClock(ctx);
    EXPECT_EQ(SaveSettings(ctx), STATUS_SUCCESS);
    InterfaceDescription iface;
    Ignore(classDriver_->SelectAlternateInterface(iface));
  }

  std::vector<uint8_t> Numbers() const {
    std::vector<uint8_t> numbers;
    for (const Picture& p : pictures_) numbers.push_back(p.frameNumber);
    return numbers;
  }

  kernel::VirtualClock clock_;
  testing::TempRegistry registry_;
  NumberingDecoder decoder_;
  DriverContext driver_{clock_, registry_.get(), decoder_};
  std::unique_ptr<emulator::VideoCamera> camera_;
  std::unique_ptr<testing::UsbClassDriver> classDriver_;
  std::unique_ptr<DeviceContext> ctx_;
  std::unique_ptr<testing::PacketSource> source_;
  std::vector<Picture> pictures_;
};

struct Request {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
  bool operator==(const Request&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Request& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%02X %02X v=%04X i=%04X l=%u", r.requestType, r.request,
                r.value, r.index, r.length);
  return out << text;
}

Request VOut(uint8_t request, uint16_t value, uint16_t index) {
  return {0x40, request, value, index, 0};
}
Request VIn(uint8_t request, uint16_t index, uint16_t length) {
  return {0xC0, request, 0, index, length};
}
Request VReg(uint16_t reg, uint16_t data) {
  return VOut(0x00, data, reg);
}

std::vector<Request> Log(emulator::VideoCamera& camera) {
  std::vector<Request> requests;
  for (const emulator::ControlRecord& r : camera.ControlLog()) {
    requests.push_back(
        {r.setup.requestType, r.setup.request, r.setup.value, r.setup.index, r.setup.length});
  }
  return requests;
}

TEST_F(CaptureStreamTest, StartAndStopAsTheCameraSeesThem) {
  MakeCamera();
  DeviceContext& ctx = *ctx_;
  LoadSettings(ctx);  // built-in defaults: AWB on, so the gains travel too
  ctx.stream.format = &kStreamFormats[kFormat160];
  InterfaceDescription iface;
  iface.alternateSetting = kAlt1023;
  ASSERT_EQ(classDriver_->SelectAlternateInterface(iface), STATUS_SUCCESS);
  ASSERT_EQ(StartCamera(ctx), STATUS_SUCCESS);

  // The emulated camera is busy for 40 ms after waking: the poll, 10 ms apart
  // after a first wait of 10 ms, finds it busy at 10, 20, 30 and ready at 40.
  std::vector<Request> expected = {VOut(0xE0, 0, 0)};
  for (int i = 0; i < 4; ++i) expected.push_back(VIn(0x06, 0, 1));
  for (Request r : {VReg(0x21A6, 1), VReg(0x21AC, 1), VReg(0x2501, 1), VOut(0x20, 0, 0),
                    VReg(0x2880, 3), VReg(0x2881, 1)}) {
    expected.push_back(r);
  }
  const decoder::QuantTable luma = decoder::BaseLumaTable(3);
  const decoder::QuantTable chroma = decoder::BaseChromaTable(3);
  for (uint16_t i = 0; i < 64; ++i) {
    expected.push_back(VReg(static_cast<uint16_t>(0x2800 + i), luma[i]));
    expected.push_back(VReg(static_cast<uint16_t>(0x2840 + i), chroma[i]));
  }
  expected.push_back(VOut(0x0C, 0, 0));
  for (uint16_t slot : {1, 2, 8, 6, 9, 0, 4, 5}) {
    expected.push_back(VOut(0x30, ctx.firmware.slot[slot], slot));
  }
  for (Request r : {VOut(0xA0, 0, 0x0505), VReg(0x2000, 0), VReg(0x2301, 19), VReg(0x2000, 3)}) {
    expected.push_back(r);
  }
  EXPECT_EQ(Log(*camera_), expected);
  EXPECT_TRUE(camera_->Capturing());
  for (uint16_t i = 0; i < 64; ++i) EXPECT_EQ(camera_->Register(0x2840 + i), chroma[i]);
  for (size_t slot : {0, 1, 2, 4, 5, 6, 8, 9})
    EXPECT_EQ(camera_->Slot(slot), ctx.firmware.slot[slot]);

  // Let the camera's loops run for a while: what it learns comes back at stop.
  Ignore(SendAeAwbMode(ctx, true, true));
  const auto written = ctx.firmware.slot;
  usb::IsoPacket packet;
  for (int i = 0; i < 1500; ++i) camera_->NextIsoPacket(packet);
  const size_t logBefore = camera_->ControlLog().size();
  ASSERT_EQ(StopCamera(ctx), STATUS_SUCCESS);
  const std::vector<Request> log = Log(*camera_);
  std::vector<Request> stop(log.begin() + static_cast<ptrdiff_t>(logBefore), log.end());
  expected = {VReg(0x2000, 0), VIn(0x30, 0, 2), VOut(0x0C, 0, 0)};
  for (uint16_t slot : {1, 2, 8, 6, 9, 4, 5}) expected.push_back(VIn(0x30, slot, 2));
  expected.push_back(VOut(0x30, ctx.firmware.slot[0], 0));
  expected.push_back(VOut(0xE0, 0, 1));
  EXPECT_EQ(stop, expected);
  EXPECT_FALSE(camera_->Capturing());
  for (size_t slot : {0, 1, 2, 4, 5, 6, 8, 9})
    EXPECT_EQ(ctx.firmware.slot[slot], camera_->Slot(slot));
  EXPECT_NE(ctx.firmware.slot, written);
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
    EXPECT_EQ(c.set(*ctx_, c.value), STATUS_SUCCESS);
    EXPECT_EQ(camera_->Register(c.reg), c.held) << std::hex << c.reg << " " << std::dec << c.value;
  }
  EXPECT_EQ(camera_->Register(0x21AC), 0x41);  // hue 359: code 358, bit 8 set
}

TEST_F(CaptureStreamTest, ACameraThatStaysBusyIsPolledAHundredTimesAndStartedAnyway) {
  MakeCamera("busy stuck");
  ctx_->stream.format = &kStreamFormats[kFormat160];
  InterfaceDescription iface;
  iface.alternateSetting = kAlt1023;
  ASSERT_EQ(classDriver_->SelectAlternateInterface(iface), STATUS_SUCCESS);
  const uint64_t start = clock_.NowMs();
  EXPECT_EQ(StartCamera(*ctx_), STATUS_SUCCESS);
  EXPECT_EQ(clock_.NowMs() - start, 1000u + 66u);
  const std::vector<Request> log = Log(*camera_);
  EXPECT_EQ(std::count(log.begin(), log.end(), VIn(0x06, 0, 1)), 100);
  EXPECT_TRUE(camera_->Capturing());
}

TEST_F(CaptureStreamTest, GateThinsTheCamerasFramesToTheRequestedRate) {
  const struct {
    int64_t averageFrameTime;
    double perSecond;
  } cases[] = {{333333, 30}, {666666, 15}, {10000000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.averageFrameTime);
    MakeCamera();
    pictures_.clear();
    StartRun(c.averageFrameTime);
    Pump(1000);  // warm-up and collection
    const size_t before = pictures_.size();
    const uint64_t sentBefore = camera_->FramesSent();
    constexpr double kSeconds = 6;
    Pump(static_cast<uint64_t>(kSeconds * 1000));
    const double delivered = static_cast<double>(pictures_.size() - before) / kSeconds;
    const double sent = static_cast<double>(camera_->FramesSent() - sentBefore) / kSeconds;
    EXPECT_NEAR(sent, 30, 0.2);
    // Within 5 %, or one picture in the window.
    EXPECT_NEAR(delivered, c.perSecond, c.perSecond * 0.05 + 1 / kSeconds);
    EXPECT_EQ(ctx_->counters.badFrames.get(), 0u);
    EXPECT_EQ(ctx_->counters.framesDelivered.get(), pictures_.size());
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
  EXPECT_GT(ctx_->frames.substituteLength, 0u);
  EXPECT_EQ(ctx_->counters.packetErrors.get(), 0u);
  EXPECT_EQ(ctx_->counters.badFrames.get(), 0u);
  EXPECT_EQ(decoder_.failures, 0u);
  EXPECT_FALSE(ctx_->packetErrorRecord.holdsError());
  EXPECT_EQ(source_->overflows, 0u);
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
  ASSERT_FALSE(pictures_.empty());
  // What the sensor saw, in the camera's sampling at its decode size
  // (160 x 128); the picture is its top 120 rows.
  emulator::RgbImage scene;
  scene.Resize(160, 128);
  emulator::ScaleToCover(photo, scene);
  emulator::Picture420 want;
  want.Resize(160, 128);
  emulator::RgbTo420(scene, want);
  const std::vector<uint8_t>& got = pictures_.back().bytes;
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
  const uint8_t collected = ctx_->frames.substituteFrame[0];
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
  const FrameCounters& c = ctx_->counters;
  EXPECT_EQ(c.packetErrors.get(), fault.packetErrors);
  EXPECT_EQ(c.badFrames.get(), 1u);
  EXPECT_EQ(c.framesDelivered.get(), numbers.size() - 1);
  EXPECT_EQ(ctx_->packetErrorRecord.code(), fault.code);
  EXPECT_EQ(ctx_->packetErrorRecord.value(), fault.value);
  EXPECT_EQ(ctx_->frameErrorRecord.code(), kErrorFrameSubstituted);
  EXPECT_EQ(source_->overflows, 0u);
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
  EXPECT_EQ(pictures_[i + 1].bytes, pictures_[i].bytes);
  EXPECT_EQ(numbers[i + 2], 26);
  EXPECT_NE(pictures_[i + 2].bytes, pictures_[i].bytes);  // the scene moves
  EXPECT_EQ(ctx_->counters.badFrames.get(), 2u);
  EXPECT_EQ(decoder_.failures, 0u);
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
  EXPECT_EQ(decoder_.failures, 1u);
  EXPECT_EQ(ctx_->counters.badFrames.get(), 1u);
  EXPECT_EQ(ctx_->frameErrorRecord.code(), kErrorDecodeFailed);
  EXPECT_FALSE(ctx_->packetErrorRecord.holdsError());
  EXPECT_EQ(ctx_->counters.framesDelivered.get(), numbers.size());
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
  for (const Picture& p : pictures_) {
    if (p.still) marked.push_back(p.frameNumber);
  }
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0], 19);  // completed by frame 23's header, after the blank ones
  EXPECT_EQ(ctx_->frames.linkState.get(), LinkNormal);
  EXPECT_EQ(ctx_->counters.badFrames.get(), 0u);
}

TEST_F(CaptureStreamTest, StillRequestMarksExactlyTheFirstGoodPicture) {
  MakeCamera("frame 30 packet 2 status error");
  StartRun();
  Pump(1010);  // frame 29 was delivered at frame 30's header (1000 ms)
  const size_t before = pictures_.size();
  ctx_->frames.stillPending.set(true);
  Pump(500);
  // The next picture is the substitute for frame 30: it is shown unmarked;
  // frame 31 is the first good picture after the request.
  ASSERT_GT(pictures_.size(), before + 1);
  EXPECT_NE(pictures_[before].frameNumber, 30);
  EXPECT_FALSE(pictures_[before].still);
  std::vector<uint8_t> marked;
  for (const Picture& p : pictures_) {
    if (p.still) marked.push_back(p.frameNumber);
  }
  EXPECT_EQ(marked, std::vector<uint8_t>{31});
  EXPECT_FALSE(ctx_->frames.stillPending.get());
}

TEST_F(CaptureStreamTest, FerProbationRunsAcrossCaptureRunsByTheStoredClock) {
  ASSERT_EQ(WriteSetting(registry_.get(), SettingsKey::kSettings, kRowFerProbationLength, 8192),
            STATUS_SUCCESS);
  auto storedClock = [&] { return ReadProductValue(registry_.get(), kCurrentMsClockValue); };

  MakeCamera("frame 20 packet 2 status error");
  StartRun();
  EXPECT_EQ(ctx_->frames.ferMode.get(), FerOff);
  Pump(1500);
  EXPECT_EQ(ctx_->frames.ferMode.get(), FerRecover);
  EndRun();
  EXPECT_EQ(storedClock(), 1u);

  // Next runs: on probation from a clock of 1, counted across runs.
  for (uint32_t run = 0; run < 2; ++run) {
    MakeCamera();
    StartRun();
    EXPECT_EQ(ctx_->frames.ferMode.get(), FerProbation);
    const uint32_t startClock = ctx_->frames.packetClock.get();
    Pump(5000);
    const bool stillOnProbation = startClock + 5000 <= 8192;
    EXPECT_EQ(ctx_->frames.ferMode.get(), stillOnProbation ? FerProbation : FerOff);
    EndRun();
    EXPECT_EQ(storedClock(), stillOnProbation ? startClock + 5000 : 0u);
  }
  MakeCamera();
  StartRun();
  EXPECT_EQ(ctx_->frames.ferMode.get(), FerOff);
}

}  // namespace
}  // namespace zkm37::capture
