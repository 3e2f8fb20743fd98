// Camera commands against a stand-in for the camera's control endpoint that
// records every request.
#include "capture/camera_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "capture/camera_protocol.h"
#include "capture/firmware_bank.h"
#include "capture/picture_controls.h"
#include "capture/testing/test_driver.h"

namespace zkm37::capture {
namespace {

using testing::In;
using testing::Out;
using testing::Reg;
using testing::VendorCall;

// Holds a device context whose camera records each request, so tests compare whole request
// sequences, order included. Tests script failures through camera.fail and busy answers through
// camera.busyBytes.
class CameraCommandsTest : public ::testing::Test, protected testing::RecordingDevice {
 protected:
  CameraCommandsTest() {
    ctx.stream.format = &kStreamFormats[5];  // 640 x 480
    // Distinct shadows, so each slot write shows where it came from.
    for (uint8_t slot = 0; slot < kFirmwareSlotCount; ++slot) {
      ctx.firmware.slot[slot] = static_cast<uint16_t>(100 + slot);
      // The camera's own slots start at 500, so a shadow of 5xx after a stop shows that it was
      // read from the camera, while 1xx shows that it was left alone.
      camera.slots[slot] = static_cast<uint16_t>(500 + slot);
    }
  }

  // Measures on the device's test clock, which the driver's sleeps move on, so durations can be
  // compared exactly.
  uint64_t Elapsed(const std::function<void()>& action) {
    const uint64_t start = clock.NowMs();
    action();
    return clock.NowMs() - start;
  }
};

// The quantisers of the quality type the driver runs (3/10 of the standard
// example tables, halves rounded up), worked out here in floating point.
std::vector<VendorCall> ExpectedQuantUpload() {
  const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const int chroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                          24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  std::vector<VendorCall> calls;
  for (int i = 0; i < 64; ++i) {
    // The tiny addend guards the halves: 55 x 0.3 should be 16.5 and round to 17, but 0.3 is not
    // exact in binary and a product just below the half would be floored to 16.
    calls.push_back(Reg(static_cast<uint16_t>(0x2800 + i),
                        static_cast<uint16_t>(std::floor(luma[i] * 0.3 + 0.5 + 1e-9))));
    // The chrominance registers start 64 above the luminance ones, and the two alternate as
    // UploadQuantTables sends them.
    calls.push_back(Reg(static_cast<uint16_t>(0x2840 + i),
                        static_cast<uint16_t>(std::floor(chroma[i] * 0.3 + 0.5 + 1e-9))));
  }
  return calls;
}

TEST_F(CameraCommandsTest, StartSendsTheStartSequence) {
  for (bool awbOn : {false, true}) {
    SCOPED_TRACE(awbOn);
    camera.calls.clear();
    ctx.picture.awbOn = awbOn;
    uint64_t ms = Elapsed([&] { EXPECT_EQ(StartCamera(ctx), STATUS_SUCCESS); });

    // Written as plain numbers rather than the protocol constants, so a changed constant shows up
    // as a failure here. The single busy read means the camera is ready at once.
    std::vector<VendorCall> expected = {Out(0xE0, 0, 0), In(0x06, 0, 0, 1), Reg(0x21A6, 1),
                                        Reg(0x21AC, 1),  Reg(0x2501, 1),    Out(0x20, 0, 0),
                                        Reg(0x2880, 3),  Reg(0x2881, 1)};
    for (const VendorCall& call : ExpectedQuantUpload()) expected.push_back(call);
    expected.push_back(Out(0x0C, 0, 0));  // both loops off before the bank is written
    // The values 100 + slot prove that the bank is filled from the shadows. Slot 0 comes after the
    // other five, and slots 4 and 5 follow it only with white balance on.
    for (uint16_t slot : {1, 2, 8, 6, 9, 0}) expected.push_back(Out(0x30, 100 + slot, slot));
    if (awbOn) {
      expected.push_back(Out(0x30, 104, 4));
      expected.push_back(Out(0x30, 105, 5));
    }
    expected.push_back(Out(0xA0, 0, 0x0501));
    expected.push_back(Reg(0x2000, 0));
    expected.push_back(Reg(0x2301, 19));
    expected.push_back(Reg(0x2000, 3));
    EXPECT_EQ(camera.calls, expected);
    EXPECT_EQ(ms, 10u + 33u + 33u);  // first busy wait, two firmware settling waits
  }
}

TEST_F(CameraCommandsTest, StopReadsTheFirmwareBankBack) {
  for (bool awbOn : {false, true}) {
    SCOPED_TRACE(awbOn);
    camera.calls.clear();
    // Set again in each pass, since the stop in the previous pass replaced shadows with the
    // camera's values.
    for (uint8_t slot = 0; slot < kFirmwareSlotCount; ++slot) {
      ctx.firmware.slot[slot] = static_cast<uint16_t>(100 + slot);
    }
    ctx.picture.awbOn = awbOn;
    EXPECT_EQ(StopCamera(ctx), STATUS_SUCCESS);

    // Slot 0 is read before the 0x0C request switches the loops off, and is written back once the
    // other slots have been read.
    std::vector<VendorCall> expected = {Reg(0x2000, 0), In(0x30, 0, 0, 2), Out(0x0C, 0, 0)};
    for (uint16_t slot : {1, 2, 8, 6, 9}) expected.push_back(In(0x30, 0, slot, 2));
    if (awbOn) {
      expected.push_back(In(0x30, 0, 4, 2));
      expected.push_back(In(0x30, 0, 5, 2));
    }
    expected.push_back(Out(0x30, 500, 0));  // slot 0 back as it was read first
    expected.push_back(Out(0xE0, 0, 1));
    EXPECT_EQ(camera.calls, expected);

    for (uint8_t slot : {0, 1, 2, 6, 8, 9}) EXPECT_EQ(ctx.firmware.slot[slot], 500 + slot);
    // White balance gains travel only while AWB is on.
    EXPECT_EQ(ctx.firmware.slot[4], awbOn ? 504 : 104);
    EXPECT_EQ(ctx.firmware.slot[5], awbOn ? 505 : 105);
  }
}

TEST_F(CameraCommandsTest, FailedBankReadsKeepTheShadows) {
  // Fails just the reads of the bank. The direction has to be checked too, because slot writes use
  // the same request number.
  camera.fail = [](const VendorCall& call) {
    return call.request == kRequestFirmwareBank && call.direction == VendorDirection::kIn
               ? STATUS_UNSUCCESSFUL
               : STATUS_SUCCESS;
  };
  // The status is that of the final stop request, which succeeds here, so it says nothing about
  // the failed reads.
  Ignore(StopCamera(ctx));
  for (uint8_t slot = 0; slot < kFirmwareSlotCount; ++slot) {
    EXPECT_EQ(ctx.firmware.slot[slot], 100 + slot);
  }
}

// The last busy byte repeats, so {1} stays busy for all 100 reads. A failure at the first read
// returns its own error because no byte has arrived yet. In the last case two reads returned 7, so
// the failed third gives STATUS_UNSUCCESSFUL after three waits, 30 ms.
TEST_F(CameraCommandsTest, BusyPollReadsUpToAHundredTimes) {
  const struct {
    const char* name;
    std::vector<uint8_t> busyBytes;
    int failAtRead;  // 1-based; 0: no failure
    NTSTATUS status;
    size_t reads;
    uint64_t ms;
  } cases[] = {
      {"ready at once", {0}, 0, STATUS_SUCCESS, 1, 10},
      {"ready at the fourth read", {1, 1, 1, 0}, 0, STATUS_SUCCESS, 4, 40},
      {"never ready", {1}, 0, STATUS_UNSUCCESSFUL, 100, 1000},
      {"first read fails", {1}, 1, STATUS_IO_DEVICE_ERROR, 1, 10},
      {"busy, then a read fails", {7}, 3, STATUS_UNSUCCESSFUL, 3, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera.calls.clear();
    camera.busyBytes.assign(c.busyBytes.begin(), c.busyBytes.end());
    int reads = 0;
    camera.fail = [&](const VendorCall&) {
      // The count starts at 1, so a failAtRead of 0 never matches. Counting requests counts reads,
      // as WaitCameraReady sends nothing else.
      return ++reads == c.failAtRead ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
    };
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(Elapsed([&] { status = WaitCameraReady(ctx); }), c.ms);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(camera.calls.size(), c.reads);
    for (const VendorCall& call : camera.calls) EXPECT_EQ(call, In(0x06, 0, 0, 1));
  }
}

TEST_F(CameraCommandsTest, StartCarriesOnWhenTheCameraStaysBusy) {
  camera.busyBytes = {1};
  // The whole busy poll takes 1000 ms, and the two firmware settling waits of 33 ms add 66.
  EXPECT_EQ(Elapsed([&] { EXPECT_EQ(StartCamera(ctx), STATUS_SUCCESS); }), 1000u + 66u);
  ASSERT_FALSE(camera.calls.empty());
  // The write that switches capture on is still reached.
  EXPECT_EQ(camera.calls.back(), Reg(0x2000, 3));
}

TEST_F(CameraCommandsTest, ImageSizeFollowsTheStreamFormat) {
  // In the order of kStreamFormats. The third and fourth entries are equal because size codes 4
  // and 5 share one camera mode.
  const uint16_t indexes[] = {0x0505, 0x0504, 0x0503, 0x0503, 0x0502, 0x0501};
  for (size_t i = 0; i < kStreamFormatCount; ++i) {
    camera.calls.clear();
    ctx.stream.format = &kStreamFormats[i];
    EXPECT_EQ(SendImageSize(ctx), STATUS_SUCCESS);
    EXPECT_EQ(camera.calls, std::vector<VendorCall>{Out(0xA0, 0, indexes[i])});
  }
  camera.calls.clear();
  // ImageSizeIndex has no case for this format's size code.
  const StreamFormat unknown = {100, 100, 15000, 112, 112, 9, 15, 1};
  ctx.stream.format = &unknown;
  EXPECT_FALSE(NT_SUCCESS(SendImageSize(ctx)));
  ctx.stream.format = nullptr;
  EXPECT_FALSE(NT_SUCCESS(SendImageSize(ctx)));
  // Both refusals, unknown size and missing format, come before any request is sent.
  EXPECT_TRUE(camera.calls.empty());
}

TEST_F(CameraCommandsTest, QuantUploadStopsAtTheFirstFailure) {
  camera.fail = [](const VendorCall& call) {
    // Register 0x2845 is chrominance entry 5, so the failure falls in the second half of the sixth
    // pass.
    return call.index == 0x2845 ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
  };
  EXPECT_EQ(UploadQuantTables(ctx), STATUS_IO_DEVICE_ERROR);
  ASSERT_EQ(camera.calls.size(), 12u);              // luma 0..5 and chroma 0..5, interleaved
  // The table entry is 99, and 99 x 0.3 = 29.7 rounds to 30.
  EXPECT_EQ(camera.calls.back(), Reg(0x2845, 30));  // chrominance quantiser 5
}

// One call of a picture control, with the exact register writes it should cause.
struct ControlCase {
  const char* name;
  std::function<NTSTATUS(DeviceContext&, int32_t)> set;
  int32_t value;
  std::vector<VendorCall> calls;  // empty for a refused value
};

TEST_F(CameraCommandsTest, PictureControlsCheckTheRangeAndEncodeTheRegister) {
  // Exposure is sent as value - 128 in 16 bits, so 118 gives -10, or 0xFFF6. Contrast is sent with
  // 32 added. A hue code is split: the low byte goes to 0x21AD, and the bits above it go to 0x21AC
  // shifted left by 6 with bit 0 set. Code 718 is 0x2CE, giving 0xCE and 0x81.
  const ControlCase cases[] = {
      {"exposure 0", SetExposureTarget, 0, {Reg(0x21A7, 0xFF80)}},
      {"exposure 118", SetExposureTarget, 118, {Reg(0x21A7, 0xFFF6)}},
      {"exposure 255", SetExposureTarget, 255, {Reg(0x21A7, 127)}},
      {"exposure 256", SetExposureTarget, 256, {}},
      {"exposure -1", SetExposureTarget, -1, {}},
      {"contrast 0", SetContrast, 0, {Reg(0x21A8, 32)}},
      {"contrast 3000", SetContrast, 3000, {Reg(0x21A8, 3032)}},
      {"contrast 3001", SetContrast, 3001, {}},
      {"saturation 63", SetSaturation, 63, {Reg(0x21AE, 63)}},
      {"saturation 64", SetSaturation, 64, {}},
      {"sharpness 40", SetSharpness, 40, {Reg(0x21A3, 40)}},
      {"sharpness 41", SetSharpness, 41, {}},
      {"hue 0", SetHue, 0, {Reg(0x21AC, 0x41), Reg(0x21AD, 0x68)}},      // code 360
      {"hue 179", SetHue, 179, {Reg(0x21AC, 0x81), Reg(0x21AD, 0xCE)}},  // code 718
      {"hue 180", SetHue, 180, {Reg(0x21AC, 0x01), Reg(0x21AD, 0x00)}},  // code 0
      {"hue 359", SetHue, 359, {Reg(0x21AC, 0x41), Reg(0x21AD, 0x66)}},  // code 358
      {"hue 360", SetHue, 360, {}},
      {"hue -1", SetHue, -1, {}},
      {"gamma 10", SetGamma, 10, {}},
  };
  // Transfers fail: a valid value still succeeds.
  camera.fail = [](const VendorCall&) { return STATUS_UNSUCCESSFUL; };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    camera.calls.clear();
    // A copy of the whole state, so a refused value is shown to change no picture field at all.
    const PictureState before = ctx.picture;
    const NTSTATUS status = c.set(ctx, c.value);
    EXPECT_EQ(camera.calls, c.calls);
    // An empty call list stands for a refusal. A valid gamma sends no request either, so it cannot
    // be a row in this table and has its own test.
    if (c.calls.empty()) {
      EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
      EXPECT_EQ(before, ctx.picture);
    } else {
      EXPECT_EQ(status, STATUS_SUCCESS);
    }
  }
  // The last accepted values remain: hue 360 and -1 and contrast 3001 came later and were refused.
  EXPECT_EQ(ctx.picture.hue, 359);
  EXPECT_EQ(ctx.picture.hueCode, 358);
  EXPECT_EQ(ctx.picture.contrast, 3000);
}

TEST_F(CameraCommandsTest, HueReadsBackAsSet) {
  // Covers each valid hue, which also shows that no two hues share a code. The code is twice the
  // hue turned by 180 degrees: 179 gives 359 x 2 = 718, and 180 wraps to 0.
  for (int32_t hue = 0; hue < 360; ++hue) EXPECT_EQ(HueFromCode(HueCode(hue)), hue);
  EXPECT_EQ(HueCode(0), 360);
  EXPECT_EQ(HueCode(179), 718);
  EXPECT_EQ(HueCode(180), 0);
}

TEST_F(CameraCommandsTest, GammaGoesToTheDecoderNotTheCamera) {
  EXPECT_EQ(SetGamma(ctx, 7), STATUS_SUCCESS);
  EXPECT_TRUE(camera.calls.empty());
  // The value must arrive in three places: the stored decoder settings, the decoder itself and the
  // picture state.
  EXPECT_EQ(ctx.decoderSettings.gammaIndex, 7);
  EXPECT_EQ(decoder.lastGamma, 7u);
  EXPECT_EQ(ctx.picture.gamma, 7);
}

}  // namespace
}  // namespace zkm37::capture
