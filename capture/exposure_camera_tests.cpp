// Exposure and white balance against the emulated camera, in virtual time:
// the camera's firmware runs its loops on every frame it takes, so what the
// driver reads back and carries across runs is what the firmware learned.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "capture/camera_commands.h"
#include "capture/custom_properties.h"
#include "capture/exposure_control.h"
#include "capture/frame_assembly.h"
#include "capture/picture_controls.h"
#include "capture/proc_amp.h"
#include "capture/settings_store.h"
#include "capture/testing/emulated_device.h"
#include "emulator/video/video_camera.h"

namespace zkm37::capture {
namespace {

constexpr uint8_t kAlt1023 = 7;
constexpr size_t kFormat160 = 0;

// One camera on the bus; each NewCamera() call powers up a fresh one (the
// bank back at its power-on values) with a fresh device context.
class ExposureCameraTest : public ::testing::Test, protected testing::EmulatedCameraDriver<> {
 protected:
  void NewCamera(uint32_t lightPercent = 70) {
    emulator::VideoCameraConfig config;
    config.lightPercent = lightPercent;
    PlugIn(config);
  }

  // Bandwidth allocation and capture start, as the lifecycle runs them.
  void StartRun() {
    LoadSettings(ctx());
    ASSERT_EQ(device->SelectAlternateSetting(kAlt1023), STATUS_SUCCESS);
    ctx().stream.format = &kStreamFormats[kFormat160];
    ASSERT_EQ(StartCamera(ctx()), STATUS_SUCCESS);
    ASSERT_EQ(ApplyPictureSettings(ctx()), STATUS_SUCCESS);
    ASSERT_TRUE(camera().Capturing());
  }

  // The camera takes a frame every 33 ms or so while packets are pulled;
  // nobody reads them.
  void Stream(uint64_t ms) { device->Pump(ms); }

  // Capture stop and bandwidth release.
  void EndRun() {
    Ignore(StopCamera(ctx()));
    EXPECT_EQ(SaveSettings(ctx()), STATUS_SUCCESS);
  }

  NTSTATUS SetCustom(uint32_t id, int32_t value) { return SetCustomProperty(ctx(), id, value); }

  int32_t CameraHue() {
    const uint16_t high = camera().Register(0x21AC);
    const uint16_t low = camera().Register(0x21AD);
    return HueFromCode(((high >> 6) & 3) * 256 + low);
  }
};

TEST_F(ExposureCameraTest, ManualWhiteBalanceStartsFromWhatTheFirmwareLearned) {
  NewCamera();
  StartRun();  // AE and AWB on by default
  EXPECT_EQ(camera().LoopMode(), 4);
  Stream(3000);
  const uint16_t red = camera().Slot(kSlotRedGain);
  const uint16_t blue = camera().Slot(kSlotBlueGain);
  ASSERT_NE(std::make_pair(red, blue), std::make_pair(uint16_t{72}, uint16_t{99}))
      << "the firmware's white balance loop did not run";

  // AWB off: the learned gains stay on the camera and become the shadows.
  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 0), STATUS_SUCCESS);
  EXPECT_EQ(camera().LoopMode(), 3);
  EXPECT_EQ(ctx().firmware.slot[kSlotRedGain], red);
  EXPECT_EQ(ctx().firmware.slot[kSlotBlueGain], blue);
  Stream(500);
  EXPECT_EQ(camera().Slot(kSlotRedGain), red);
  EXPECT_EQ(camera().Slot(kSlotBlueGain), blue);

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
    EXPECT_EQ(camera().Slot(kSlotRedGain), c.red);
    EXPECT_EQ(camera().Slot(kSlotBlueGain), c.blue);
    EXPECT_EQ(ctx().settings[kRowWhiteBalanceTarget], static_cast<uint32_t>(c.target));
  }
}

TEST_F(ExposureCameraTest, AwbOnShowsTheDefaultHueAndKeepsTheStoredOne) {
  NewCamera();
  StartRun();
  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 0), STATUS_SUCCESS);
  EXPECT_EQ(SetCustom(CUSTOM_HUE, 30), STATUS_SUCCESS);
  EXPECT_EQ(CameraHue(), 30);

  EXPECT_EQ(SetCustom(CUSTOM_AWB_STATE, 1), STATUS_SUCCESS);
  EXPECT_EQ(camera().LoopMode(), 4);
  EXPECT_EQ(CameraHue(), 179);
  int32_t stored = 0;
  EXPECT_EQ(GetCustomProperty(ctx(), CUSTOM_HUE, stored), STATUS_SUCCESS);
  EXPECT_EQ(stored, 30);
  ProcAmpValue shown;
  EXPECT_EQ(GetProcAmp(ctx(), kProcAmpHue, shown), STATUS_SUCCESS);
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
  const auto learned = ctx().firmware.slot;
  for (uint8_t slot : {kSlotExposureTime, kSlotGain, kSlotRedGain, kSlotBlueGain}) {
    EXPECT_EQ(learned[slot], camera().Slot(slot)) << int{slot};
  }
  EXPECT_NE(learned[kSlotExposureTime], emulator::kPowerOnSlots[kSlotExposureTime]);

  // The camera is unplugged; a fresh one starts where the last run ended.
  NewCamera();
  StartRun();
  for (uint8_t slot : {kSlotAeawbSwitch, kSlotExposureTime, kSlotGain, kSlotRedGain, kSlotBlueGain,
                       kSlotAdjAgc, kSlotMinAgc, kSlotMaxAgc}) {
    EXPECT_EQ(camera().Slot(slot), learned[slot]) << int{slot};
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
  const uint16_t shadowRed = ctx().firmware.slot[kSlotRedGain];
  EndRun();
  EXPECT_EQ(ctx().firmware.slot[kSlotRedGain], shadowRed);

  NewCamera();
  StartRun();
  // The bank restore (before the image size) leaves the gains alone ...
  const std::vector<testing::VendorCall> log = testing::ControlCalls(camera());
  const auto imageSize = std::find_if(
      log.begin(), log.end(), [](const testing::VendorCall& r) { return r.request == 0xA0; });
  ASSERT_NE(imageSize, log.end());
  EXPECT_TRUE(std::none_of(log.begin(), imageSize, [](const testing::VendorCall& r) {
    return r.request == 0x30 && r.length == 0 &&
           (r.index == kSlotRedGain || r.index == kSlotBlueGain);
  }));
  // ... and the manual target then sets them from the saved shadows.
  EXPECT_EQ(camera().LoopMode(), 3);
  EXPECT_EQ(camera().Slot(kSlotRedGain), std::min(shadowRed + 64, 255));
}

}  // namespace
}  // namespace zkm37::capture
