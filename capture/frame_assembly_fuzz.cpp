// Arbitrary packet streams (status, length, bytes) through frame assembly and
// the real decoder, as the class driver's packet source feeds them.
//
// Input: a 6-byte stream setup, then packet records:
//   setup: format index, packet size choice, average frame time (u16, ms),
//          warm-up packets, flags (bit 0: start on FER probation)
//   record: kind, marker, n, then n payload bytes (the rest of the packet is
//           zero). kind bits 0-1: status (0, 3 success; 1 stall; 2 error);
//           bits 2-3: length (0, 3: P; 1: empty; 2: n + 1 bytes); bit 4: a
//           still request before the packet; bit 5: a restart before it.
// Checks that the driver never asks to keep more than the packet or than the
// raw frame buffer holds, and that pictures have the format's size.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "capture/frame_assembly.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/test_driver.h"
#include "capture/video_decoder.h"
#include "common/fuzz_target.h"

namespace {

using namespace zkm37;
using namespace zkm37::capture;

constexpr uint32_t kPacketSizes[8] = {2, 3, 14, 128, 384, 512, 896, 1023};

// One camera for the whole run, set up afresh for each input, so that big
// buffers are not allocated per input.
struct Harness : testing::TestDriver<SharedVideoDecoder> {
  Harness() {
    AllocateSubstituteFrame(ctx);
    if (!decoder.OpenDecoder()) std::abort();
  }

  testing::RecordingCamera camera;
  DeviceContext ctx{driver, camera};
  testing::PacketSource source{ctx};
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness;
  if (size < 6) return 0;
  DeviceContext& ctx = harness->ctx;
  ClearFrameState(ctx);
  ctx.settings = BuiltInSettings();
  ctx.frames.ferProbationLength = 1048576;

  const StreamFormat& format = kStreamFormats[data[0] % kStreamFormatCount];
  const uint32_t packetSize = kPacketSizes[data[1] % 8];
  const int64_t averageFrameTime = int64_t{static_cast<uint16_t>(data[2] | data[3] << 8)} * 10000;
  ctx.settings[kRowMsToSkipPackets] = data[4] % 8;
  if (data[5] & 1) {
    ctx.frames.packetClock.set(100);
    ctx.frames.ferProbationLength = 150;
  }
  PrepareFrameBuilder(ctx, format, packetSize, averageFrameTime);
  ResetLinkState(ctx);

  testing::PacketSource& source = harness->source;
  source.Restart();
  source.onPicture = [&](std::span<const uint8_t> picture) {
    Check(picture.size() == format.imageSize);
  };

  std::vector<uint8_t> packet;
  size_t at = 6;
  while (at + 3 <= size) {
    const uint8_t kind = data[at];
    const uint8_t marker = data[at + 1];
    const size_t literal = std::min<size_t>(data[at + 2], size - at - 3);
    const uint8_t* payload = data + at + 3;
    at += 3 + literal;

    const uint32_t statusBits = kind & 3;
    const usb::UsbStatus status = statusBits == 1   ? usb::UsbStatus::kStall
                                  : statusBits == 2 ? usb::UsbStatus::kError
                                                    : usb::UsbStatus::kSuccess;
    size_t length = packetSize;
    if (((kind >> 2) & 3) == 1) length = 0;
    if (((kind >> 2) & 3) == 2) length = literal + 1;
    packet.assign(length, 0);
    if (length > 0) packet[0] = marker;
    for (size_t i = 1; i < length && i - 1 < literal; ++i) packet[i] = payload[i - 1];

    if (kind & 0x10) ctx.frames.stillPending.set(true);
    if (kind & 0x20) ctx.frames.resyncSeen.set(false);

    source.Feed(status, packet);
    Check(ctx.frames.keptBytes <= ctx.stream.rawFrameCapacity);
  }
  Check(source.overflows == 0);
  Check(source.partialKeeps == 0);
  return 0;
}
