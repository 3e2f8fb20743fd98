// Times the raw converter's pipelines on a mosaic of a real photograph
// against what a user would otherwise reach for: OpenCV's edge-aware Bayer
// demosaic of the same mosaic plus a cubic resize to the pipeline's output
// size. The 1280x960 pipeline reads a 1024x768 16-bit mosaic; the older
// pipelines (640S, 800, 640L, 1024U) a 640x480 one. Prints, for each, the
// fast path against its reference and against OpenCV, and the converter's
// memory.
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
#include "rawconv/older_pipelines.h"
#include "rawconv/pipeline_table.h"
#include "rawconv/raw_encoder.h"
#include "rawconv/raw_input.h"
#include "rawconv/vqraw2bmp.h"

namespace {

using namespace zkm37::rawconv;

// Builds sensor mosaics from one photograph, runs timed conversions over them and prints how their
// times compare. LoadInput fills two function-local statics, TheInput for the 1024x768 mosaic and
// OlderCases for the 640x480 ones, and the benchmark bodies read their data from there. It
// therefore has to succeed before main runs the benchmarks. The 1280, 1024N and whole-entry cases
// are registered statically, the older ones by a loop over the case table. The reporter keeps
// times under the benchmarks' names, so main's summary depends on those names matching the
// registered ones.
constexpr const char* kDefaultPhoto = "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg";

struct Input {
  std::vector<int16_t> samples;  // as in the sample buffer
  // Holds just the picture's samples, without the padding that samples carries, because
  // BM_EntryInMemory packs it into a complete raw image.
  std::vector<uint16_t> mosaic;
  std::array<uint8_t, 1024> header;
  cv::Mat bayer;  // the same mosaic for OpenCV
};

Input& TheInput() {
  static Input input;
  return input;
}

// One older pipeline's input, prepared as the entry prepares it.
struct OlderCase {
  // Suffix of the three benchmark names, as in BM_Ours640S. main rebuilds the same strings to find
  // the times, so it must be unique in the table.
  const char* name;
  int32_t mode;
  uint32_t selector;
  int cvBayer;  // OpenCV's edge-aware conversion for the row's phase
  PipelineRow row{};
  WorkBuffers work;
  cv::Mat bayer;
  // Assembles the pipeline's arguments from row and work, so it is meaningful only after
  // LoadOlderInputs has filled both.
  OlderInput input() const {
    return MakeOlderInput(row, mode, work.headerBytes(), work.samples.get());
  }
};

std::vector<OlderCase>& OlderCases() {
  // Phase 0 reads "B Gb" in its second row (OpenCV's GB), phase 1 "Gb B" (BG).
  static std::vector<OlderCase> cases = [] {
    // The first four fields are given here. The row, buffers and OpenCV mosaic stay empty until
    // LoadOlderInputs.
    std::vector<OlderCase> v;
    v.push_back({"640S", 4, 0, cv::COLOR_BayerGB2BGR_EA});
    v.push_back({"800", 0, 1, cv::COLOR_BayerBG2BGR_EA});
    v.push_back({"800Long", 1, 1, cv::COLOR_BayerGB2BGR_EA});
    v.push_back({"640L", 1, 0, cv::COLOR_BayerGB2BGR_EA});
    v.push_back({"1024U", 1, 2, cv::COLOR_BayerGB2BGR_EA});
    return v;
  }();
  return cases;
}

// Expects a continuous 640x480 RGB picture, since it is passed on as one span of 640 * 480 * 3 =
// 921600 bytes. Returns false at the first case whose buffers or image fail, leaving the later
// cases unprepared.
bool LoadOlderInputs(const cv::Mat& rgb640) {
  for (OlderCase& c : OlderCases()) {
    // The result is dereferenced directly, so each mode and selector pair in the table must name
    // an existing row.
    c.row = *ChoosePipeline(c.mode, c.selector);
    const std::vector<uint8_t> image =
        MakeRawImageFor(c.row, std::span<const uint8_t>(rgb640.data, rgb640.total() * 3), false);
    if (!c.work.Allocate()) return false;
    uint32_t stored = 0;
    // Loading comes first: it fills the work buffers that the two preparation steps change, and
    // sets the stored count that PrepareSamples needs.
    if (LoadFromMemory(c.row, image, c.work, &stored) != ConvertStatus::kOk) return false;
    PrepareHeader(c.row, c.work.header.get());
    PrepareSamples(c.row, stored, c.work);
    // OpenCV gets the same mosaic: 8-bit for the 8-bit pipelines, 16-bit
    // otherwise.
    const bool eightBit = c.row.pipeline == Pipeline::k640Short || c.row.pipeline == Pipeline::k800;
    // The Mat constructor only wraps the work buffer, so clone gives OpenCV its own copy. It is
    // taken after PrepareSamples, so both sides start from the prepared samples.
    c.bayer = eightBit ? cv::Mat(480, 640, CV_8UC1, c.work.sampleBytes()).clone()
                       : cv::Mat(480, 640, CV_16UC1, c.work.samples.get()).clone();
  }
  return true;
}

bool LoadInput() {
  const char* path = std::getenv("ZKM37_BENCH_PHOTO");
  // An empty variable counts as unset.
  if (!path || !*path) path = kDefaultPhoto;
  // imread reports a missing or undecodable file by an empty Mat. IMREAD_COLOR gives three 8-bit
  // channels even for a grey picture, which the conversions below rely on.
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
  // Cross-multiplying compares w/h with 4/3 in integers. A 1920x1080 photograph gives 5760 > 4320,
  // so 1440 columns are kept from x = 240; a 1000x1000 one keeps 750 rows from y = 125.
  cv::Rect crop = w * 3 > h * 4 ? cv::Rect((w - h * 4 / 3) / 2, 0, h * 4 / 3, h)
                                : cv::Rect(0, (h - w * 3 / 4) / 2, w, w * 3 / 4);
  cv::Mat small, rgb;
  cv::resize(photo(crop), small, cv::Size(kSourceWidth, kSourceHeight), 0, 0, cv::INTER_AREA);
  // OpenCV decodes to blue, green, red, while MosaicFromRgb takes red first. Without the swap the
  // red and blue sites would trade values.
  cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
  Input& in = TheInput();
  in.mosaic = MosaicFromRgb(std::span<const uint8_t>(rgb.data, rgb.total() * 3), kSourceWidth,
                            kSourceHeight, kLongPipelinePhase);
  in.samples.assign(in.mosaic.begin(), in.mosaic.end());
  // The buffer size is in bytes and the samples are 16-bit, hence the division by 2. The added
  // elements are zero.
  in.samples.resize(zkm37::rawstill::kSampleBufferSize / 2);
  in.header = MakeLongHeader(LongHeaderFields{}, zkm37::rawstill::kSize1024x768x16);
  in.bayer = cv::Mat(kSourceHeight, kSourceWidth, CV_16UC1, in.mosaic.data()).clone();
  cv::Mat small640, rgb640;
  // Scaled from the photograph again, not from the 1024x768 picture, so the smaller mosaics come
  // from a single resampling.
  cv::resize(photo(crop), small640, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  cv::cvtColor(small640, rgb640, cv::COLOR_BGR2RGB);
  return LoadOlderInputs(rgb640);
}

void RegisterOlderBenchmarks() {
  for (OlderCase& c : OlderCases()) {
    // The lambdas keep this pointer until the benchmarks run. It stays valid because the static
    // vector never grows after its initialiser.
    OlderCase* oc = &c;
    // MeasureProcessCPUTime counts the CPU time of all the process's threads, so a side that
    // spreads its work over threads cannot hide that cost from the CPU ratio. UseRealTime makes
    // wall time decide the number of iterations.
    benchmark::RegisterBenchmark(
        (std::string("BM_Ours") + c.name).c_str(),
        [oc](benchmark::State& state) {
          // Allocated and zeroed outside the loop, so that neither is timed.
          std::vector<uint8_t> picture(zkm37::rawstill::kPictureBufferSize);
          PictureSize size;
          for (auto _ : state) {
            RunOlderPipelineFast(oc->input(), picture.data(), &size);
            // Together with ClobberMemory this makes the compiler treat the picture as read, so
            // its writes cannot be dropped as unused.
            benchmark::DoNotOptimize(picture.data());
            benchmark::ClobberMemory();
          }
        })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(
        (std::string("BM_Reference") + c.name).c_str(),
        [oc](benchmark::State& state) {
          std::vector<uint8_t> picture(zkm37::rawstill::kPictureBufferSize);
          PictureSize size;
          for (auto _ : state) {
            RunOlderPipelineReference(oc->input(), picture.data(), &size);
            benchmark::DoNotOptimize(picture.data());
            benchmark::ClobberMemory();
          }
        })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_OpenCv") + c.name).c_str(),
                                 [oc](benchmark::State& state) {
                                   // Declared outside the loop because OpenCV reuses a destination
                                   // of unchanged size and type; only the first iteration has to
                                   // allocate.
                                   cv::Mat bgr, out;
                                   const cv::Size size(oc->row.width, oc->row.height);
                                   for (auto _ : state) {
                                     cv::cvtColor(oc->bayer, bgr, oc->cvBayer);
                                     // resize keeps the depth of its input, so the cases with a
                                     // 16-bit mosaic end in a 16-bit picture here.
                                     cv::resize(bgr, out, size, 0, 0, cv::INTER_CUBIC);
                                     benchmark::DoNotOptimize(out.data);
                                     benchmark::ClobberMemory();
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->MinTime(1.0);
  }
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

// Appears in the console table only; main's summary does not look it up.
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
    // Restores the samples before each run with the clock stopped, so whatever the reference does
    // to its work buffer reaches neither the next iteration nor the other benchmarks sharing
    // TheInput.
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
  // Each iteration writes to this same path, under TMPDIR if that is set and /tmp otherwise. The
  // file is removed once, after the loop.
  const std::string out = std::getenv("TMPDIR")
                              ? std::string(std::getenv("TMPDIR")) + "/zkm37-bench.bmp"
                              : std::string("/tmp/zkm37-bench.bmp");
  for (auto _ : state) {
    const int r =
        VQRaw2BMP(6, 3, nullptr, image.data(), static_cast<int32_t>(image.size()), out.c_str());
    // The entry returns 1 on success. A run marked with an error is skipped by the reporter, so it
    // leaves no time behind.
    if (r != 1) state.SkipWithError("conversion failed");
  }
  std::remove(out.c_str());
}
BENCHMARK(BM_EntryInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the library's own flags, so whatever remains is a mistyped
  // option.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!LoadInput()) return 1;
  RegisterOlderBenchmarks();
  zkm37::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter's keys are bare function names, without suffixes for settings such as the minimum
  // time, so these plain names match.
  const auto ours = reporter.times.find("BM_Ours1280");
  const auto theirs = reporter.times.find("BM_OpenCvDemosaicAndCubic");
  // A benchmark filter or a failed run can leave either time out, and then no ratio is printed.
  if (ours != reporter.times.end() && theirs != reporter.times.end()) {
    std::printf(
        "\n1280 pipeline (%s kernels): %.3f ms, OpenCV demosaic + cubic: %.3f ms, "
        "ratio %.2f (target at most 1.5, aim 1.0)\n",
        zkm37::rawconv::fast::KernelsInUse(), ours->second, theirs->second,
        ours->second / theirs->second);
  }
  for (const OlderCase& c : OlderCases()) {
    const auto fast = reporter.times.find(std::string("BM_Ours") + c.name);
    const auto reference = reporter.times.find(std::string("BM_Reference") + c.name);
    const auto opencv = reporter.times.find(std::string("BM_OpenCv") + c.name);
    if (fast == reporter.times.end()) continue;
    const std::string name = std::string("BM_Ours") + c.name;
    // Indexing cpu is sound here because the reporter stores times and cpu together under the same
    // name.
    std::printf("%-8s fast %.3f ms (CPU %.3f ms)", c.name, fast->second, reporter.cpu[name]);
    if (reference != reporter.times.end()) {
      // This ratio is a speed-up, reference over fast: 12 ms against 3 ms prints 4.0x, and higher
      // is better. The OpenCV ratios below go the other way, fast over OpenCV, so 3 ms against 4
      // ms prints 0.75 and lower is better.
      std::printf(", reference %.3f ms (%.1fx, target at least 3)", reference->second,
                  reference->second / fast->second);
    }
    if (opencv != reporter.times.end()) {
      std::printf(", OpenCV %.3f ms (CPU %.3f ms; ratio %.2f, of CPU %.2f; target at most 1.0)",
                  opencv->second, reporter.cpu[opencv->first], fast->second / opencv->second,
                  reporter.cpu[name] / reporter.cpu[opencv->first]);
    }
    std::printf("\n");
  }
  std::printf(
      "memory: per call %zu bytes (header, sample and picture buffers); held for the "
      "process: 1280/1024N fast path %zu bytes, reference %zu bytes; older pipelines' fast "
      "path %zu bytes, reference %zu bytes (each only once it has run)\n",
      zkm37::rawstill::kHeaderBufferSize + zkm37::rawstill::kSampleBufferSize +
          zkm37::rawstill::kPictureBufferSize,
      FastPlaneBytes(), ReferencePlaneBytes(), OlderFastPlaneBytes(), OlderReferencePlaneBytes());
  benchmark::Shutdown();
  return 0;
}
