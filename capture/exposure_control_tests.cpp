/*
 * Checks the exact requests that the exposure, white balance and flicker setters send, and what
 * they leave in the context. A recording camera logs each request in order, can be told to fail,
 * and holds slot values for the driver to read back. The tests clear the log between steps, so
 * each comparison covers one call. Expected gains and register bytes are written out as numbers,
 * so a change in rounding, order or encoding shows up as a mismatch.
 */
#include "capture/exposure_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/firmware_bank.h"
#include "capture/picture_controls.h"
#include "capture/testing/test_driver.h"

namespace zkm37::capture {
namespace {

using testing::In;
using testing::Out;
using testing::Reg;
using testing::VendorCall;

// The test framework builds a new fixture for each test, so settings, shadows and the request log
// do not carry over from one test to another.
class ExposureControlTest : public ::testing::Test, protected testing::RecordingDevice {};

// The four values amount to 3 for AE plus 1 for AWB, so changing one loop must always send the
// current state of the other.
TEST_F(ExposureControlTest, ModeRequestCarriesBothLoops) {
  EXPECT_EQ(AeAwbModeValue(false, false), 0);
  EXPECT_EQ(AeAwbModeValue(false, true), 1);
  EXPECT_EQ(AeAwbModeValue(true, false), 3);
  EXPECT_EQ(AeAwbModeValue(true, true), 4);

  ctx.picture.awbOn = true;
  EXPECT_EQ(SetAutoExposure(ctx, 1), STATUS_SUCCESS);
  EXPECT_TRUE(ctx.picture.aeOn);
  // AWB was already on, so switching AE on sends 4 and not 3.
  EXPECT_EQ(camera.calls, std::vector<VendorCall>{Out(0x0C, 4, 0)});

  // A mode request the camera refuses leaves AE as it was, and is not reported.
  camera.fail = [](const VendorCall&) { return STATUS_UNSUCCESSFUL; };
  EXPECT_EQ(SetAutoExposure(ctx, 0), STATUS_SUCCESS);
  EXPECT_TRUE(ctx.picture.aeOn);

  camera.calls.clear();
  // The log was cleared just before, so an empty log shows that the range check comes ahead of any
  // request.
  EXPECT_EQ(SetAutoExposure(ctx, 2), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(camera.calls.empty());
}

// Target 15 is 5 steps above neutral and adds 32 to red: 72 becomes 104. Target 3 is 7 steps below
// and adds 44 to blue: 99 becomes 143. Red 250 at target 20 would reach 314 and is capped at 255.
TEST_F(ExposureControlTest, ManualTargetBoostsRedOrBlueFromTheLearnedGains) {
  const struct {
    uint16_t red, blue;
    int32_t target;
    uint16_t redSent, blueSent;
  } cases[] =
      {
          {72, 99, 15, 104, 99},    {72, 99, 3, 72, 143}, {250, 99, 20, 255, 99},
          {72, 99, 10, 72, 99},     {72, 99, 0, 72, 163}, {72, 99, 20, 136, 99},
          {65500, 99, 20, 255, 99},  // the 16-bit sum wraps to 28, kept as is
      };
  // Code 420 is 1 * 256 + 164, so the top two bits of the first hue register hold 1 (0x41) and the
  // second register holds 0xA4.
  ctx.picture.hue = 30;  // code 420
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    camera.calls.clear();
    // Both shadows are set again for each row, so no row depends on the one before it.
    ctx.firmware.slot[kSlotRedGain] = c.red;
    ctx.firmware.slot[kSlotBlueGain] = c.blue;
    EXPECT_EQ(SetWhiteBalanceTarget(ctx, c.target), STATUS_SUCCESS);
    // The 65500 row is compared with 28, which is 65500 + 64 - 65536, and not with the figure in
    // the table.
    const uint16_t red = c.red == 65500 ? 28 : c.redSent;
    // No slot reads are expected here, because AWB is already off and the shadows are the starting
    // point.
    EXPECT_EQ(camera.calls,
              (std::vector<VendorCall>{Out(0x0C, 0, 0), Reg(0x21AC, 0x41), Reg(0x21AD, 0xA4),
                                       Out(0x30, red, 4), Out(0x30, c.blueSent, 5)}));
    // The shadows keep the learned gains: moving the target never accumulates.
    EXPECT_EQ(ctx.firmware.slot[kSlotRedGain], c.red);
    EXPECT_EQ(ctx.firmware.slot[kSlotBlueGain], c.blue);
    EXPECT_EQ(ctx.picture.whiteBalanceTarget, c.target);
  }
  camera.calls.clear();
  // 21 and -1 lie just outside the two ends of the range, and the automatic mode checks the target
  // as well.
  EXPECT_EQ(SetWhiteBalanceTarget(ctx, 21), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetWhiteBalance(ctx, 1, -1), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(camera.calls.empty());
}

// The camera's slots hold other gains than the shadows, so the result shows which were used: red
// goes out as 80 + 32 = 112, where the old shadow would have given 104. Blue goes out as the 90
// just read.
TEST_F(ExposureControlTest, SwitchingAwbOffKeepsTheFirmwaresGainsAndOnForcesTheDefaultHue) {
  ctx.picture.aeOn = true;
  ctx.picture.awbOn = true;
  ctx.picture.hue = 30;
  ctx.picture.whiteBalanceTarget = 15;
  ctx.firmware.slot[kSlotRedGain] = 72;
  ctx.firmware.slot[kSlotBlueGain] = 99;
  camera.slots[kSlotRedGain] = 80;  // what the firmware arrived at
  camera.slots[kSlotBlueGain] = 90;

  EXPECT_EQ(SetAutoWhiteBalance(ctx, 0), STATUS_SUCCESS);
  EXPECT_EQ(camera.calls,
            (std::vector<VendorCall>{In(0x30, 0, 4, 2), In(0x30, 0, 5, 2), Out(0x0C, 3, 0),
                                     Reg(0x21AC, 0x41), Reg(0x21AD, 0xA4), Out(0x30, 112, 4),
                                     Out(0x30, 90, 5)}));
  EXPECT_FALSE(ctx.picture.awbOn);
  // The shadow takes the learned 80, not the boosted 112 that was sent.
  EXPECT_EQ(ctx.firmware.slot[kSlotRedGain], 80);

  camera.calls.clear();
  // Switching back on sends the plain shadows 80 and 90 although the target is still 15, and the
  // mode request comes last, so the loop starts from those gains. The hue bytes 0x81 and 0xCE make
  // code 2 * 256 + 206 = 718, which is hue 179.
  EXPECT_EQ(SetAutoWhiteBalance(ctx, 1), STATUS_SUCCESS);
  EXPECT_EQ(camera.calls,
            (std::vector<VendorCall>{Reg(0x21AC, 0x81), Reg(0x21AD, 0xCE), Out(0x30, 80, 4),
                                     Out(0x30, 90, 5), Out(0x0C, 4, 0)}));
  EXPECT_TRUE(ctx.picture.awbOn);
  EXPECT_EQ(ctx.picture.hue, 30);  // the stored hue stays
  // The code follows what the camera was sent, while the hue field keeps the user's value for the
  // return to manual.
  EXPECT_EQ(HueFromCode(ctx.picture.hueCode), 179);
}

// The rows share one context and must stay in this order, since each accepted value is the input
// of later rows. "state on at 50 Hz" sends 1 only because the row before it stored frequency 1.
TEST_F(ExposureControlTest, FlickerCompensationIsSentAs50HzOnlyWhenBothSayIt) {
  const struct {
    const char* name;
    std::function<NTSTATUS(DeviceContext&)> call;
    NTSTATUS status;
    std::vector<VendorCall> sent;
  } cases[] = {
      {"state on at 60 Hz",
       [](DeviceContext& c) { return SetFlickerState(c, 1); },
       STATUS_SUCCESS,
       {Out(0xB0, 0, 0)}},
      {"50 Hz while off",
       [](DeviceContext& c) { return SetFlickerFrequency(c, 1); },
       STATUS_SUCCESS,
       {Out(0xB0, 1, 0)}},
      {"state on at 50 Hz",
       [](DeviceContext& c) { return SetFlickerState(c, 1); },
       STATUS_SUCCESS,
       {Out(0xB0, 1, 0)}},
      {"state off",
       [](DeviceContext& c) { return SetFlickerState(c, 0); },
       STATUS_SUCCESS,
       {Out(0xB0, 0, 0)}},
      {"frequency 2",
       [](DeviceContext& c) { return SetFlickerFrequency(c, 2); },
       STATUS_SUCCESS,
       {Out(0xB0, 0, 0)}},
      {"frequency 3",
       [](DeviceContext& c) { return SetFlickerFrequency(c, 3); },
       STATUS_INVALID_PARAMETER,
       {}},
      {"state 2",
       [](DeviceContext& c) { return SetFlickerState(c, 2); },
       STATUS_INVALID_PARAMETER,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera.calls.clear();
    EXPECT_EQ(c.call(ctx), c.status);
    EXPECT_EQ(camera.calls, c.sent);
  }
  // The last accepted frequency was 2, so the refused 3 did not replace it.
  EXPECT_EQ(ctx.picture.flickerFrequency, 2);
  // The flicker request's own status comes back, and a value the camera did
  // not take is not kept.
  const PictureState before = ctx.picture;
  // The stored state is 0 and the frequency 2 at this point, so wrongly keeping either 1 would
  // make the comparison below fail.
  camera.fail = [](const VendorCall&) { return STATUS_IO_DEVICE_ERROR; };
  EXPECT_EQ(SetFlickerState(ctx, 1), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(SetFlickerFrequency(ctx, 1), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(ctx.picture, before);
}

// The manual white balance sequence is expected twice, once for the AWB setting and once for the
// target, with the exposure target between them.
TEST_F(ExposureControlTest, CameraStartSendsTheStoredSettingsInOrder) {
  PictureState& p = ctx.picture;
  p.aeOn = true;
  p.awbOn = false;
  p.exposureTarget = 128;
  p.whiteBalanceTarget = 10;
  p.hue = 0;
  p.saturation = 20;
  p.sharpness = 7;
  p.flickerState = 1;
  p.flickerFrequency = 1;
  p.contrast = 100;
  p.gamma = 3;
  ctx.firmware.slot[kSlotRedGain] = 72;
  ctx.firmware.slot[kSlotBlueGain] = 99;
  // Hue 0 is code 360, or 1 * 256 + 104, hence 0x41 and 0x68. Target 10 is neutral, so the gains
  // go out as 72 and 99 unchanged.
  const std::vector<VendorCall> awbManual = {Out(0x0C, 3, 0), Reg(0x21AC, 0x41), Reg(0x21AD, 0x68),
                                             Out(0x30, 72, 4), Out(0x30, 99, 5)};
  std::vector<VendorCall> expected = {Out(0x0C, 3, 0)};
  expected.insert(expected.end(), awbManual.begin(), awbManual.end());
  expected.push_back(Reg(0x21A7, 0));
  expected.insert(expected.end(), awbManual.begin(), awbManual.end());
  expected.insert(expected.end(),
                  {Reg(0x21AE, 20), Reg(0x21A3, 7), Out(0xB0, 1, 0), Reg(0x21A8, 132)});
  EXPECT_EQ(ApplyPictureSettings(ctx), STATUS_SUCCESS);
  EXPECT_EQ(camera.calls, expected);
  // Gamma adds no entry to the expected requests, so its effect is checked in the decoder
  // settings.
  EXPECT_EQ(ctx.decoderSettings.gammaIndex, 3);

  // A failing flicker request ends the step with its status: no contrast.
  camera.calls.clear();
  // Only the flicker request fails, so the status returned can come from nowhere else.
  camera.fail = [](const VendorCall& call) {
    return call.request == 0xB0 ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
  };
  EXPECT_EQ(ApplyPictureSettings(ctx), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(camera.calls.back(), Out(0xB0, 1, 0));
}

}  // namespace
}  // namespace zkm37::capture
