// driver/640x480: what one 640x480 frame costs the capture driver from its
// packets to the delivered picture: each packet classified, sequence-checked
// and gated, appended to the raw frame as the class driver does, the raw frame
// compacted in place, kept as the substitute while FER recovers (fer:1), and
// decoded under the decoder lock, with the still marker. The picture is the
// one "ours/640x480" decodes alone; the difference is the driver's own share.
#include <benchmark/benchmark.h>

#include <vector>

#include "capture/frame_assembly.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/recording_camera.h"
#include "capture/testing/temp_registry.h"
#include "capture/video_decoder.h"
#include "decoder/testing/jpeg_helpers.h"
#include "platform/kernel/virtual_clock.h"

namespace {

using namespace zkm37;
using namespace zkm37::capture;

constexpr uint32_t kPacketSize = 1023;
constexpr uint32_t kTicksPerFrame = 34;  // a little over the 32 ms gate period: every frame passes

// The camera's packets of one frame, then fillers up to kTicksPerFrame.
std::vector<usb::IsoPacket> FramePackets(std::vector<uint8_t> frame) {
  frame[3] = 1;  // the link indicator (header packet bytes 4 and 5)
  frame[4] = 0x84;
  std::vector<usb::IsoPacket> packets;
  const size_t payload = kPacketSize - 1;
  for (size_t at = 0, n = 0; at < frame.size(); at += payload, ++n) {
    usb::IsoPacket p;
    p.bytes.assign(kPacketSize, 0);
    p.bytes[0] = n == 0 ? kMarkerHeader : static_cast<uint8_t>((n - 1) % 128);
    std::copy(frame.begin() + static_cast<ptrdiff_t>(at),
              frame.begin() + static_cast<ptrdiff_t>(std::min(frame.size(), at + payload)),
              p.bytes.begin() + 1);
    packets.push_back(std::move(p));
  }
  while (packets.size() < kTicksPerFrame) {
    usb::IsoPacket p;
    p.bytes.assign(kPacketSize, 0);
    p.bytes[0] = kMarkerFiller;
    packets.push_back(std::move(p));
  }
  return packets;
}

void BM_DriverFrame(benchmark::State& state) {
  const bool recovering = state.range(0) != 0;
  const auto picture = decoder::testing::MakePicture(640, 480, decoder::testing::Pattern::kScene);
  const std::vector<usb::IsoPacket> packets = FramePackets(
      decoder::testing::CameraFrameFromJpeg(decoder::testing::EncodeJpeg(picture, 3), 3));

  kernel::VirtualClock clock;
  testing::TempRegistry registry;
  SharedVideoDecoder videoDecoder;
  testing::RecordingCamera camera;
  DriverContext driver(clock, registry.get(), videoDecoder);
  DeviceContext ctx(driver, camera);
  if (!videoDecoder.OpenDecoder() || !AllocateSubstituteFrame(ctx)) {
    state.SkipWithError("out of memory");
    return;
  }
  ClearFrameState(ctx);
  ctx.settings[kRowMsToSkipPackets] = 0;
  PrepareFrameBuilder(ctx, kStreamFormats[5], kPacketSize, 333333);
  testing::PacketSource source(ctx);
  uint32_t pictures = 0;
  source.onPicture = [&](std::span<const uint8_t>) { ++pictures; };
  auto feedFrame = [&] {
    for (const usb::IsoPacket& p : packets) source.Feed(p.status, p.bytes);
  };
  // The first frame is collected, the next starts the stream.
  for (int i = 0; i < 4; ++i) feedFrame();

  const uint32_t before = pictures;
  for (auto _ : state) {
    if (recovering) ctx.frames.ferMode.set(FerRecover);
    feedFrame();
  }
  if (pictures - before != state.iterations()) state.SkipWithError("a frame was not delivered");
  state.SetItemsProcessed(state.iterations());
  state.counters["packets"] = static_cast<double>(ctx.frames.substituteLength / (kPacketSize - 1));
  videoDecoder.CloseDecoder();
}
BENCHMARK(BM_DriverFrame)
    ->Name("driver/640x480")
    ->ArgName("fer")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
