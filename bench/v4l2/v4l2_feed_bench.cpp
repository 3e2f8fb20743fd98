// v4l2_feed_bench: what zkm37 v4l2 costs at 640x480, 30 frames a second.
//
//   v4l2/feed640   zkm37d with an emulated camera as a separate process, and
//                  the feed of zkm37 v4l2 here for 5 s, into a sink that
//                  copies each picture once into shared kernel pages mapped
//                  here (a memfd), as zkm37 v4l2 copies it into the loopback
//                  module's mapped buffer (the queueing ioctls are not here):
//                  "cpu_us_per_frame" is this thread's CPU time (user +
//                  system: reading the picture from the daemon's socket and
//                  the copy) per picture; "copy_us_mean" and "copy_us_max"
//                  the time from a picture in hand to the device holding it,
//                  which is what the feed adds to a picture's way.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "bench/thread_cpu_time.h"
#include "tools/camera_feed.h"
#include "tools/testing/daemon_process.h"

namespace {

using namespace zkm37;

using bench::ThreadCpuSeconds;

// Shared kernel pages mapped here, two buffers used in turn, as the loopback
// module's are.
class CopyingSink : public tools::PictureSink {
 public:
  CopyingSink() : fd_(memfd_create("zkm37-v4l2-bench", MFD_CLOEXEC)) {}
  ~CopyingSink() override {
    if (map_ != MAP_FAILED) munmap(map_, 2 * size_);
    if (fd_ >= 0) close(fd_);
  }
  bool Prepare(const ks::IntersectionAnswer& format, std::string& error) override {
    size_ = format.imageSize;
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(2 * size_)) != 0 ||
        (map_ = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0)) ==
            MAP_FAILED) {
      error = "no shared buffer";
      return false;
    }
    return true;
  }
  bool Put(const ks::FrameHeader&, std::span<const uint8_t> picture, std::string& error) override {
    if (picture.size() != size_) {
      error = "a picture of the wrong size";
      return false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(static_cast<uint8_t*>(map_) + (pictures % 2) * size_, picture.data(),
                picture.size());
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (pictures++ == 0) {
      cpuAtFirst = ThreadCpuSeconds();  // from the first picture on: the stream runs
      return true;
    }
    copyUs += us;
    copyUsMax = std::max(copyUsMax, us);
    return true;
  }
  uint64_t pictures = 0;
  double cpuAtFirst = 0;
  double copyUs = 0;
  double copyUsMax = 0;

 private:
  int fd_ = -1;
  size_t size_ = 0;
  void* map_ = MAP_FAILED;
};

void BM_Feed640(benchmark::State& state) {
  clitest::DaemonProcess daemon(ZKM37D, "v4l2-bench");
  if (!daemon.Start({"--emulate", "--no-usb"})) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  tools::FeedRequest request;
  request.runtimeDir = daemon.runtimeDir().string();
  request.width = 640;
  request.height = 480;
  CopyingSink sink;
  double cpu = 0;
  uint64_t measured = 0;
  for (auto _ : state) {
    kernel::Clock& clock = kernel::SystemClock();
    const uint64_t start = clock.NowMs();
    tools::FeedHooks hooks;
    hooks.keepGoing = [&] { return clock.NowMs() - start < 5000; };
    sink.pictures = 0;
    const tools::FeedResult result = RunFeed(request, sink, hooks, clock);
    if (result.failed || sink.pictures < 2) {
      state.SkipWithError(result.failed ? result.error.c_str() : "no pictures");
      return;
    }
    cpu += ThreadCpuSeconds() - sink.cpuAtFirst;
    measured += sink.pictures - 1;
  }
  const double frames = static_cast<double>(measured);
  state.counters["frames"] = frames;
  state.counters["cpu_us_per_frame"] = 1e6 * cpu / frames;
  state.counters["copy_us_mean"] = sink.copyUs / frames;
  state.counters["copy_us_max"] = sink.copyUsMax;
}
BENCHMARK(BM_Feed640)
    ->Name("v4l2/feed640")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
