// Exposure and white balance against the emulated camera, in virtual time:
// the camera's firmware runs its loops on every frame it takes, so what the
// driver reads back and carries across runs is what the firmware learned.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "capture/camera_commands.h"
#include "capture/custom_properties.h"
#include "capture/exposure_control.h"
#include "capture/frame_assembly.h"
#include "capture/picture_controls.h"
#include "capture/proc_amp.h"
#include "capture/settings_store.h"
#include "capture/testing/stand_in_decoder.h"
#include "capture/testing/temp_registry.h"
#include "capture/testing/usb_class_driver.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::capture {
namespace {

constexpr uint8_t kAlt1023 = 7;
constexpr size_t kFormat160 = 0;

// One camera on the bus; each Camera() call powers up a fresh one (the bank
// back at its power-on values) with a fresh driver context.
class ExposureCameraTest : public ::testing::Test {
 protected:
  void NewCamera(uint32_t lightPercent = 70) {
    emulator::VideoCameraConfig config;
    config.lightPercent = lightPercent;
    ctx_.reset();
    classDriver_.reset();
    camera_ = std::make_unique<emulator::VideoCamera>(clock_, config);
    classDriver_ = std::make_unique<testing::UsbClassDriver>(*camera_, config.packetSizes);
    ctx_ = std::make_unique<DeviceContext>(driver_, *classDriver_);
  }

  // Bandwidth allocation and capture start, as the lifecycle runs them.
  void StartRun() {
    DeviceContext& ctx = *ctx_;
    LoadSettings(ctx);
    InterfaceDescription iface;
    iface.alternateSetting = kAlt1023;
    ASSERT_EQ(classDriver_->SelectAlternateInterface(iface), STATUS_SUCCESS);
    ctx.stream.format = &kStreamFormats[kFormat160];
    ASSERT_EQ(StartCamera(ctx), STATUS_SUCCESS);
    ASSERT_EQ(ApplyPictureSettings(ctx), STATUS_SUCCESS);
    ASSERT_TRUE(camera_->Capturing());
  }

  // The camera takes a frame every 33 ms or so while packets are pulled.
  void Stream(uint64_t ms) {
    usb::IsoPacket packet;
    for (uint64_t i = 0; i < ms; ++i) camera_->NextIsoPacket(packet);
  }

  // Capture stop and bandwidth release.
  void EndRun() {
    Ignore(StopCamera(*ctx_));
    EXPECT_EQ(SaveSettings(*ctx_), STATUS_SUCCESS);
  }

  NTSTATUS SetCustom(uint32_t id, int32_t value) { return SetCustomProperty(*ctx_, id, value); }

  int32_t CameraHue() const {
    const uint16_t high = camera_->Register(0x21AC);
    const uint16_t low = camera_->Register(0x21AD);
    return HueFromCode(((high >> 6) & 3) * 256 + low);
  }

  kernel::VirtualClock clock_;
  testing::TempRegistry registry_;
  testing::StandInDecoder decoder_;
  DriverContext driver_{clock_, registry_.get(), decoder_};
  std::unique_ptr<emulator::VideoCamera> camera_;
  std::unique_ptr<testing::UsbClassDriver> classDriver_;
  std::unique_ptr<DeviceContext> ctx_;
};

TEST_F(ExposureCameraTest, ManualWhiteBalanceStartsFromWhatTheFirmwareLearned) {
  NewCamera();
  StartRun();  // AE and AWB on by default
  EXPECT_EQ(camera_->LoopMode(), 4);
  Stream(3000);
  const uint16_t red = camera_->Slot(kSlotRedGain);
  const uint16_t blue = camera_->Slot(kSlotBlueGain);
  ASSERT_NE(std::make_pair(red, blue), std::make_pair(uint16_t{72}, uint16_t{99}))
      << "the firmware's white balance loop did not run";

  // AWB off: the learned gains stay on the camera and become the shadows.
  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 0), STATUS_SUCCESS);
  EXPECT_EQ(camera_->LoopMode(), 3);
  EXPECT_EQ(ctx_->firmware.slot[kSlotRedGain], red);
  EXPECT_EQ(ctx_->firmware.slot[kSlotBlueGain], blue);
  Stream(500);
  EXPECT_EQ(camera_->Slot(kSlotRedGain), red);
  EXPECT_EQ(camera_->Slot(kSlotBlueGain), blue);

  // The target moves red or blue from the learned gains, never accumulating.
  const struct {
    int32_t target;
    uint16_t red, blue;
  } cases[] = {
      {15, static_cast<uint16_t>(std::min(red + 32, 255)), blue},
      {3, red, static_cast<uint16_t>(std::min(blue + 44, 255))},
      {20, static_cast<uint16_t>(std::min(red + 64, 255)), blue},
      {10, red, blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(SetCustom(CUSTOM_WB_TARGET, c.target), STATUS_SUCCESS);
    EXPECT_EQ(camera_->Slot(kSlotRedGain), c.red);
    EXPECT_EQ(camera_->Slot(kSlotBlueGain), c.blue);
    EXPECT_EQ(ctx_->settings[kRowWhiteBalanceTarget], static_cast<uint32_t>(c.target));
  }
}

TEST_F(ExposureCameraTest, AwbOnShowsTheDefaultHueAndKeepsTheStoredOne) {
  NewCamera();
  StartRun();
  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 0), STATUS_SUCCESS);
  EXPECT_EQ(SetCustom(CUSTOM_HUE, 30), STATUS_SUCCESS);
  EXPECT_EQ(CameraHue(), 30);

  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 1), STATUS_SUCCESS);
  EXPECT_EQ(camera_->LoopMode(), 4);
  EXPECT_EQ(CameraHue(), 179);
  int32_t stored = 0;
  EXPECT_EQ(GetCustomProperty(*ctx_, CUSTOM_HUE, stored), STATUS_SUCCESS);
  EXPECT_EQ(stored, 30);
  ProcAmpValue shown;
  EXPECT_EQ(GetProcAmp(*ctx_, kProcAmpHue, shown), STATUS_SUCCESS);
  EXPECT_EQ(shown.value, 179);

  // Manual again: the stored hue goes back to the camera.
  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 0), STATUS_SUCCESS);
  EXPECT_EQ(CameraHue(), 30);
}

TEST_F(ExposureCameraTest, LearnedStateTravelsToTheNextRunThroughTheSettings) {
  NewCamera(/*lightPercent=*/35);  // a dim scene: the exposure loop has work to do
  StartRun();
  Stream(4000);
  EndRun();
  const auto learned = ctx_->firmware.slot;
  for (uint8_t slot : {kSlotExposureTime, kSlotGain, kSlotRedGain, kSlotBlueGain}) {
    EXPECT_EQ(learned[slot], camera_->Slot(slot)) << int{slot};
  }
  EXPECT_NE(learned[kSlotExposureTime], emulator::kPowerOnSlots[kSlotExposureTime]);

  // The camera is unplugged; a fresh one starts where the last run ended.
  NewCamera();
  StartRun();
  for (uint8_t slot : {kSlotAeawbSwitch, kSlotExposureTime, kSlotGain, kSlotRedGain, kSlotBlueGain,
                       kSlotAdjAgc, kSlotMinAgc, kSlotMaxAgc}) {
    EXPECT_EQ(camera_->Slot(slot), learned[slot]) << int{slot};
  }
}

TEST_F(ExposureCameraTest, WithAwbOffTheGainsAreNotCarried) {
  NewCamera();
  StartRun();
  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 0), STATUS_SUCCESS);
  EXPECT_EQ(SetCustom(CUSTOM_SAVE, 0), STATUS_SUCCESS);
  Stream(1000);
  // Written by hand while AWB is off: neither read back at stop nor saved.
  EXPECT_EQ(SetCustom(CUSTOM_WB_TARGET, 20), STATUS_SUCCESS);
  const uint16_t shadowRed = ctx_->firmware.slot[kSlotRedGain];
  EndRun();
  EXPECT_EQ(ctx_->firmware.slot[kSlotRedGain], shadowRed);

  NewCamera();
  StartRun();
  // The bank restore (before the image size) leaves the gains alone ...
  const auto log = camera_->ControlLog();
  const auto imageSize = std::find_if(log.begin(), log.end(), [](const emulator::ControlRecord& r) {
    return r.setup.request == 0xA0;
  });
  ASSERT_NE(imageSize, log.end());
  EXPECT_TRUE(std::none_of(log.begin(), imageSize, [](const emulator::ControlRecord& r) {
    return r.setup.request == 0x30 && r.setup.length == 0 &&
           (r.setup.index == kSlotRedGain || r.setup.index == kSlotBlueGain);
  }));
  // ... and the manual target then sets them from the saved shadows.
  EXPECT_EQ(camera_->LoopMode(), 3);
  EXPECT_EQ(camera_->Slot(kSlotRedGain), std::min(shadowRed + 64, 255));
}

}  // namespace
}  // namespace zkm37::capture
