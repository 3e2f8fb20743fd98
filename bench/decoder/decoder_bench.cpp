// decoder_bench: decodes the same picture with our DecodeFrame and with
// libjpeg-turbo, at 640x480, 320x240 and 176x144, and prints the ratio of
// the times (ours / libjpeg-turbo).
//
// The picture is a synthetic camera-like scene, encoded by libjpeg-turbo as
// an ordinary baseline JPEG (4:2:0, quality type 3's tables, the standard
// Huffman codes). libjpeg-turbo decompresses that JPEG to planar YUV (raw
// data out: no upsampling, no colour conversion); ours decodes the same scan
// stripped to the camera's frame. Each benchmark runs several repetitions
// (5 unless --benchmark_repetitions is given); the ratios use the CPU time of
// the fastest repetition of each, the steadiest figure on a busy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "decoder/decoder.h"
#include "decoder/frame_decoder.h"
#include "decoder/testing/jpeg_helpers.h"

namespace {

using namespace zkm37::decoder;

struct Sample {
  unsigned width, height;
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> frame;
};

const Sample& SampleFor(unsigned width, unsigned height) {
  static std::map<unsigned, Sample> samples;
  Sample& s = samples[width * 10000 + height];
  if (s.jpeg.empty()) {
    const testing::Picture p = testing::MakePicture(width, height, testing::Pattern::kScene);
    s.width = width;
    s.height = height;
    s.jpeg = testing::EncodeJpeg(p, 3);
    s.frame = testing::CameraFrameFromJpeg(s.jpeg, 3);
  }
  return s;
}

void Ours(benchmark::State& state, unsigned width, unsigned height, uint8_t gamma) {
  const Sample& s = SampleFor(width, height);
  if (!OpenDecoder()) state.SkipWithError("cannot open the decoder");
  SelectGamma(gamma);
  DecoderSettings settings;
  settings.gammaIndex = gamma;
  std::vector<uint8_t> out(size_t{width} * height * 3 / 2);
  for (auto _ : state) {
    uint32_t bytes = 0;
    if (!DecodeFrame(settings, s.frame, out, width, height, width, height, zkm37::kFourccI420,
                     bytes)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  CloseDecoder();
  state.counters["scan_bytes"] = static_cast<double>(s.frame.size() - 13);
}

void OursReference(benchmark::State& state, unsigned width, unsigned height) {
  const Sample& s = SampleFor(width, height);
  auto decoder = FrameDecoder::Create(kReferencePaths);
  std::vector<uint8_t> out(size_t{width} * height * 3 / 2);
  for (auto _ : state) {
    uint32_t bytes = 0;
    decoder->Decode({}, s.frame, out, width, height, width, height, zkm37::kFourccI420, bytes,
                    GammaCurveFor(0));
    benchmark::DoNotOptimize(out.data());
  }
}

void Libjpeg(benchmark::State& state, unsigned width, unsigned height, bool fastDct) {
  const Sample& s = SampleFor(width, height);
  testing::JpegDecoder decoder;
  testing::Picture out;
  for (auto _ : state) {
    if (!decoder.Decode(s.jpeg, out, fastDct)) {
      state.SkipWithError("libjpeg-turbo failed");
      break;
    }
    benchmark::DoNotOptimize(out.bytes.data());
  }
}

struct Size {
  unsigned width, height;
  const char* name;
};
constexpr Size kSizes[] = {{640, 480, "640x480"}, {320, 240, "320x240"}, {176, 144, "176x144"}};

// Keeps the fastest repetition (CPU time, microseconds) of every benchmark
// for the closing table; with aggregates only, the median.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      const double us = r.GetAdjustedCPUTime();  // every benchmark reports microseconds
      const std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration) {
        auto it = best_.find(name);
        if (it == best_.end() || us < it->second) best_[name] = us;
      } else if (r.aggregate_name == "median") {
        median_[name] = us;
      }
    }
  }
  double Best(const std::string& name) const {
    if (auto it = best_.find(name); it != best_.end()) return it->second;
    if (auto it = median_.find(name); it != median_.end()) return it->second;
    return 0;
  }

 private:
  std::map<std::string, double> best_;
  std::map<std::string, double> median_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Size& s : kSizes) {
    const std::string n = s.name;
    benchmark::RegisterBenchmark(("ours/" + n).c_str(), Ours, s.width, s.height, uint8_t{0})
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("libjpeg-turbo/" + n).c_str(), Libjpeg, s.width, s.height, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("libjpeg-turbo-fastdct/" + n).c_str(), Libjpeg, s.width, s.height,
                                 true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ours-gamma1/" + n).c_str(), Ours, s.width, s.height, uint8_t{1})
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ours-reference/" + n).c_str(), OursReference, s.width, s.height)
        ->Unit(benchmark::kMicrosecond);
  }

  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
  }
  static char repetitions[] = "--benchmark_repetitions=5";
  if (!repetitionsGiven) args.push_back(repetitions);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const DecodePaths paths = DetectPaths();
  std::printf("\nours: %s scan decoder, %s kernel (CPU time, fastest repetition of each)\n",
              paths.fastScan ? "fast" : "reference", KernelLevelName(paths.kernel));
  std::printf("%-9s %12s %12s %12s %14s %14s\n", "size", "ours us", "libjpeg us", "ratio",
              "vs fast DCT", "ours+gamma1");
  for (const Size& s : kSizes) {
    const std::string n = s.name;
    const double ours = reporter.Best("ours/" + n);
    const double theirs = reporter.Best("libjpeg-turbo/" + n);
    const double theirsFast = reporter.Best("libjpeg-turbo-fastdct/" + n);
    const double gamma = reporter.Best("ours-gamma1/" + n);
    if (ours == 0 || theirs == 0) continue;
    std::printf("%-9s %12.1f %12.1f %12.3f %14.3f %14.3f\n", s.name, ours, theirs, ours / theirs,
                theirsFast ? ours / theirsFast : 0, gamma ? gamma / theirs : 0);
  }
  benchmark::Shutdown();
  return 0;
}
