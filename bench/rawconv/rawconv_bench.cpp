// Times the raw converter's pipelines on a mosaic of a real photograph
// against what a user would otherwise reach for, in the CPU time of the
// whole process (our larger conversions use a second thread) with OpenCV on
// one thread: OpenCV's edge-aware Bayer demosaic of the same mosaic plus a
// cubic resize to the pipeline's output size ("bare"), and OpenCV doing the
// pipeline's steps one whole-picture pass each ("steps": levels, demosaic,
// luminance and colour differences, 2x2 colour averaging, sharpening, the
// resize, back to bytes). The 1280 and 1024N pipelines read a 1024x768
// 16-bit mosaic; the older pipelines (640S, 800, 640L, 1024U) a 640x480 one.
// Prints one table of the fast paths against their references and against
// both, and the converter's memory.
//
// The photograph comes from Debian's lomiri-wallpapers-16.04 (installed by
// scripts/setup-deps); ZKM37_BENCH_PHOTO names another one. On a shared
// machine, steady figures come from
//   rawconv_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// (the ratios then compare the medians).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

// One row of the comparison table: how our pipeline is run, and what OpenCV
// is given for the same picture.
struct Comparison {
  std::string name;
  std::function<void(uint8_t* picture)> ours;
  std::function<void(uint8_t* picture)> reference;
  const cv::Mat* bayer;  // 8- or 16-bit mosaic
  int cvBayer;           // OpenCV's edge-aware conversion for the mosaic's phase
  cv::Size output;
  float sharpen;  // weight of the luminance sharpening in the same-steps pipeline
};

std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> v;
  return v;
}

// OpenCV's bare conversion: the edge-aware demosaic and a cubic resize to the
// pipeline's output size (a copy when the sizes agree).
void OpenCvBare(const Comparison& c, cv::Mat& bgr, cv::Mat& out) {
  cv::cvtColor(*c.bayer, bgr, c.cvBayer);
  cv::resize(bgr, out, c.output, 0, 0, cv::INTER_CUBIC);
}

// The steps our pipelines take, each as one OpenCV pass over the whole
// picture: levels, demosaic, to luminance and colour differences, colour
// differences averaged over 2x2, luminance sharpened, the cubic resize, back
// to blue, green and red in 8 bits.
struct StepPlanes {
  cv::Mat levelled, bgr, wide, ycc, planes[3], sharp, merged, resized, out;
};

void OpenCvSameSteps(const Comparison& c, StepPlanes& p) {
  c.bayer->convertTo(p.levelled, c.bayer->depth(), 1.1, -8);
  cv::cvtColor(p.levelled, p.bgr, c.cvBayer);
  const float scale = c.bayer->depth() == CV_8U ? 1.0f : 0.25f;
  const cv::Matx33f toYcc =
      cv::Matx33f(0.114f, 0.587f, 0.299f, 0.5f, -0.331f, -0.169f, -0.081f, -0.419f, 0.5f) * scale;
  p.bgr.convertTo(p.wide, CV_32F);
  cv::transform(p.wide, p.ycc, toYcc);
  cv::split(p.ycc, p.planes);
  cv::blur(p.planes[1], p.planes[1], cv::Size(2, 2));
  cv::blur(p.planes[2], p.planes[2], cv::Size(2, 2));
  const float s = c.sharpen;
  const cv::Matx33f kernel(0, -s, 0, -s, 1 + 4 * s, -s, 0, -s, 0);
  cv::filter2D(p.planes[0], p.sharp, -1, kernel);
  p.planes[0] = p.sharp;
  cv::merge(p.planes, 3, p.merged);
  cv::resize(p.merged, p.resized, c.output, 0, 0, cv::INTER_CUBIC);
  const cv::Matx33f toBgr(1, 1.772f, 0, 1, -0.344f, -0.714f, 1, 0, 1.402f);
  cv::transform(p.resized, p.resized, toBgr);
  p.resized.convertTo(p.out, CV_8U);
}

template <typename Run>
void RunInto(benchmark::State& state, const Run& run) {
  std::vector<uint8_t> picture(zkm37::rawstill::kPictureBufferSize);
  for (auto _ : state) {
    run(picture.data());
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
}

void RegisterComparisons() {
  Input& in = TheInput();
  auto& v = Comparisons();
  auto longCase = [&in](const char* name, LongPipeline which, cv::Size output, float sharpen) {
    return Comparison{name,
                      [&in, which](uint8_t* picture) {
                        PictureSize size;
                        RunLongPipelineFast(which, in.header, in.samples.data(), picture, &size);
                      },
                      [&in, which](uint8_t* picture) {
                        // The reference works in its sample buffer.
                        std::vector<int16_t> work = in.samples;
                        PictureSize size;
                        RunLongPipelineReference(which, in.header, work.data(), picture, &size);
                      },
                      // Our phase-3 mosaic has green, red in its second row: OpenCV's "GR".
                      &in.bayer, cv::COLOR_BayerGR2BGR_EA, output, sharpen};
  };
  v.push_back(longCase("1280", LongPipeline::k1280, cv::Size(kOutputWidth, kOutputHeight), 0.5f));
  v.push_back(
      longCase("1024N", LongPipeline::k1024N, cv::Size(kSourceWidth, kSourceHeight), 0.25f));
  for (OlderCase& c : OlderCases()) {
    OlderCase* oc = &c;
    v.push_back({c.name,
                 [oc](uint8_t* picture) {
                   PictureSize size;
                   RunOlderPipelineFast(oc->input(), picture, &size);
                 },
                 [oc](uint8_t* picture) {
                   PictureSize size;
                   RunOlderPipelineReference(oc->input(), picture, &size);
                 },
                 &c.bayer, c.cvBayer, cv::Size(c.row.width, c.row.height), 0.25f});
  }

  // Every figure is the CPU time of the whole process (our 1024x768 and
  // larger conversions use a second thread), beside the real time.
  auto timed = [](benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  };
  for (const Comparison& c : v) {
    const Comparison* cp = &c;
    timed(benchmark::RegisterBenchmark(("BM_Ours" + c.name).c_str(), [cp](benchmark::State& state) {
      RunInto(state, cp->ours);
    }))->MinTime(1.0);
    timed(benchmark::RegisterBenchmark(
        ("BM_Reference" + c.name).c_str(),
        [cp](benchmark::State& state) { RunInto(state, cp->reference); }));
    timed(benchmark::RegisterBenchmark(("BM_OpenCvBare" + c.name).c_str(),
                                       [cp](benchmark::State& state) {
                                         cv::Mat bgr, out;
                                         for (auto _ : state) {
                                           OpenCvBare(*cp, bgr, out);
                                           benchmark::DoNotOptimize(out.data);
                                           benchmark::ClobberMemory();
                                         }
                                       }))
        ->MinTime(1.0);
    timed(benchmark::RegisterBenchmark(("BM_OpenCvSteps" + c.name).c_str(),
                                       [cp](benchmark::State& state) {
                                         StepPlanes planes;
                                         for (auto _ : state) {
                                           OpenCvSameSteps(*cp, planes);
                                           benchmark::DoNotOptimize(planes.out.data);
                                           benchmark::ClobberMemory();
                                         }
                                       }))
        ->MinTime(1.0);
  }
}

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
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // OpenCV on one thread: our conversions are measured by all the CPU they
  // take, so the ratios compare work, not how many cores happen to be free.
  cv::setNumThreads(1);
  if (!LoadInput()) return 1;
  RegisterComparisons();
  zkm37::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nCPU time of the process in ms (%s kernels, OpenCV on one thread); bare: OpenCV's "
      "demosaic + cubic resize, steps: OpenCV doing our pipeline's steps\n"
      "%-8s %8s %9s %8s %8s %7s %6s %6s\n",
      zkm37::rawconv::fast::KernelsInUse(), "pipeline", "ours", "reference", "bare", "steps",
      "ref/us", "/bare", "/steps");
  for (const Comparison& c : Comparisons()) {
    auto cpu = [&](const std::string& prefix) {
      const auto it = reporter.cpu.find(prefix + c.name);
      return it == reporter.cpu.end() ? 0.0 : it->second;
    };
    const double ours = cpu("BM_Ours"), reference = cpu("BM_Reference"),
                 bare = cpu("BM_OpenCvBare"), steps = cpu("BM_OpenCvSteps");
    if (ours == 0) continue;
    auto ratio = [](double a, double b) { return b == 0 ? 0.0 : a / b; };
    std::printf("%-8s %8.3f %9.3f %8.3f %8.3f %7.1f %6.2f %6.2f\n", c.name.c_str(), ours, reference,
                bare, steps, ratio(reference, ours), ratio(ours, bare), ratio(ours, steps));
  }
  std::printf(
      "targets: the reference at least 3 times the fast path; ours / bare at most 1.0 "
      "(640S 1.5)\n");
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
