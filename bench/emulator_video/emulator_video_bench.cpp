// The emulated camera's cost: one second of streaming (1000 packets) at each
// image size with the largest packets, and one frame's coding on its own.
#include <benchmark/benchmark.h>

#include "emulator/video/camera_host.h"
#include "emulator/video/picture_source.h"
#include "emulator/video/scan_encoder.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

namespace {

using namespace zkm37::emulator;

// Each iteration pulls 1000 packets from one camera that keeps running, so later iterations
// continue the stream where the last one stopped. Starting the camera stays outside the timed
// loop.
void BM_StreamOneSecond(benchmark::State& state) {
  const ImageSize size = kImageSizes[static_cast<size_t>(state.range(0))];
  zkm37::kernel::VirtualClock clock;
  VideoCamera camera(clock);
  StartStreaming(camera, size.index, 7, QualityTables(3), 3);
  zkm37::usb::IsoPacket packet;
  // FramesSent is read before and after the loop; the difference leaves out anything counted
  // during start-up.
  uint64_t frames = camera.FramesSent();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) camera.NextIsoPacket(packet);
  }
  frames = camera.FramesSent() - frames;
  // A plain counter, not a kIsRate one, so wall time plays no part: 300 frames over 10 iterations
  // would show as 30.
  state.counters["frames/s of camera time"] =
      benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}
// The argument indexes kImageSizes directly, so the table must keep at least five entries.
BENCHMARK(BM_StreamOneSecond)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_CodeOneFrame(benchmark::State& state) {
  const ImageSize size = kImageSizes[static_cast<size_t>(state.range(0))];
  RgbImage scene;
  scene.Resize(size.width, size.height);
  // Rendering and the 4:2:0 conversion run once, before timing, so the loop measures EncodeScan
  // alone on an unchanging picture.
  TestPattern(1).Render(1234, scene);
  Picture420 picture;
  RgbTo420(scene, picture);
  std::vector<uint8_t> scan;
  const QuantTablePair tables = QualityTables(3);
  for (auto _ : state) {
    EncodeScan(picture, tables, scan);
    benchmark::DoNotOptimize(scan.data());
  }
  state.counters["scan bytes"] = static_cast<double>(scan.size());
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}
BENCHMARK(BM_CodeOneFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
