// Times the still library's output files against what they are built on:
//  - EncodeJpegFile and DecodeJpegFile on a 1280 x 960 picture against
//    libjpeg-turbo's TurboJPEG API doing the same work on the same picture
//    (same pixel layout, subsampling, quality and flags; the file read
//    plainly, and written plainly or as durably as the library writes it: a
//    flushed temporary file renamed): the wrapper must add nothing that
//    shows (ratio <= 1.1);
//  - RecompressClip on a 10 s 352 x 288 clip of the emulated camera against
//    the ffmpeg command with the same settings (ratio <= 1.2).
// Every figure is wall time. On a shared machine, steady figures come from
//   stilloutput_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// (the ratios then compare the medians).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "emulator/still/camera_content.h"
#include "emulator/still/clip_file.h"
#include "stillcam/bitmap_block.h"
#include "stillcam/clip_recompress.h"
#include "stillcam/jpeg_files.h"

namespace {

using namespace zkm37;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int kPitch = (3 * kWidth + 3) & ~3;

struct Inputs {
  std::string folder;
  std::string jpegPath;
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> rows;  // bottom-up blue, green, red
  std::string clipPath;
};
Inputs inputs;

void WriteAll(const std::string& path, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Prepare() {
  char pattern[] = "/tmp/zkm37-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  inputs.folder = pattern;
  inputs.jpeg = emulator::MakePictureJpeg(kWidth, kHeight, 7);
  inputs.jpegPath = inputs.folder + "/picture.jpg";
  WriteAll(inputs.jpegPath, inputs.jpeg.data(), inputs.jpeg.size());
  size_t bytes = 0;
  stillcam::UniqueBitmapBlock block(stillcam::DecodeJpegMemory(inputs.jpeg, &bytes));
  if (!block) return false;
  inputs.rows.assign(block.get() + 40, block.get() + bytes);
  emulator::ClipSettings clip;
  clip.frames = 150;  // 10 s
  const auto avi = emulator::MakeClip(clip);
  inputs.clipPath = inputs.folder + "/CLIP0001.AVI";
  WriteAll(inputs.clipPath, avi.data(), avi.size());
  return !avi.empty();
}

// TurboJPEG's encode of the picture with the library's settings; the caller
// frees the result with tjFree.
unsigned char* TurboJpegEncode(tjhandle tj, unsigned long* size, benchmark::State& state) {
  unsigned char* jpeg = nullptr;
  if (tjCompress2(tj, inputs.rows.data(), kWidth, kPitch, kHeight, TJPF_BGR, &jpeg, size,
                  TJSAMP_420, 75, TJFLAG_BOTTOMUP) != 0) {
    state.SkipWithError("tjCompress2 failed");
  }
  return jpeg;
}

void BM_EncodeJpegFile(benchmark::State& state) {
  const std::string out = inputs.folder + "/ours.jpg";
  for (auto _ : state) {
    if (!stillcam::EncodeJpegFile(out.c_str(), kWidth, kHeight, inputs.rows.data())) {
      state.SkipWithError("EncodeJpegFile failed");
    }
  }
}
BENCHMARK(BM_EncodeJpegFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurboJpegEncode(benchmark::State& state) {
  const std::string out = inputs.folder + "/turbojpeg.jpg";
  tjhandle tj = tjInitCompress();
  for (auto _ : state) {
    unsigned long size = 0;
    unsigned char* jpeg = TurboJpegEncode(tj, &size, state);
    WriteAll(out, jpeg, size);
    tjFree(jpeg);
  }
  tjDestroy(tj);
}
BENCHMARK(BM_TurboJpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, with the file put in place as durably as the library does it:
// a temporary file written, flushed to the disk (fsync) and renamed.
void BM_TurboJpegEncodeDurable(benchmark::State& state) {
  const std::string out = inputs.folder + "/turbojpeg-durable.jpg";
  const std::string temporary = inputs.folder + "/.turbojpeg-durable.jpg.tmp";
  tjhandle tj = tjInitCompress();
  for (auto _ : state) {
    unsigned long size = 0;
    unsigned char* jpeg = TurboJpegEncode(tj, &size, state);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, jpeg, size) != static_cast<ssize_t>(size) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    std::rename(temporary.c_str(), out.c_str());
    tjFree(jpeg);
  }
  tjDestroy(tj);
}
BENCHMARK(BM_TurboJpegEncodeDurable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeJpegFile(benchmark::State& state) {
  for (auto _ : state) {
    stillcam::UniqueBitmapBlock block(stillcam::DecodeJpegFile(inputs.jpegPath.c_str()));
    if (!block) state.SkipWithError("DecodeJpegFile failed");
    benchmark::DoNotOptimize(block.get());
  }
}
BENCHMARK(BM_DecodeJpegFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurboJpegDecode(benchmark::State& state) {
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    const std::vector<uint8_t> jpeg = ReadAll(inputs.jpegPath);
    auto* rows = static_cast<uint8_t*>(std::malloc(size_t{kPitch} * kHeight));
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), rows, kWidth, kPitch, kHeight, TJPF_BGR,
                      TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING) != 0) {
      state.SkipWithError("tjDecompress2 failed");
    }
    benchmark::DoNotOptimize(rows);
    std::free(rows);
  }
  tjDestroy(tj);
}
BENCHMARK(BM_TurboJpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecompressClip(benchmark::State& state) {
  const std::string out = inputs.folder + "/ours.avi";
  for (auto _ : state) {
    if (FAILED(stillcam::RecompressClip(inputs.clipPath.c_str(), out.c_str(), nullptr, nullptr))) {
      state.SkipWithError("RecompressClip failed");
    }
  }
}
BENCHMARK(BM_RecompressClip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegCommand(benchmark::State& state) {
  const std::string command =
      "ffmpeg -v error -y -i " + inputs.clipPath +
      " -c:v mpeg4 -b:v 250k -minrate 250k -maxrate 250k -bufsize 250k -g 4 -bf 0"
      " -sc_threshold 1000000000 -c:a copy " +
      inputs.folder + "/ffmpeg.avi";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PrintRatio(const zkm37::bench::RecordingReporter& reporter, const char* what, const char* ours,
                const char* theirs, double target) {
  const auto a = reporter.times.find(ours);
  const auto b = reporter.times.find(theirs);
  if (a == reporter.times.end() || b == reporter.times.end()) return;
  std::printf("%s: %.3f ms against %.3f ms, ratio %.2f (target at most %.1f)\n", what, a->second,
              b->second, a->second / b->second, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!Prepare()) {
    std::fprintf(stderr, "stilloutput_bench: cannot make the inputs\n");
    return 1;
  }
  zkm37::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  PrintRatio(reporter, "JPEG encode 1280x960 (EncodeJpegFile / TurboJPEG, plain write)",
             "BM_EncodeJpegFile", "BM_TurboJpegEncode", 1.1);
  PrintRatio(reporter, "JPEG encode 1280x960 (EncodeJpegFile / TurboJPEG, durable write)",
             "BM_EncodeJpegFile", "BM_TurboJpegEncodeDurable", 1.1);
  PrintRatio(reporter, "JPEG decode 1280x960 (DecodeJpegFile / TurboJPEG)", "BM_DecodeJpegFile",
             "BM_TurboJpegDecode", 1.1);
  PrintRatio(reporter, "recompression 10 s 352x288 (RecompressClip / ffmpeg command)",
             "BM_RecompressClip", "BM_FfmpegCommand", 1.2);
  std::error_code ignored;
  std::filesystem::remove_all(inputs.folder, ignored);
  benchmark::Shutdown();
  return 0;
}
