// Times the 1280x960 pipeline on a 1024x768 16-bit mosaic of a real
// photograph against what a user would otherwise reach for: OpenCV's
// edge-aware Bayer demosaic of the same mosaic plus a cubic resize to
// 1280x960. Prints the ratio of the two and the converter's memory.
//
// The photograph comes from Debian's lomiri-wallpapers-16.04 (installed by
// scripts/setup-deps); ZKM37_BENCH_PHOTO names another one. On a shared
// machine, steady figures come from
//   rawconv_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// (the ratio then compares the medians).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "common/raw_still.h"
#include "rawconv/colour_params.h"
#include "rawconv/fast_kernels.h"
#include "rawconv/geometry.h"
#include "rawconv/long_pipelines.h"
#include "rawconv/raw_encoder.h"
#include "rawconv/vqraw2bmp.h"

namespace {

using namespace zkm37::rawconv;

constexpr const char* kDefaultPhoto = "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg";

struct Input {
  std::vector<int16_t> samples;  // as in the sample buffer
  std::vector<uint16_t> mosaic;
  std::array<uint8_t, 1024> header;
  cv::Mat bayer;  // the same mosaic for OpenCV
};

Input& TheInput() {
  static Input input;
  return input;
}

bool LoadInput() {
  const char* path = std::getenv("ZKM37_BENCH_PHOTO");
  if (!path || !*path) path = kDefaultPhoto;
  cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
  if (photo.empty()) {
    std::fprintf(stderr,
                 "rawconv_bench: cannot read the photograph %s\n"
                 "  install it with scripts/setup-deps (package lomiri-wallpapers-16.04) or name\n"
                 "  another one in ZKM37_BENCH_PHOTO\n",
                 path);
    return false;
  }
  // Centre crop to 4:3, then down to 1024x768.
  const int w = photo.cols, h = photo.rows;
  cv::Rect crop = w * 3 > h * 4 ? cv::Rect((w - h * 4 / 3) / 2, 0, h * 4 / 3, h)
                                : cv::Rect(0, (h - w * 3 / 4) / 2, w, w * 3 / 4);
  cv::Mat small, rgb;
  cv::resize(photo(crop), small, cv::Size(kSourceWidth, kSourceHeight), 0, 0, cv::INTER_AREA);
  cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
  Input& in = TheInput();
  in.mosaic = MosaicFromRgb(std::span<const uint8_t>(rgb.data, rgb.total() * 3), kSourceWidth,
                            kSourceHeight, kLongPipelinePhase);
  in.samples.assign(in.mosaic.begin(), in.mosaic.end());
  in.samples.resize(zkm37::rawstill::kSampleBufferSize / 2);
  in.header = MakeLongHeader(LongHeaderFields{}, zkm37::rawstill::kSize1024x768x16);
  in.bayer = cv::Mat(kSourceHeight, kSourceWidth, CV_16UC1, in.mosaic.data()).clone();
  return true;
}

void BM_Ours1280(benchmark::State& state) {
  Input& in = TheInput();
  std::vector<uint8_t> picture(zkm37::rawstill::kPictureBufferSize);
  PictureSize size;
  for (auto _ : state) {
    RunLongPipelineFast(LongPipeline::k1280, in.header, in.samples.data(), picture.data(), &size);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Ours1280)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_OpenCvDemosaicAndCubic(benchmark::State& state) {
  Input& in = TheInput();
  cv::Mat bgr, out;
  for (auto _ : state) {
    // Our phase-3 mosaic has green, red in its second row: OpenCV's "GR".
    cv::cvtColor(in.bayer, bgr, cv::COLOR_BayerGR2BGR_EA);
    cv::resize(bgr, out, cv::Size(kOutputWidth, kOutputHeight), 0, 0, cv::INTER_CUBIC);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenCvDemosaicAndCubic)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Ours1024N(benchmark::State& state) {
  Input& in = TheInput();
  std::vector<uint8_t> picture(zkm37::rawstill::kPictureBufferSize);
  PictureSize size;
  for (auto _ : state) {
    RunLongPipelineFast(LongPipeline::k1024N, in.header, in.samples.data(), picture.data(), &size);
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_Ours1024N)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Reference1280(benchmark::State& state) {
  Input& in = TheInput();
  std::vector<int16_t> work;
  std::vector<uint8_t> picture(zkm37::rawstill::kPictureBufferSize);
  PictureSize size;
  for (auto _ : state) {
    state.PauseTiming();
    work = in.samples;
    state.ResumeTiming();
    RunLongPipelineReference(LongPipeline::k1280, in.header, work.data(), picture.data(), &size);
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_Reference1280)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole entry as the library calls it: buffers, checks, pipeline and a
// 3.7 MB file (into /dev/shm when there is one, so the disk does not count).
void BM_EntryInMemory(benchmark::State& state) {
  Input& in = TheInput();
  const std::vector<uint8_t> image = MakeLongRawImage(LongHeaderFields{}, in.mosaic, false);
  const std::string out = std::getenv("TMPDIR")
                              ? std::string(std::getenv("TMPDIR")) + "/zkm37-bench.bmp"
                              : std::string("/tmp/zkm37-bench.bmp");
  for (auto _ : state) {
    const int r =
        VQRaw2BMP(6, 3, nullptr, image.data(), static_cast<int32_t>(image.size()), out.c_str());
    if (r != 1) state.SkipWithError("conversion failed");
  }
  std::remove(out.c_str());
}
BENCHMARK(BM_EntryInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!LoadInput()) return 1;
  zkm37::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.times.find("BM_Ours1280");
  const auto theirs = reporter.times.find("BM_OpenCvDemosaicAndCubic");
  if (ours != reporter.times.end() && theirs != reporter.times.end()) {
    std::printf(
        "\n1280 pipeline (%s kernels): %.3f ms, OpenCV demosaic + cubic: %.3f ms, "
        "ratio %.2f (target at most 1.5, aim 1.0)\n",
        zkm37::rawconv::fast::KernelsInUse(), ours->second, theirs->second,
        ours->second / theirs->second);
  }
  std::printf(
      "memory: per call %zu bytes (header, sample and picture buffers); held for the "
      "process: fast path %zu bytes, reference %zu bytes (only once it has run)\n",
      zkm37::rawstill::kHeaderBufferSize + zkm37::rawstill::kSampleBufferSize +
          zkm37::rawstill::kPictureBufferSize,
      FastPlaneBytes(), ReferencePlaneBytes());
  benchmark::Shutdown();
  return 0;
}
