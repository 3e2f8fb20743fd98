// capture_bench: the driver's packet path and frame assembly on a recorded
// stream of the emulated camera at 640x480 (1023-byte packets).
//
//   BM_ProcessUsbPacket    one packet through ProcessUsbPacket (classification,
//                          sequence check, gate): time and heap allocations per
//                          packet.
//   BM_AssembleFrame/fer   whole frames through the class driver's contract
//                          (packets appended to the raw frame, compaction in
//                          place, the substitute copy while FER recovers, the
//                          still marker) with a decoder that does nothing:
//                          time and allocations per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "capture/camera_commands.h"
#include "capture/frame_assembly.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/temp_registry.h"
#include "capture/testing/usb_class_driver.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

}  // namespace

void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using namespace zkm37;
using namespace zkm37::capture;

// A decoder that does no work: what remains is the driver's own cost.
class NoDecoder final : public VideoDecoder {
 public:
  bool OpenDecoder() override { return true; }
  void CloseDecoder() override {}
  bool SelectGamma(unsigned) override { return true; }
  bool DecodeFrame(const DecoderSettings&, std::span<const uint8_t>, std::span<uint8_t>, uint32_t,
                   uint32_t, uint32_t outputWidth, uint32_t outputHeight, uint32_t,
                   uint32_t& byteCount) override {
    byteCount = outputWidth * outputHeight * 3 / 2;
    return true;
  }
};

constexpr size_t kFormat640 = 5;
constexpr uint8_t kAlt1023 = 7;
constexpr uint32_t kRecordedMs = 4000;

struct Recording {
  uint32_t packetSize = 0;
  std::vector<usb::IsoPacket> packets;
};

// Four seconds of the camera streaming 640 x 480, started by the driver.
const Recording& Recorded() {
  static Recording recording = [] {
    Recording r;
    kernel::VirtualClock clock;
    testing::TempRegistry registry;
    NoDecoder decoder;
    emulator::VideoCamera camera(clock);
    testing::UsbClassDriver classDriver(camera, emulator::kPacketSizes);
    DriverContext driver(clock, registry.get(), decoder);
    DeviceContext ctx(driver, classDriver);
    ctx.stream.format = &kStreamFormats[kFormat640];
    InterfaceDescription iface;
    iface.alternateSetting = kAlt1023;
    if (classDriver.SelectAlternateInterface(iface) != STATUS_SUCCESS ||
        StartCamera(ctx) != STATUS_SUCCESS) {
      std::fprintf(stderr, "capture_bench: the emulated camera did not start\n");
      std::abort();
    }
    r.packetSize = iface.pipes[0].maxPacketSize;
    r.packets.resize(kRecordedMs);
    for (usb::IsoPacket& packet : r.packets) camera.NextIsoPacket(packet);
    return r;
  }();
  return recording;
}

struct Bench {
  kernel::VirtualClock clock;
  testing::TempRegistry registry;
  NoDecoder decoder;
  DriverContext driver{clock, registry.get(), decoder};
};

void BM_ProcessUsbPacket(benchmark::State& state) {
  const Recording& rec = Recorded();
  Bench bench;
  emulator::VideoCamera camera(bench.clock);
  testing::UsbClassDriver classDriver(camera, emulator::kPacketSizes);
  DeviceContext ctx(bench.driver, classDriver);
  ClearFrameState(ctx);
  AllocateSubstituteFrame(ctx);
  ctx.settings[kRowMsToSkipPackets] = 33;
  PrepareFrameBuilder(ctx, kStreamFormats[kFormat640], rec.packetSize, 333333);
  FrameContext frame{1};
  // Past the warm-up and the collection: the streaming path.
  size_t i = 0;
  for (; i < 1000; ++i) {
    const usb::IsoPacket& p = rec.packets[i];
    ProcessUsbPacket(ctx, &frame, p.status, p.bytes);
  }
  const uint64_t allocationsBefore = gAllocations.load();
  uint64_t packets = 0;
  for (auto _ : state) {
    const usb::IsoPacket& p = rec.packets[i];
    const PacketResult result = ProcessUsbPacket(ctx, &frame, p.status, p.bytes);
    benchmark::DoNotOptimize(result);
    if (result.startsFrame) frame.good = 1;
    if (++i == rec.packets.size()) i = 1000;
    ++packets;
  }
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.counters["allocs/packet"] =
      static_cast<double>(gAllocations.load() - allocationsBefore) / static_cast<double>(packets);
}
BENCHMARK(BM_ProcessUsbPacket);

void BM_AssembleFrame(benchmark::State& state) {
  const Recording& rec = Recorded();
  const bool recovering = state.range(0) != 0;
  Bench bench;
  emulator::VideoCamera camera(bench.clock);
  testing::UsbClassDriver classDriver(camera, emulator::kPacketSizes);
  DeviceContext ctx(bench.driver, classDriver);
  ClearFrameState(ctx);
  AllocateSubstituteFrame(ctx);
  ctx.settings[kRowMsToSkipPackets] = 33;
  PrepareFrameBuilder(ctx, kStreamFormats[kFormat640], rec.packetSize, 333333);
  testing::PacketSource source(ctx);
  size_t i = 0;
  for (; i < 1000; ++i) source.Feed(rec.packets[i].status, rec.packets[i].bytes);

  const uint64_t allocationsBefore = gAllocations.load();
  const uint32_t framesBefore = source.rawFramesHandedOver;
  for (auto _ : state) {
    if (recovering) ctx.frames.ferMode.set(FerRecover);
    // Packets up to the next completed raw frame.
    const uint32_t target = source.rawFramesHandedOver + 1;
    while (source.rawFramesHandedOver < target) {
      source.Feed(rec.packets[i].status, rec.packets[i].bytes);
      if (++i == rec.packets.size()) i = 1000;
    }
  }
  const auto frames = static_cast<double>(source.rawFramesHandedOver - framesBefore);
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["allocs/frame"] =
      static_cast<double>(gAllocations.load() - allocationsBefore) / frames;
  state.counters["bytes/frame"] = static_cast<double>(ctx.frames.substituteLength);
}
BENCHMARK(BM_AssembleFrame)->ArgName("fer")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
