// decoder_bench: decodes the same picture with our DecodeFrame and with
// libjpeg-turbo, at 640x480, 320x240 and 176x144, and prints the ratio of
// the times (ours / libjpeg-turbo).
//
// Three pictures: the emulated camera's moving test pattern and a photograph
// (what the camera really sends), and a synthetic scene. Each is encoded by
// libjpeg-turbo as an ordinary baseline JPEG (4:2:0, quality type 3's tables,
// the standard Huffman codes). libjpeg-turbo decompresses that JPEG to planar
// YUV (raw data out: no upsampling, no colour conversion); ours decodes the
// same scan stripped to the camera's frame. The photograph comes from Debian's
// lomiri-wallpapers-16.04 (installed by scripts/setup-deps); ZKM37_BENCH_PHOTO
// names another one. Each benchmark runs several repetitions
// (5 unless --benchmark_repetitions is given); the ratios use the CPU time of
// the fastest repetition of each, the steadiest figure on a busy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "decoder/decoder.h"
#include "decoder/frame_decoder.h"
#include "decoder/testing/jpeg_helpers.h"
#include "emulator/video/picture_files.h"
#include "emulator/video/picture_source.h"

namespace {

using namespace zkm37::decoder;

constexpr const char* kDefaultPhoto = "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg";

enum class Content { kTestPattern, kPhoto, kScene };
constexpr const char* kContentNames[] = {"pattern", "photo", "scene"};

struct Sample {
  unsigned width, height;
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> frame;
};

// The emulated camera's picture in I420, as the camera codes it.
testing::Picture CameraPicture(Content content, unsigned width, unsigned height) {
  zkm37::emulator::RgbImage rgb;
  rgb.Resize(width, height);
  if (content == Content::kTestPattern) {
    zkm37::emulator::TestPattern().Render(1000, rgb);
  } else {
    const char* path = std::getenv("ZKM37_BENCH_PHOTO");
    zkm37::emulator::RgbImage photo;
    std::string error;
    if (!zkm37::emulator::LoadPictureFile(path && *path ? path : kDefaultPhoto, photo, &error)) {
      std::fprintf(stderr, "decoder_bench: %s (scripts/setup-deps installs the photograph)\n",
                   error.c_str());
      return {};
    }
    zkm37::emulator::ScaleToCover(photo, rgb);
  }
  zkm37::emulator::Picture420 yuv;
  zkm37::emulator::RgbTo420(rgb, yuv);
  testing::Picture p;
  p.width = width;
  p.height = height;
  p.bytes = yuv.y;
  p.bytes.insert(p.bytes.end(), yuv.cb.begin(), yuv.cb.end());
  p.bytes.insert(p.bytes.end(), yuv.cr.begin(), yuv.cr.end());
  return p;
}

const Sample& SampleFor(Content content, unsigned width, unsigned height) {
  static std::map<unsigned, Sample> samples;
  Sample& s = samples[static_cast<unsigned>(content) * 100000000 + width * 10000 + height];
  if (s.jpeg.empty()) {
    const testing::Picture p = content == Content::kScene
                                   ? testing::MakePicture(width, height, testing::Pattern::kScene)
                                   : CameraPicture(content, width, height);
    s.width = width;
    s.height = height;
    if (p.bytes.empty()) return s;
    s.jpeg = testing::EncodeJpeg(p, 3);
    s.frame = testing::CameraFrameFromJpeg(s.jpeg, 3);
  }
  return s;
}

void Ours(benchmark::State& state, Content content, unsigned width, unsigned height,
          uint8_t gamma) {
  const Sample& s = SampleFor(content, width, height);
  if (s.frame.empty()) return state.SkipWithError("no picture");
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

void OursReference(benchmark::State& state, Content content, unsigned width, unsigned height) {
  const Sample& s = SampleFor(content, width, height);
  if (s.frame.empty()) return state.SkipWithError("no picture");
  auto decoder = FrameDecoder::Create(kReferencePaths);
  std::vector<uint8_t> out(size_t{width} * height * 3 / 2);
  for (auto _ : state) {
    uint32_t bytes = 0;
    decoder->Decode({}, s.frame, out, width, height, width, height, zkm37::kFourccI420, bytes,
                    GammaCurveFor(0));
    benchmark::DoNotOptimize(out.data());
  }
}

void Libjpeg(benchmark::State& state, Content content, unsigned width, unsigned height,
             bool fastDct) {
  const Sample& s = SampleFor(content, width, height);
  if (s.jpeg.empty()) return state.SkipWithError("no picture");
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
  for (const Content content : {Content::kTestPattern, Content::kPhoto, Content::kScene}) {
    for (const Size& s : kSizes) {
      const std::string n = std::string(kContentNames[static_cast<int>(content)]) + "/" + s.name;
      auto add = [&](const std::string& name, auto function, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), function, content, s.width, s.height, args...)
            ->Unit(benchmark::kMicrosecond);
      };
      add("ours/" + n, Ours, uint8_t{0});
      add("libjpeg-turbo/" + n, Libjpeg, false);
      add("libjpeg-turbo-fastdct/" + n, Libjpeg, true);
      add("ours-gamma1/" + n, Ours, uint8_t{1});
      add("ours-reference/" + n, OursReference);
    }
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
  std::printf("%-17s %12s %12s %12s %14s %14s\n", "picture", "ours us", "libjpeg us", "ratio",
              "vs fast DCT", "ours+gamma1");
  for (const char* content : kContentNames) {
    for (const Size& s : kSizes) {
      const std::string n = std::string(content) + "/" + s.name;
      const double ours = reporter.Best("ours/" + n);
      const double theirs = reporter.Best("libjpeg-turbo/" + n);
      const double theirsFast = reporter.Best("libjpeg-turbo-fastdct/" + n);
      const double gamma = reporter.Best("ours-gamma1/" + n);
      if (ours == 0 || theirs == 0) continue;
      // A column whose benchmark was filtered out shows a dash, not a ratio.
      const auto ratio = [](double a, double b) {
        char text[16] = "-";
        if (a != 0 && b != 0) std::snprintf(text, sizeof text, "%.3f", a / b);
        return std::string(text);
      };
      std::printf("%-17s %12.1f %12.1f %12.3f %14s %14s\n", n.c_str(), ours, theirs, ours / theirs,
                  ratio(ours, theirsFast).c_str(), ratio(gamma, theirs).c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
