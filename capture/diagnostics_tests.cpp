// The diagnostics set: counters since the last read, records read and
// cleared, and the status words decoded field by field.
#include "capture/diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/property_sets.h"
#include "capture/testing/property_requests.h"
#include "capture/testing/recording_policy.h"
#include "capture/testing/test_driver.h"
#include "common/byte_io.h"
#include "common/property_buffer.h"

namespace zkm37::capture {
namespace {

using testing::HandleProperty;
using testing::In;
using testing::VendorCall;

// The fields of the two status words.
struct StatusFields {
  // Decode fills these fields by position, so their order here must match its initialiser list:
  // five fields from word A, then seven from word B.
  uint32_t frameError, packetError, maxPacket, gatePeriod, decodeWidth;
  uint32_t decodeHeight, alt, state, fer, allocations, watchdogError, output;
};

// Undoes the packing with its own shifts and masks instead of sharing Field, so a wrong width or
// position in the status words shows up as a mismatch.
StatusFields Decode(uint32_t a, uint32_t b) {
  return {a & 1,         (a >> 1) & 1,     (a >> 2) & 0x3FF, (a >> 12) & 0x3FF,
          a >> 22,       b & 0x1FF,        (b >> 9) & 0x7F,  (b >> 16) & 0xF,
          (b >> 20) & 3, (b >> 22) & 0x3F, (b >> 28) & 1,    b >> 29};
}

class DiagnosticsTest : public ::testing::Test, protected testing::RecordingDevice {
 protected:
  // The words start with non-zero junk, so an id that left one unwritten would fail any test that
  // expects zero. The status is checked here, which lets callers look at the words alone.
  DiagnosticsWords Read(uint32_t id, NTSTATUS expected = STATUS_SUCCESS) {
    DiagnosticsWords words{0xDEAD, 0xBEEF};
    EXPECT_EQ(ReadDiagnostics(ctx, id, words), expected);
    return words;
  }
};

// The snapshot of a fresh context is all zero, so the first read reports the counters' full
// values. The second exceeds several field widths, and the third finds nothing new.
TEST_F(DiagnosticsTest, CountersAreReportedSinceTheLastRead) {
  FrameCounters& c = ctx.counters;
  c.packetsAccepted.set(1000);
  c.framesStarted.set(30);
  c.rawFrames.set(29);
  c.framesDelivered.set(28);
  c.maxFillerRun.set(12);
  ctx.frames.packetClock.set(1100);
  DiagnosticsWords w = Read(kDiagCounters);
  EXPECT_EQ(w.first >> 16, 1000u);
  EXPECT_EQ(w.first & 0xFFFF, 1100u);
  EXPECT_EQ(w.second >> 24, 29u);
  EXPECT_EQ((w.second >> 16) & 0xFF, 28u);
  EXPECT_EQ((w.second >> 8) & 0xFF, 30u);
  EXPECT_EQ(w.second & 0xFF, 12u);
  EXPECT_EQ(c.maxFillerRun.get(), 0u);  // cleared by the read

  // The next read reports only what came since, in the fields' low bits; the
  // longest filler run is capped at 255.
  c.packetsAccepted.set(1000 + 70000);  // 70000 = 0x11170
  c.framesStarted.set(30 + 300);        // 300 = 0x12C
  c.rawFrames.set(29 + 5);
  c.framesDelivered.set(28 + 4);
  c.maxFillerRun.set(1500);
  ctx.frames.packetClock.set(0xFFFFFFF0u);  // wrapped relative to 1100
  w = Read(kDiagCounters);
  // 70000 less 65536 leaves 4464, which is 0x1170. In the same way 300 started frames less 256
  // leave 44, or 0x2C, in their byte.
  EXPECT_EQ(w.first >> 16, 0x1170u);
  // The tick difference is also wider than its field: 0xFFF0 is 65520, and less 1100 that leaves
  // 64420 in the low half.
  EXPECT_EQ(w.first & 0xFFFF, (0xFFFFFFF0u - 1100) & 0xFFFF);
  EXPECT_EQ(w.second >> 24, 5u);
  EXPECT_EQ((w.second >> 16) & 0xFF, 4u);
  EXPECT_EQ((w.second >> 8) & 0xFF, 0x2Cu);
  EXPECT_EQ(w.second & 0xFF, 255u);

  // Nothing new: all zero.
  w = Read(kDiagCounters);
  EXPECT_EQ(w.first, 0u);
  // The low byte is 0 as well, because the previous read zeroed the longest run and nothing has
  // set it since.
  EXPECT_EQ(w.second, 0u);
}

TEST_F(DiagnosticsTest, RecordsAreReadAndCleared) {
  // Pairs each id with the record it must empty; the member pointers let one loop run the same
  // steps on all three.
  const struct {
    uint32_t id;
    ErrorRecord DeviceContext::*record;
  } cases[] = {{kDiagPacketError, &DeviceContext::packetErrorRecord},
               {kDiagFrameError, &DeviceContext::frameErrorRecord},
               {kDiagWatchdogError, &DeviceContext::watchdogErrorRecord}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ErrorRecord& record = ctx.*c.record;
    record.RecordFirst(3, 700);
    record.RecordFirst(2, 5);  // later errors wait for the read
    DiagnosticsWords w = Read(c.id);
    EXPECT_EQ(w.first, 3u);
    EXPECT_EQ(w.second, 700u);
    // The first read set both code and value back to 0, and an empty record reads as two zeros
    // with a success status.
    w = Read(c.id);
    EXPECT_EQ(w.first, 0u);
    EXPECT_EQ(w.second, 0u);
    // With the code back at 0 the record accepts an error again. Reading (1, 4) afterwards shows
    // that neither the old pair (3, 700) nor the dropped pair (2, 5) is left behind.
    record.RecordFirst(1, 4);  // a new error between two reads
    w = Read(c.id);
    EXPECT_EQ(w.first, 1u);
    EXPECT_EQ(w.second, 4u);
  }
}

TEST_F(DiagnosticsTest, StatusWordsFieldByField) {
  // A fresh camera: no format, nothing recorded.
  StatusFields f = Decode(StatusWordA(ctx), StatusWordB(ctx));
  // The fourcc is already I420 at this point; the missing format takes precedence.
  EXPECT_EQ(f.output, kOutputNone);
  EXPECT_EQ(f.decodeWidth, 0u);
  EXPECT_EQ(f.state, 0u);

  // The result of FindStreamFormat is dereferenced at once, so the size asked for must be in the
  // format table.
  ctx.stream.format = &kStreamFormats[*FindStreamFormat(352, 288)];
  ctx.frames.gate.Set(1000000);  // 10 frames a second
  ctx.bandwidth.alternateSetting = 7;
  // 1023 sets all ten bits of its field, so a mask that is too narrow or an overlap with the gate
  // period would show.
  ctx.bandwidth.packetSize = 1023;
  ctx.bandwidth.allocations.set(65);
  ctx.deviceState.set(StateStopped);
  // Set while the camera is stopped, to prove that the link state stays hidden: the field must
  // read 6, not 11.
  ctx.frames.linkState.set(LinkBlankAgain);
  ctx.frames.ferMode.set(FerProbation);
  // The frame record is filled and the packet record left empty, so swapping bits 0 and 1 would be
  // noticed. The streaming part below reverses the two.
  ctx.frameErrorRecord.RecordFirst(kErrorFrameSubstituted, 0);
  ctx.watchdogErrorRecord.RecordFirst(13, 0);

  f = Decode(StatusWordA(ctx), StatusWordB(ctx));
  EXPECT_EQ(f.frameError, 1u);
  EXPECT_EQ(f.packetError, 0u);
  EXPECT_EQ(f.maxPacket, 1023u);
  EXPECT_EQ(f.gatePeriod, ctx.frames.gate.period());
  // The interval of 1000000 units of 100 ns is 100 ms, and the gate's period is expected to be one
  // less. The literal also guards against the previous check passing with both sides wrong.
  EXPECT_EQ(f.gatePeriod, 99u);
  EXPECT_EQ(f.decodeWidth, 352u);
  EXPECT_EQ(f.decodeHeight, 288u);
  EXPECT_EQ(f.alt, 7u);
  EXPECT_EQ(f.state, static_cast<uint32_t>(StateStopped));
  EXPECT_EQ(f.fer, static_cast<uint32_t>(FerProbation));
  EXPECT_EQ(f.allocations, 1u);  // modulo 64
  EXPECT_EQ(f.watchdogError, 1u);
  EXPECT_EQ(f.output, kOutputI420);

  // While streaming the state field shows the link state.
  ctx.deviceState.set(StateStreaming);
  ctx.packetErrorRecord.RecordFirst(kErrorPacketLength, 17);
  ctx.frameErrorRecord.Clear();
  // The larger format tests the field widths: 640 needs all ten bits of the width field and 480
  // all nine of the height field.
  ctx.stream.format = &kStreamFormats[*FindStreamFormat(640, 480)];
  f = Decode(StatusWordA(ctx), StatusWordB(ctx));
  EXPECT_EQ(f.state, static_cast<uint32_t>(LinkBlankAgain));
  EXPECT_EQ(f.frameError, 0u);
  EXPECT_EQ(f.packetError, 1u);
  EXPECT_EQ(f.decodeWidth, 640u);
  EXPECT_EQ(f.decodeHeight, 480u);

  // The format set above stays in place, so only the fourcc decides the code. The last entry
  // matches neither known value and must fall through to kOutputOther.
  const struct {
    uint32_t fourcc, code;
  } outputs[] = {
      {kFourccI420, kOutputI420}, {kFourccIyuv, kOutputIyuv}, {0x32595559, kOutputOther}};
  for (const auto& o : outputs) {
    ctx.stream.fourcc = o.fourcc;
    EXPECT_EQ(StatusWordB(ctx) >> 29, o.code);
  }

  // Comparing with fresh calls works because building the status words changes nothing: the error
  // records keep their contents, so a repeated call gives the same bits.
  const DiagnosticsWords w = Read(kDiagStatusWords);
  EXPECT_EQ(w.first, StatusWordA(ctx));
  EXPECT_EQ(w.second, StatusWordB(ctx));
}

TEST_F(DiagnosticsTest, BuildTimeIsPackedByteByByte) {
  // The first date has a blank before its single digit, which must read as day 5. In the last case
  // the strings are 7 and 5 characters long instead of 11 and 8, so both length checks fail and
  // every field stays 0.
  const struct {
    const char *date, *time;
    BuildTime expected;
  } cases[] = {
      {"Jan  5 2026", "07:09:59", {2026, 1, 5, 7, 9}},
      {"Dec 31 1999", "23:59:00", {1999, 12, 31, 23, 59}},
      {"Sep 10 2030", "00:00:00", {2030, 9, 10, 0, 0}},
      {"garbage", "later", {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const BuildTime b = ParseBuildTime(c.date, c.time);
    EXPECT_EQ(b.year, c.expected.year);
    EXPECT_EQ(b.month, c.expected.month);
    EXPECT_EQ(b.day, c.expected.day);
    EXPECT_EQ(b.hour, c.expected.hour);
    EXPECT_EQ(b.minute, c.expected.minute);
  }
  // The initialiser runs year, month, day, hour, minute. In hexadecimal, minute 53 is 35, hour 6
  // is 06, day 15 is 0F and month 12 is 0C.
  const DiagnosticsWords w = BuildTimeWords({2026, 12, 15, 6, 53});
  EXPECT_EQ(w.first, 0x35060F0Cu);  // minute, hour, day, month from the top byte down
  EXPECT_EQ(w.second, 2026u);

  // The driver's own: a plausible date in the words.
  const DiagnosticsWords own = Read(kDiagBuildTime);
  // The build date differs from build to build, so only ranges can be checked. A month of 0 would
  // mean that the compiler's date text was not understood.
  EXPECT_GE(own.first & 0xFF, 1u);
  EXPECT_LE(own.first & 0xFF, 12u);
  EXPECT_GE(own.second, 2024u);
}

TEST_F(DiagnosticsTest, FirmwareAndCameraValues) {
  ctx.firmware.slot[kSlotAeawbSwitch] = 4;
  ctx.firmware.slot[kSlotExposureTime] = 791;
  ctx.firmware.slot[kSlotGain] = 577;
  DiagnosticsWords w = Read(kDiagFirmwareState);
  EXPECT_EQ(w.first, 577u * 65536 + 791);
  EXPECT_EQ(w.second, 4u);
  // This id is answered from the shadows alone, so no request may have reached the camera.
  EXPECT_TRUE(camera.calls.empty());

  // Live gains from the camera; the shadows stay.
  camera.slots[kSlotRedGain] = 80;
  camera.slots[kSlotBlueGain] = 120;
  // Differs from the camera's 80, so the result shows which of the two was read, and the later
  // check that the shadow was not overwritten has something to detect.
  ctx.firmware.slot[kSlotRedGain] = 72;
  w = Read(kDiagWhiteBalanceGains);
  EXPECT_EQ(w.first, 120u * 65536 + 80);
  EXPECT_EQ(w.second, 0u);
  EXPECT_EQ(ctx.firmware.slot[kSlotRedGain], 72);
  // Red, slot 4, is read before blue, slot 5, each as a two-byte answer. Reordering the reads
  // would break this check although the resulting word would be the same.
  EXPECT_EQ(camera.calls, (std::vector<VendorCall>{In(0x30, 0, 4, 2), In(0x30, 0, 5, 2)}));

  for (uint32_t id : {7u, 8u, 9u}) {
    w = Read(id);
    EXPECT_EQ(w.first, 0u);
    EXPECT_EQ(w.second, 0u);
  }
  Read(13, STATUS_NOT_SUPPORTED);

  // Id 10: the two 16-bit answers; the status is the second request's.
  camera.calls.clear();
  w = Read(kDiagCameraValues);
  EXPECT_EQ(camera.calls, (std::vector<VendorCall>{In(0xFF, 0, 0, 2), In(0x0E, 0, 0x18, 2)}));
  camera.fail = [](const VendorCall& call) {
    return call.request == 0x0E ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
  };
  // The first request still succeeds here, so the error can only come from the second one.
  w = Read(kDiagCameraValues, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(w.second, 0u);
  camera.fail = [](const VendorCall& call) {
    return call.request == 0xFF ? STATUS_IO_DEVICE_ERROR : STATUS_SUCCESS;
  };
  // Now only the first request fails: the id still succeeds, and the zero first word is the only
  // trace.
  w = Read(kDiagCameraValues);
  EXPECT_EQ(w.first, 0u);

  // Id 11: the policy's state word; 0 without a policy.
  EXPECT_EQ(Read(kDiagPolicyState).first, 0u);
  testing::RecordingPolicy policy;
  policy.stateAnswer = 0x01000203;
  // The context keeps a plain pointer to this local object, so the policy may be used only until
  // the test body ends.
  ctx.bandwidth.policy = &policy;
  w = Read(kDiagPolicyState);
  EXPECT_EQ(w.first, 0x01000203u);
  EXPECT_EQ(w.second, 0u);
}

TEST_F(DiagnosticsTest, PropertyBufferCarriesTheWordsAt28And32) {
  // The value packs expected sequence 5 in the high half and marker 7 in the low half, so swapped
  // halves would be noticed.
  ctx.packetErrorRecord.RecordFirst(kErrorPacketSequence, 0x00050007);
  std::vector<uint8_t> property =
      testing::PropertyHeader(kPropSetDiagnostics, kDiagPacketError, false);
  // Filled with 0xCC so that the zeros expected at offsets 24 and 36 must have been written by the
  // handler.
  std::vector<uint8_t> data(40, 0xCC);
  uint32_t transferred = 0;
  EXPECT_EQ(HandleProperty(ctx, false, property, data, transferred), STATUS_SUCCESS);
  EXPECT_EQ(transferred, 40u);
  // The request's own header comes back at the front of the answer, ahead of the words.
  EXPECT_TRUE(std::equal(property.begin(), property.end(), data.begin()));
  EXPECT_EQ(LoadLe32(&data[24]), 0u);
  EXPECT_EQ(LoadLe32(&data[28]), kErrorPacketSequence);
  EXPECT_EQ(LoadLe32(&data[32]), 0x00050007u);
  EXPECT_EQ(LoadLe32(&data[36]), 0u);

  // A failing id transfers nothing.
  StoreLe32(property.data() + 16, kDiagCameraValues);
  // Id 10 suits this check because it passes on the camera's status; the white balance gains would
  // report success even with every request failing.
  camera.fail = [](const VendorCall&) { return STATUS_IO_DEVICE_ERROR; };
  EXPECT_EQ(HandleProperty(ctx, false, property, data, transferred), STATUS_IO_DEVICE_ERROR);
  // The variable still held 40 from the first request, so 0 proves that the handler resets it on
  // failure.
  EXPECT_EQ(transferred, 0u);
}

}  // namespace
}  // namespace zkm37::capture
