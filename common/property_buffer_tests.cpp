#include "common/property_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zkm37::wire {
namespace {

using Bytes = std::vector<uint8_t>;

// The four sets' GUIDs as their 16 bytes stand in a buffer.
const Bytes kProcAmpBytes = {0x60, 0x33, 0xE1, 0xC6, 0xAC, 0x30, 0xD0, 0x11,
                             0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56};
const Bytes kCustomBytes = {0xF1, 0x66, 0x47, 0xD3, 0xE3, 0xC2, 0xFE, 0x45,
                            0xB0, 0x6F, 0x26, 0x5B, 0xD4, 0x94, 0x61, 0x1E};
const Bytes kDiagnosticsBytes = {0xEA, 0x0A, 0x67, 0x2F, 0xF6, 0xBE, 0xDE, 0x4F,
                                 0xAC, 0xF4, 0xF4, 0xB9, 0xFE, 0x2B, 0x09, 0x74};
const Bytes kCameraControlBytes = {0xB7, 0xE2, 0x8D, 0xA2, 0xC4, 0x71, 0xE1, 0x43,
                                   0x96, 0xD3, 0x88, 0x99, 0x5E, 0x90, 0x98, 0x2E};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PropertyBuffer, GuidsHaveTheirPublishedBytes) {
  const struct {
    PropertySetGuid guid;
    const Bytes& bytes;
    PropertyLayout layout;
    uint32_t dataSize;
  } cases[] = {
      {kPropSetVideoProcAmp, kProcAmpBytes, PropertyLayout::kProcAmp, 40},
      {kPropSetZkamXCustom, kCustomBytes, PropertyLayout::kValue, 32},
      {kPropSetDiagnostics, kDiagnosticsBytes, PropertyLayout::kDiagnostics, 40},
      {kPropSetCameraControl, kCameraControlBytes, PropertyLayout::kValue, 32},
  };
  for (const auto& c : cases) {
    const auto bytes = GuidBytes(c.guid);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.bytes);
    EXPECT_EQ(GuidFromBytes(c.bytes), c.guid);
    EXPECT_EQ(LayoutOf(c.guid), c.layout);
    EXPECT_EQ(DataSizeOf(c.layout), c.dataSize);
  }
  PropertySetGuid other = kPropSetZkamXCustom;
  other.data4[7] ^= 1;
  EXPECT_FALSE(LayoutOf(other));
}

// Each layout's request payload, byte for byte: the header, then the data
// buffer that starts with the same header.
TEST(PropertyBuffer, RequestPayloadsKeepTheirBytes) {
  const struct {
    const char* what;
    Bytes payload;
    Bytes expected;
  } cases[] = {
      {"proc-amp set: value -2 at 24, flags at 28",
       PropertyRequestPayload(kPropSetVideoProcAmp, 7, true, -2, 1),
       Join({kProcAmpBytes,
             {7, 0, 0, 0, 2, 0, 0, 0},
             kProcAmpBytes,
             {7, 0, 0, 0, 2, 0, 0, 0},
             {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0},
             Bytes(8, 0)})},
      {"custom set: 0 at 24, value at 28",
       PropertyRequestPayload(kPropSetZkamXCustom, 17, true, 0x1234),
       Join({kCustomBytes,
             {17, 0, 0, 0, 2, 0, 0, 0},
             kCustomBytes,
             {17, 0, 0, 0, 2, 0, 0, 0},
             {0, 0, 0, 0, 0x34, 0x12, 0, 0}})},
      {"custom get: no value", PropertyRequestPayload(kPropSetZkamXCustom, 9, false, 55),
       Join({kCustomBytes,
             {9, 0, 0, 0, 1, 0, 0, 0},
             kCustomBytes,
             {9, 0, 0, 0, 1, 0, 0, 0},
             Bytes(8, 0)})},
      {"diagnostics get", PropertyRequestPayload(kPropSetDiagnostics, 12, false),
       Join({kDiagnosticsBytes,
             {12, 0, 0, 0, 1, 0, 0, 0},
             kDiagnosticsBytes,
             {12, 0, 0, 0, 1, 0, 0, 0},
             Bytes(16, 0)})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload, c.expected) << c.what;
}

TEST(PropertyBuffer, ReadsEachLayoutsFieldsAtTheirOffsets) {
  const Bytes procAmp = Join({kProcAmpBytes,
                              {2, 0, 0, 0, 1, 0, 0, 0},
                              {179, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 9, 9, 9}});
  const auto p = PropertyBuffer::Read(PropertyLayout::kProcAmp, procAmp);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->header, (PropertyHeader{kPropSetVideoProcAmp, 2, kPropertyFlagGet}));
  EXPECT_EQ(p->value, 179);
  EXPECT_EQ(p->flags, 2u);
  EXPECT_EQ(p->capabilities, 3u);

  const Bytes value =
      Join({kCustomBytes, {9, 0, 0, 0, 1, 0, 0, 0}, {7, 7, 7, 7, 0xFF, 0xFF, 0xFF, 0xFF}});
  const auto v = PropertyBuffer::Read(PropertyLayout::kValue, value);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->value, -1);  // offset 24 is not the value

  const Bytes diagnostics = Join({kDiagnosticsBytes,
                                  {3, 0, 0, 0, 1, 0, 0, 0},
                                  {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
                                  Bytes(4, 0)});
  const auto d = PropertyBuffer::Read(PropertyLayout::kDiagnostics, diagnostics);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, 0x04030201u);
  EXPECT_EQ(d->second, 0x08070605u);

  // A buffer short of its layout's size does not read.
  EXPECT_FALSE(PropertyBuffer::Read(PropertyLayout::kValue, std::span(value).first(31)));
  EXPECT_FALSE(PropertyBuffer::Read(PropertyLayout::kProcAmp, std::span(procAmp).first(39)));
  EXPECT_FALSE(ReadPropertyHeader(std::span(value).first(23)));
}

// Writing the fields leaves the header and clears the unused words; nothing
// past the layout's size is touched.
TEST(PropertyBuffer, WritingFieldsKeepsTheHeaderAndTheRest) {
  Bytes data(44, 0xAA);
  PropertyBuffer out;
  out.value = 5;
  out.WriteFields(PropertyLayout::kValue, data);
  EXPECT_EQ(data, Join({Bytes(24, 0xAA), {0, 0, 0, 0, 5, 0, 0, 0}, Bytes(12, 0xAA)}));
}

TEST(PropertyWire, FixedNumbersKeepTheirValues) {
  EXPECT_EQ(kPropertyHeaderSize, 24u);
  EXPECT_EQ(kPropertyFlagGet, 1u);
  EXPECT_EQ(kPropertyFlagSet, 2u);
  EXPECT_EQ(kCameraControlDataSize, 32u);
  EXPECT_EQ(kStatusBWatchdogErrorBit, 28u);
  EXPECT_EQ(kWatchdogFillerStorm, 11u);
  EXPECT_EQ(kWatchdogBadFrames, 12u);
  EXPECT_EQ(kWatchdogNoFrames, 13u);
  EXPECT_EQ(static_cast<uint32_t>(RunState::kStop), 0u);
  EXPECT_EQ(static_cast<uint32_t>(RunState::kAcquire), 1u);
  EXPECT_EQ(static_cast<uint32_t>(RunState::kPause), 2u);
  EXPECT_EQ(static_cast<uint32_t>(RunState::kRun), 3u);
  // Every property id the settings pages, the tools and the driver agree on.
  const struct {
    uint32_t id;
    uint32_t expected;
  } ids[] = {
      {kProcAmpBrightness, 0},
      {kProcAmpContrast, 1},
      {kProcAmpHue, 2},
      {kProcAmpSaturation, 3},
      {kProcAmpSharpness, 4},
      {kProcAmpWhiteBalance, 7},
      {CUSTOM_AE_STATE, 0},
      {CUSTOM_AWB_STATE, 1},
      {CUSTOM_COMPRESSION, 2},
      {CUSTOM_SATURATION, 3},
      {CUSTOM_EXPOSURE_TARGET, 4},
      {CUSTOM_WB_TARGET, 5},
      {CUSTOM_SHARPNESS, 8},
      {CUSTOM_HUE, 9},
      {CUSTOM_GAIN, 10},
      {CUSTOM_EXPOSURE_TIME, 11},
      {CUSTOM_FLICKER_STATE, 12},
      {CUSTOM_FLICKER_FREQ, 13},
      {CUSTOM_CONTRAST, 14},
      {CUSTOM_GAMMA, 15},
      {CUSTOM_SKIP_PACKETS, 16},
      {CUSTOM_MAX_PACKET, 17},
      {CUSTOM_AEAWB_INTERVAL, 18},
      {CUSTOM_AE_PERIOD, 19},
      {CUSTOM_AE_PERIOD_FIXED, 20},
      {CUSTOM_AWB_PERIOD, 21},
      {CUSTOM_AWB_PERIOD_FIXED, 22},
      {CUSTOM_DPC, 23},
      {CUSTOM_RESTORE_PICTURE, 24},
      {CUSTOM_RESTORE_FLICKER, 25},
      {CUSTOM_RESTORE_TEST, 26},
      {CUSTOM_SAVE, 27},
      {CUSTOM_RELOAD, 28},
      {CUSTOM_TIMER_TRIGGER, 31},
      {kCameraControlAutoExposure, 0},
      {kCameraControlAutoWhiteBalance, 1},
      {kDiagCounters, 0},
      {kDiagPacketError, 1},
      {kDiagFrameError, 2},
      {kDiagStatusWords, 3},
      {kDiagBuildTime, 4},
      {kDiagFirmwareState, 5},
      {kDiagWhiteBalanceGains, 6},
      {kDiagCameraValues, 10},
      {kDiagPolicyState, 11},
      {kDiagWatchdogError, 12},
  };
  for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(ids[i].id, ids[i].expected) << "row " << i;
}

}  // namespace
}  // namespace zkm37::wire
