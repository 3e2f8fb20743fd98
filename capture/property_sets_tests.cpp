// Property requests as the class driver hands them over: a 24-byte header and
// a data buffer, both checked byte for byte.
#include "capture/property_sets.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "capture/custom_properties.h"
#include "capture/picture_controls.h"
#include "capture/proc_amp.h"
#include "capture/settings_store.h"
#include "capture/testing/property_requests.h"
#include "capture/testing/test_driver.h"
#include "common/byte_io.h"
#include "common/property_buffer.h"

namespace zkm37::capture {
namespace {

using testing::HandleProperty;
using testing::Out;
using testing::PropertyHeader;
using testing::Reg;
using testing::VendorCall;

// What one request gave back: its status, the transferred count and the data buffer as the call
// left it. Offsets count from the start of the buffer, so they include the 24-byte header.
struct Answer {
  NTSTATUS status;
  uint32_t transferred;
  std::vector<uint8_t> data;
  // There is no bounds check: offset + 4 must not exceed the buffer size. In a 32-byte answer the
  // last readable word is at 28, so reading 32 or 36 needs a 40-byte answer.
  uint32_t U32(size_t offset) const { return LoadLe32(data.data() + offset); }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
};

// Runs each test against a recording device: `camera.calls` lists the vendor requests sent,
// `camera.fail` can make chosen ones fail, and `registry` shows what was stored. Get and Set build
// the buffers a client would pass, so a test names only the set, the id and the value.
class PropertySetsTest : public ::testing::Test, protected testing::RecordingDevice {
 protected:
  // Loads the settings rows before each test, so a save writes loaded values and not whatever the
  // rows happened to hold.
  void SetUp() override { LoadSettings(ctx); }

  // The default size suits proc-amp. Callers pass 32 for ZkamXCustom and camera control, whose
  // value is the last word of the buffer.
  Answer Get(const PropertySetGuid& set, uint32_t id, size_t size = 40) {
    // The 0xCC fill and the count of 999 are markers: a field expected to be 0 or a count expected
    // to be 32 matches only if the call really wrote it.
    Answer a{STATUS_UNSUCCESSFUL, 999, std::vector<uint8_t>(size, 0xCC)};
    const auto header = PropertyHeader(set, id, false);
    a.status = HandleProperty(ctx, false, header, a.data, a.transferred);
    return a;
  }
  // Proc-amp: value at 24, flags at 28. ZkamXCustom and camera control: the
  // value at 28.
  Answer Set(const PropertySetGuid& set, uint32_t id, int32_t value, uint32_t flags = 0) {
    // Picks both the buffer size and the field layout. Every other set gets the 32-byte layout,
    // and `flags` is then dropped because that layout has no field for it.
    const bool procAmp = set == kPropSetVideoProcAmp;
    Answer a{STATUS_UNSUCCESSFUL, 999, std::vector<uint8_t>(procAmp ? 40 : 32, 0)};
    const auto header = PropertyHeader(set, id, true);
    // Repeats the header at the start of the data, as the record layout asks. The fields stored
    // below begin right after it, at offset 24.
    std::copy(header.begin(), header.end(), a.data.begin());
    if (procAmp) {
      // The cast keeps the bit pattern of a negative value, so -1 travels as 0xFFFFFFFF and reads
      // back as -1 through I32.
      StoreLe32(a.data.data() + 24, static_cast<uint32_t>(value));
      StoreLe32(a.data.data() + 28, flags);
    } else {
      StoreLe32(a.data.data() + 28, static_cast<uint32_t>(value));
    }
    a.status = HandleProperty(ctx, true, header, a.data, a.transferred);
    return a;
  }
};

// Two refusals with the same status can differ in the count. ZkamXCustom get 6 is declared in the
// table, reaches the set's own code and reports 32 bytes; get 31 is marked undeclared, is turned
// away earlier and reports 0. Diagnostics id 13 is the first id past the end of its table.
TEST_F(PropertySetsTest, RoutingRefusalsAndTransferredCounts) {
  const PropertySetGuid unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const struct {
    const char* name;
    PropertySetGuid set;
    uint32_t id;
    bool isSet;
    size_t dataSize;
    NTSTATUS status;
    uint32_t transferred;
  } cases[] = {
      {"unknown set", unknown, 0, false, 40, STATUS_NOT_SUPPORTED, 0},
      {"diagnostics set", kPropSetDiagnostics, 0, true, 40, STATUS_NOT_SUPPORTED, 0},
      {"diagnostics id 13", kPropSetDiagnostics, 13, false, 40, STATUS_NOT_SUPPORTED, 0},
      {"custom get 6 reaches the driver", kPropSetZkamXCustom, 6, false, 32, STATUS_NOT_SUPPORTED,
       32},
      {"custom get 30", kPropSetZkamXCustom, 30, false, 32, STATUS_NOT_SUPPORTED, 32},
      {"custom get 31 is not declared", kPropSetZkamXCustom, 31, false, 32, STATUS_NOT_SUPPORTED,
       0},
      {"custom id 32", kPropSetZkamXCustom, 32, false, 32, STATUS_NOT_SUPPORTED, 0},
      {"custom set of the compression", kPropSetZkamXCustom, 2, true, 32, STATUS_NOT_SUPPORTED, 0},
      {"custom set of the gain", kPropSetZkamXCustom, 10, true, 32, STATUS_NOT_SUPPORTED, 0},
      {"custom set 29", kPropSetZkamXCustom, 29, true, 32, STATUS_NOT_SUPPORTED, 0},
      {"proc-amp gamma (id 5) not offered", kPropSetVideoProcAmp, 5, false, 40,
       STATUS_NOT_SUPPORTED, 0},
      {"camera control id 2", kPropSetCameraControl, 2, false, 32, STATUS_NOT_SUPPORTED, 0},
      {"proc-amp data too short", kPropSetVideoProcAmp, 0, false, 39, STATUS_BUFFER_TOO_SMALL, 0},
      {"custom data too short", kPropSetZkamXCustom, 0, false, 31, STATUS_BUFFER_TOO_SMALL, 0},
      {"custom set data too short", kPropSetZkamXCustom, 3, true, 28, STATUS_BUFFER_TOO_SMALL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The short sizes sit just under the limit: 39 against 40 and 31 against 32. The 28 bytes of
    // the short set end exactly where its value field would start.
    std::vector<uint8_t> data(c.dataSize, 0);
    uint32_t transferred = 999;
    const auto header = PropertyHeader(c.set, c.id, c.isSet);
    // The count starts at 999, so an expected 0 shows that a refusal writes the count too, and
    // does not merely leave it alone.
    EXPECT_EQ(HandleProperty(ctx, c.isSet, header, data, transferred), c.status);
    EXPECT_EQ(transferred, c.transferred);
  }
  // A header cut short is refused before anything is read from it.
  std::vector<uint8_t> data(40);
  uint32_t transferred = 999;
  const auto header = PropertyHeader(kPropSetVideoProcAmp, 0, false);
  // The header is one byte short while the 40-byte data buffer is long enough, so the header alone
  // causes the refusal. It gives STATUS_INVALID_PARAMETER, whereas short data gives
  // STATUS_BUFFER_TOO_SMALL.
  EXPECT_EQ(HandleProperty(ctx, false, std::span(header).first(23), data, transferred),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(transferred, 0u);
  // The list is not cleared in this test, so this covers every request above: none of them reached
  // the camera.
  EXPECT_TRUE(camera.calls.empty());
}

// The header span points into the same vector as the data, so the get copies the header onto
// itself and must leave it intact while filling the fields behind it.
TEST_F(PropertySetsTest, OneBufferServesAsHeaderAndData) {
  ctx.picture.exposureTarget = 77;
  // The vector must reach its full size before a span is taken from it, since a resize may move
  // the storage and leave the span dangling.
  std::vector<uint8_t> buffer = PropertyHeader(kPropSetVideoProcAmp, kProcAmpBrightness, false);
  buffer.resize(kProcAmpDataSize, 0xCC);
  // A separate copy is needed for the comparison below, because the call writes over the buffer
  // the header lives in.
  const std::vector<uint8_t> header(buffer.begin(), buffer.begin() + kPropertyHeaderSize);
  uint32_t transferred = 0;
  EXPECT_EQ(
      HandleProperty(ctx, false, std::span(buffer).first(kPropertyHeaderSize), buffer, transferred),
      STATUS_SUCCESS);
  EXPECT_EQ(transferred, kProcAmpDataSize);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), buffer.begin()));
  EXPECT_EQ(LoadLe32(&buffer[24]), 77u);

  // A set reads its value from the same buffer.
  buffer = PropertyHeader(kPropSetZkamXCustom, CUSTOM_SATURATION, true);
  buffer.resize(kCustomDataSize, 0);
  // A ZkamXCustom value sits at 28, after an unused word at 24; the proc-amp value checked above
  // sits at 24.
  StoreLe32(&buffer[28], 50);
  EXPECT_EQ(
      HandleProperty(ctx, true, std::span(buffer).first(kPropertyHeaderSize), buffer, transferred),
      STATUS_SUCCESS);
  EXPECT_EQ(ctx.picture.saturation, 50);
}

// The picture state is planted directly and each get must report it without asking the camera.
// White balance alone has capabilities 3 (automatic 1 plus manual 2); the other controls offer
// manual only, hence 2.
TEST_F(PropertySetsTest, ProcAmpGetAnswersByteForByte) {
  ctx.picture.exposureTarget = 200;
  ctx.picture.contrast = 3000;
  ctx.picture.saturation = 63;
  ctx.picture.sharpness = 40;
  ctx.picture.whiteBalanceTarget = 7;
  // AWB must be off for two of the rows: white balance would otherwise report flags 1, and the
  // proc-amp hue would not be the one set here.
  ctx.picture.awbOn = false;
  // The hue goes through its operation because the proc-amp get reports the hue the camera has,
  // not the stored one. That operation sends register writes, so the list is cleared afterwards to
  // keep the final check about the gets alone.
  Ignore(SetHue(ctx, 300));
  camera.calls.clear();
  const struct {
    uint32_t id;
    int32_t value;
    uint32_t flags, capabilities;
  } cases[] = {{kProcAmpBrightness, 200, 2, 2}, {kProcAmpContrast, 3000, 2, 2},
               {kProcAmpHue, 300, 2, 2},        {kProcAmpSaturation, 63, 2, 2},
               {kProcAmpSharpness, 40, 2, 2},   {kProcAmpWhiteBalance, 7, 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Answer a = Get(kPropSetVideoProcAmp, c.id);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.transferred, 40u);
    const auto header = PropertyHeader(kPropSetVideoProcAmp, c.id, false);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), a.data.begin()));
    EXPECT_EQ(a.I32(24), c.value);
    EXPECT_EQ(a.U32(28), c.flags);
    EXPECT_EQ(a.U32(32), c.capabilities);
    EXPECT_EQ(a.U32(36), 0u);
  }
  EXPECT_TRUE(camera.calls.empty());
}

// Follows each value to the register it ends in. Contrast is sent with 32 added, so 3000 becomes
// 3032; brightness 0 becomes 0xFF80, which is -128 in 16 bits; saturation and sharpness go out
// unchanged. Hue needs two writes, and comparing whole lists also fixes their order. White balance
// has its own test because its flags matter.
TEST_F(PropertySetsTest, ProcAmpSetCallsTheOperationAndKeepsTheRow) {
  const struct {
    uint32_t id;
    int32_t value;
    SettingRow row;
    std::vector<VendorCall> sent;
  } cases[] = {
      {kProcAmpBrightness, 0, kRowExposureTarget, {Reg(0x21A7, 0xFF80)}},
      {kProcAmpContrast, 3000, kRowContrast, {Reg(0x21A8, 3032)}},
      {kProcAmpHue, 0, kRowHue, {Reg(0x21AC, 0x41), Reg(0x21AD, 0x68)}},
      {kProcAmpSaturation, 5, kRowSaturation, {Reg(0x21AE, 5)}},
      {kProcAmpSharpness, 40, kRowSharpness, {Reg(0x21A3, 40)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    camera.calls.clear();
    const Answer a = Set(kPropSetVideoProcAmp, c.id, c.value, 2);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    // A successful proc-amp set reports its full 40 bytes, whereas a ZkamXCustom set reports 0.
    EXPECT_EQ(a.transferred, 40u);
    EXPECT_EQ(camera.calls, c.sent);
    EXPECT_EQ(ctx.settings[c.row], static_cast<uint32_t>(c.value));
    // Out of range: refused, nothing sent, the row stays.
    camera.calls.clear();
    // 5000 lies above the largest maximum of the five, contrast's 3000, so one value is out of
    // range for every row of the table.
    const Answer refused = Set(kPropSetVideoProcAmp, c.id, 5000, 2);
    EXPECT_EQ(refused.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused.transferred, 0u);
    EXPECT_TRUE(camera.calls.empty());
    EXPECT_EQ(ctx.settings[c.row], static_cast<uint32_t>(c.value));
  }
}

// Flags 1 turn AWB on and write 1 to its row, flags 2 turn it off and write 0, and other flags
// turn it off without touching the row. The target is stored in all three cases, even when the
// mode is automatic.
TEST_F(PropertySetsTest, ProcAmpWhiteBalanceFlagsChooseTheMode) {
  // Starting from manual with the row at 0 makes both effects of flags 1 visible.
  ctx.picture.awbOn = false;
  ctx.settings[kRowAutoWhiteBalanceState] = 0;

  Answer a = Set(kPropSetVideoProcAmp, kProcAmpWhiteBalance, 12, 1);
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_TRUE(ctx.picture.awbOn);
  EXPECT_EQ(ctx.picture.whiteBalanceTarget, 12);
  EXPECT_EQ(ctx.settings[kRowAutoWhiteBalanceState], 1u);
  EXPECT_EQ(ctx.settings[kRowWhiteBalanceTarget], 12u);
  a = Get(kPropSetVideoProcAmp, kProcAmpWhiteBalance);
  EXPECT_EQ(a.I32(24), 12);
  EXPECT_EQ(a.U32(28), 1u);
  EXPECT_EQ(a.U32(32), 3u);

  // Flags 2: manual, and the AWB row follows.
  EXPECT_EQ(Set(kPropSetVideoProcAmp, kProcAmpWhiteBalance, 12, 2).status, STATUS_SUCCESS);
  EXPECT_FALSE(ctx.picture.awbOn);
  EXPECT_EQ(ctx.settings[kRowAutoWhiteBalanceState], 0u);
  // Any other flags are manual too, but leave the row alone.
  ctx.settings[kRowAutoWhiteBalanceState] = 1;
  // 6 contains the bit of 2 yet does not count as flags 2: the row keeps the 1 planted just
  // before, where flags 2 would have written 0. The flags are compared as a whole value, not bit
  // by bit.
  EXPECT_EQ(Set(kPropSetVideoProcAmp, kProcAmpWhiteBalance, 3, 6).status, STATUS_SUCCESS);
  EXPECT_FALSE(ctx.picture.awbOn);
  EXPECT_EQ(ctx.settings[kRowAutoWhiteBalanceState], 1u);
  EXPECT_EQ(ctx.settings[kRowWhiteBalanceTarget], 3u);
}

// The two sets read hue from different places. With 30 stored and AWB on, the proc-amp get gives
// 179, the default declared for that property, while the ZkamXCustom get still gives 30.
TEST_F(PropertySetsTest, HueWhileAwbRunsIsTheCamerasNotTheStoredOne) {
  ctx.picture.awbOn = false;
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_HUE, 30).status, STATUS_SUCCESS);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_AWB_STATE, 1).status, STATUS_SUCCESS);
  EXPECT_EQ(Get(kPropSetVideoProcAmp, kProcAmpHue).I32(24), 179);
  EXPECT_EQ(Get(kPropSetZkamXCustom, CUSTOM_HUE, 32).I32(28), 30);
  // Back to manual: the stored hue returns to the camera.
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_AWB_STATE, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Get(kPropSetVideoProcAmp, kProcAmpHue).I32(24), 30);
}

// Each row sets a value at or inside its range, reads it back, then tries one that must be
// refused. Most refused values are the nearest outside the range, such as 64 for saturation's 63
// or -1 below 0. The flicker frequency uses 3 because a set still accepts 2.
TEST_F(PropertySetsTest, CustomSetsCallTheOperationAndGetsReadItBack) {
  const struct {
    uint32_t id;
    int32_t value;
    SettingRow row;
    int32_t outOfRange;
  } cases[] = {
      {CUSTOM_AE_STATE, 0, kRowAutoExposureState, 2},
      {CUSTOM_AWB_STATE, 0, kRowAutoWhiteBalanceState, -1},
      {CUSTOM_SATURATION, 63, kRowSaturation, 64},
      {CUSTOM_EXPOSURE_TARGET, 255, kRowExposureTarget, 256},
      {CUSTOM_WB_TARGET, 20, kRowWhiteBalanceTarget, 21},
      {CUSTOM_SHARPNESS, 0, kRowSharpness, -1},
      {CUSTOM_HUE, 359, kRowHue, 360},
      {CUSTOM_FLICKER_STATE, 1, kRowFlickerState, 2},
      {CUSTOM_FLICKER_FREQ, 1, kRowFlickerFrequency, 3},
      {CUSTOM_CONTRAST, 3000, kRowContrast, 3001},
      {CUSTOM_GAMMA, 9, kRowGamma, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Answer a = Set(kPropSetZkamXCustom, c.id, c.value);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.transferred, 0u);
    EXPECT_EQ(ctx.settings[c.row], static_cast<uint32_t>(c.value));
    a = Get(kPropSetZkamXCustom, c.id, 32);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.transferred, 32u);
    // The unused word must be written as 0, since Get filled the buffer with 0xCC.
    EXPECT_EQ(a.U32(24), 0u);
    EXPECT_EQ(a.I32(28), c.value);

    // Cleared after the accepted set, so the empty list below speaks only for the refused one.
    camera.calls.clear();
    EXPECT_EQ(Set(kPropSetZkamXCustom, c.id, c.outOfRange).status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(camera.calls.empty());
    EXPECT_EQ(ctx.settings[c.row], static_cast<uint32_t>(c.value));
  }
  // The gamma goes to the decoder.
  EXPECT_EQ(ctx.decoderSettings.gammaIndex, 9);

  // Reported only: the compression row, the gain shadow, an exposure time of 0.
  ctx.settings[kRowCompressionState] = 0;
  ctx.firmware.slot[kSlotGain] = 612;
  // A nonzero slot is planted so that the 0 expected below is clearly the fixed answer and not an
  // empty slot. The gain, by contrast, is read straight from its slot.
  ctx.firmware.slot[kSlotExposureTime] = 800;
  EXPECT_EQ(Get(kPropSetZkamXCustom, CUSTOM_COMPRESSION, 32).I32(28), 0);
  EXPECT_EQ(Get(kPropSetZkamXCustom, CUSTOM_GAIN, 32).I32(28), 612);
  EXPECT_EQ(Get(kPropSetZkamXCustom, CUSTOM_EXPOSURE_TIME, 32).I32(28), 0);
}

TEST_F(PropertySetsTest, CameraControlSwitchesTheLoops) {
  ctx.picture.aeOn = false;
  ctx.picture.awbOn = false;
  EXPECT_EQ(Set(kPropSetCameraControl, kCameraControlAutoExposure, 1).status, STATUS_SUCCESS);
  // Comparing the whole list shows that switching AE on sends exactly one request, and that
  // loading the settings in SetUp sent none.
  EXPECT_EQ(camera.calls, std::vector<VendorCall>{Out(0x0C, 3, 0)});
  EXPECT_EQ(Set(kPropSetCameraControl, kCameraControlAutoWhiteBalance, 1).status, STATUS_SUCCESS);
  // These are the same rows that the ZkamXCustom AE and AWB ids update, so a change through either
  // set is saved the same way.
  EXPECT_EQ(ctx.settings[kRowAutoExposureState], 1u);
  EXPECT_EQ(ctx.settings[kRowAutoWhiteBalanceState], 1u);
  const Answer ae = Get(kPropSetCameraControl, kCameraControlAutoExposure, 32);
  EXPECT_EQ(ae.transferred, 32u);
  EXPECT_EQ(ae.I32(28), 1);
  EXPECT_EQ(Get(kPropSetCameraControl, kCameraControlAutoWhiteBalance, 32).I32(28), 1);
  // The loops take 0 or 1 only; 5 is refused and not treated as on.
  EXPECT_EQ(Set(kPropSetCameraControl, kCameraControlAutoExposure, 5).status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(PropertySetsTest, FlickerValuesOutsideTheStoredRange) {
  // A frequency of 2 is taken and acts as 60 Hz, but the save skips it.
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_FLICKER_FREQ, 1).status, STATUS_SUCCESS);
  // Saves a frequency of 1 first, so the later check can tell a skipped row (still 1) from one
  // that was written (2).
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SAVE, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_FLICKER_FREQ, 2).status, STATUS_SUCCESS);
  EXPECT_EQ(camera.calls.back(), Out(0xB0, 0, 0));
  EXPECT_EQ(Get(kPropSetZkamXCustom, CUSTOM_FLICKER_FREQ, 32).I32(28), 2);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SAVE, 0).status, STATUS_SUCCESS);
  // The get above answers 2 while the registry keeps 1: the value in use and the stored one may
  // differ, and the save still reports success.
  EXPECT_EQ(registry.Stored(kSettingsKey, "Fluo Flicker Comp Freq"), 1u);

  // A set the camera refuses reports its failure and changes nothing: the get
  // and the next save still agree with what the camera has.
  camera.fail = [](const VendorCall& call) {
    // Only request 0xB0 fails, so the save further down is not disturbed by the hook.
    return call.request == 0xB0 ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
  };
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_FLICKER_STATE, 1).status, STATUS_IO_DEVICE_ERROR);
  // The state still reads 0 because a failed request must not leave the new value behind;
  // otherwise the next save would store a 1 the camera refused.
  EXPECT_EQ(Get(kPropSetZkamXCustom, CUSTOM_FLICKER_STATE, 32).I32(28), 0);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SAVE, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(registry.Stored(kSettingsKey, "Fluo Flicker Comp State"), 0u);
  camera.fail = nullptr;

  // A flicker state that is neither 0 nor 1 cannot be reported.
  ctx.picture.flickerState = 7;
  // The 7 is planted directly because a set would refuse it. The get fails but still reports 32
  // bytes, as ZkamXCustom gets that reach the driver do whatever their status.
  const Answer a = Get(kPropSetZkamXCustom, CUSTOM_FLICKER_STATE, 32);
  EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(a.transferred, 32u);
}

// These ids skip the range test on a set, so each takes 100000, and their gets read the settings
// row itself. The range matters only at the save, which leaves out a row whose value does not fit.
TEST_F(PropertySetsTest, StoredOnlyValuesActOnlyThroughTheStore) {
  const struct {
    uint32_t id;
    SettingRow row;
  } rows[] = {
      {CUSTOM_SKIP_PACKETS, kRowMsToSkipPackets},         {CUSTOM_MAX_PACKET, kRowMaxPacketSize},
      {CUSTOM_AEAWB_INTERVAL, kRowAeAwbInterval},         {CUSTOM_AE_PERIOD, kRowAePeriod},
      {CUSTOM_AE_PERIOD_FIXED, kRowFixedAePeriodState},   {CUSTOM_AWB_PERIOD, kRowAwbPeriod},
      {CUSTOM_AWB_PERIOD_FIXED, kRowFixedAwbPeriodState}, {CUSTOM_DPC, kRowDpcState}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(Set(kPropSetZkamXCustom, r.id, 100000).status, STATUS_SUCCESS);
    EXPECT_EQ(ctx.settings[r.row], 100000u);
    EXPECT_EQ(Get(kPropSetZkamXCustom, r.id, 32).I32(28), 100000);
  }
  // Covers all eight sets and gets above, as the list is not cleared in between.
  EXPECT_TRUE(camera.calls.empty());

  // A packet cap of 4000 is taken but never saved: the next allocation loads
  // what was stored before.
  ASSERT_EQ(registry.get().WriteDword(kSettingsKey, "Max Pkt Size Allowed", 640),
            registry::RegResult::kOk);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_MAX_PACKET, 4000).status, STATUS_SUCCESS);
  // Skipping one row does not fail the save, so a client learns nothing from the status about the
  // value left out.
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SAVE, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(registry.Stored(kSettingsKey, "Max Pkt Size Allowed"), 640u);
  // Plays the part of the next allocation: it loads the registry over the rows, replacing the 4000
  // with the stored 640.
  LoadSettings(ctx);
  EXPECT_EQ(ctx.settings[kRowMaxPacketSize], 640u);

  // 512 and a save: the next allocation takes 512.
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_MAX_PACKET, 512).status, STATUS_SUCCESS);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SAVE, 0).status, STATUS_SUCCESS);
  LoadSettings(ctx);
  EXPECT_EQ(ctx.settings[kRowMaxPacketSize], 512u);

  // Set but not saved: lost at the next allocation.
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_MAX_PACKET, 256).status, STATUS_SUCCESS);
  LoadSettings(ctx);
  // The unsaved 256 gives way to the 512 saved before it.
  EXPECT_EQ(ctx.settings[kRowMaxPacketSize], 512u);
}

// One save gathers values from three places: the settings rows, the firmware slots and the packet
// clock. The clock goes under the product key, the other two under the settings key.
TEST_F(PropertySetsTest, SaveStoresTheBlockTheShadowsAndTheClock) {
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SATURATION, 40).status, STATUS_SUCCESS);
  ctx.firmware.slot[kSlotExposureTime] = 900;
  ctx.frames.packetClock.set(123456);
  // A set alone leaves the registry untouched; the value appears there only after the save below.
  EXPECT_EQ(registry.Stored(kSettingsKey, "Saturation"), std::nullopt);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SAVE, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(registry.Stored(kSettingsKey, "Saturation"), 40u);
  // The slot's real value is stored, although the ZkamXCustom get for exposure time answers 0.
  EXPECT_EQ(registry.Stored(kSettingsKey, "Exposure Time"), 900u);
  EXPECT_EQ(registry.Stored(kProductKey, "Current MS clock"), 123456u);
}

// Writes the store behind the driver's back, then checks that one reload brings the values into
// the picture state, the camera and the decoder.
TEST_F(PropertySetsTest, ReloadLoadsTheStoreAndSendsItToTheCamera) {
  registry::Registry& reg = registry.get();
  ASSERT_EQ(reg.WriteDword(kSettingsKey, "Saturation", 21), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kSettingsKey, "Auto Exposure State", 0), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kSettingsKey, "Fluo Flicker Comp State", 1), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kSettingsKey, "Fluo Flicker Comp Freq", 1), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kSettingsKey, "Gamma", 4), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kSettingsKey, "Contrast", 100), registry::RegResult::kOk);
  // Differs from the stored 21, so the check below cannot pass on a leftover value.
  ctx.picture.saturation = 60;

  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_RELOAD, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ctx.picture.saturation, 21);
  EXPECT_FALSE(ctx.picture.aeOn);
  EXPECT_EQ(ctx.picture.gamma, 4);
  const auto& calls = camera.calls;
  // Looks for a request anywhere in the list, so the test does not depend on the order in which a
  // reload sends them. `calls` is a reference to the camera's own list.
  auto sent = [&](const VendorCall& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(sent(Reg(0x21AE, 21)));
  EXPECT_TRUE(sent(Out(0x0C, 1, 0)));  // AE off, AWB on
  EXPECT_TRUE(sent(Out(0xB0, 1, 0)));  // 50 Hz compensation
  // The stored contrast of 100 is sent as 100 + 32 = 132, the same offset a direct set uses.
  EXPECT_TRUE(sent(Reg(0x21A8, 132)));
  EXPECT_EQ(ctx.decoderSettings.gammaIndex, 4);
}

// Restores take their values from the defaults key and put them in the picture state, the rows
// and, where one applies, the camera. The settings key changes only with a later save.
TEST_F(PropertySetsTest, RestoreCommandsReadTheDefaultsKey) {
  registry::Registry& reg = registry.get();
  ASSERT_EQ(reg.WriteDword(kDefaultsKey, "Sharpness", 3), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kDefaultsKey, "Fluo Flicker Comp State", 1), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kDefaultsKey, "Fluo Flicker Comp Freq", 1), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kDefaultsKey, "Ms to Skip Pkts", 200), registry::RegResult::kOk);
  ASSERT_EQ(reg.WriteDword(kDefaultsKey, "Contrast", 7), registry::RegResult::kOk);

  // Moves sharpness away from the default of 3, so that the restore has something to undo.
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_SHARPNESS, 30).status, STATUS_SUCCESS);
  // The value of a command is ignored, so 12345 is as good as 0.
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_RESTORE_PICTURE, 12345).status, STATUS_SUCCESS);
  EXPECT_EQ(ctx.picture.sharpness, 3);
  EXPECT_EQ(ctx.settings[kRowSharpness], 3u);
  // Checks only the last request, which for this command is the sharpness write; earlier ones are
  // not examined.
  EXPECT_EQ(camera.calls.back(), Reg(0x21A3, 3));

  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_RESTORE_FLICKER, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(camera.calls.back(), Out(0xB0, 1, 0));
  EXPECT_EQ(ctx.settings[kRowFlickerState], 1u);

  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_RESTORE_TEST, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ctx.settings[kRowMsToSkipPackets], 200u);
  EXPECT_EQ(ctx.picture.contrast, 7);
  // Nothing restored is saved until asked.
  EXPECT_EQ(registry.Stored(kSettingsKey, "Sharpness"), std::nullopt);

  // A restore reports the status of its last step: the flicker request here.
  camera.fail = [](const VendorCall& call) {
    return call.request == 0xB0 ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
  };
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_RESTORE_FLICKER, 0).status, STATUS_IO_DEVICE_ERROR);
}

// This id writes its registry value at once under the product key, so no save is needed. Its get
// is undeclared, which is why the test reads the registry instead.
TEST_F(PropertySetsTest, TimerTriggerIsWrittenAsGiven) {
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_TIMER_TRIGGER, 1).status, STATUS_SUCCESS);
  EXPECT_EQ(registry.Stored(kProductKey, "TimerTrigger"), 1u);
  EXPECT_EQ(Set(kPropSetZkamXCustom, CUSTOM_TIMER_TRIGGER, -2).status, STATUS_SUCCESS);
  // There is no range test: -2 keeps its bit pattern and is stored as the unsigned 0xFFFFFFFE.
  EXPECT_EQ(registry.Stored(kProductKey, "TimerTrigger"), 0xFFFFFFFEu);
}

}  // namespace
}  // namespace zkm37::capture
