// daemon_bench: what hosting a 640x480 camera at 30 frames a second costs.
//
//   driver/stream640     3 s of the emulated camera's packets at 640x480,
//                        recorded once, then fed through the packet source and
//                        the driver (packet path, frame assembly, decoding with
//                        the real decoder): CPU per delivered frame, and the
//                        share of one core the driver needs for the stream
//                        ("core_percent": CPU time per second of packets).
//   daemon/capture640    zkm37d with an emulated camera as a separate process,
//                        and a client here reading 640x480 pictures at 30 fps
//                        for 4 s: the daemon's whole CPU time (user + system,
//                        from /proc) as a share of one core, and the frames read.
//   daemon/latency640    the same daemon and camera, a client reading 640x480
//                        pictures through the client library: for each picture,
//                        from the moment the packet that completed its frame
//                        came from the USB source to the moment the client
//                        holds the picture (the daemon's microsecond times
//                        from its picture timing request against the client's
//                        own clock): median and p90 in microseconds, and its
//                        three parts: decode (packet -> the picture ready in
//                        the buffer that is sent: assembly and decoding), wake
//                        (ready -> its answer going out: the hand-over to a
//                        read that waits, which the picture's own thread
//                        answers, or the reading thread's wake-up when the
//                        picture had to be queued) and send (the answer
//                        through the socket until the client holds it).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/thread_cpu_time.h"
#include "capture/camera_commands.h"
#include "capture/frame_assembly.h"
#include "capture/settings_store.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/temp_registry.h"
#include "capture/testing/usb_class_driver.h"
#include "client/camera_client.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"
#include "platform/ks/ks_payloads.h"
#include "platform/ks/ks_server.h"

namespace {

using namespace zkm37;
using namespace zkm37::capture;

constexpr size_t kFormat640 = 5;
constexpr uint8_t kAlt1023 = 7;
constexpr int kStreamMs = 3000;

using bench::ThreadCpuSeconds;

void BM_DriverStream640(benchmark::State& state) {
  kernel::VirtualClock clock;
  testing::TempRegistry registry;
  SharedVideoDecoder decoder;
  DriverContext driver(clock, registry.get(), decoder);
  emulator::VideoCamera camera(clock);
  testing::UsbClassDriver classDriver(camera, emulator::kPacketSizes);
  DeviceContext ctx(driver, classDriver);
  ClearFrameState(ctx);
  if (!decoder.OpenDecoder() || !AllocateSubstituteFrame(ctx)) {
    state.SkipWithError("out of memory");
    return;
  }
  // Record the camera's stream once.
  LoadSettings(ctx);
  InterfaceDescription iface;
  iface.alternateSetting = kAlt1023;
  if (classDriver.SelectAlternateInterface(iface) != STATUS_SUCCESS) {
    state.SkipWithError("no alternate setting 1023");
    return;
  }
  PrepareFrameBuilder(ctx, kStreamFormats[kFormat640], iface.pipes[0].maxPacketSize, 333333);
  ResetLinkState(ctx);
  if (StartCamera(ctx) != STATUS_SUCCESS) {
    state.SkipWithError("the camera did not start");
    return;
  }
  std::vector<usb::IsoPacket> stream(kStreamMs);
  for (usb::IsoPacket& p : stream) camera.NextIsoPacket(p);

  testing::PacketSource source(ctx);
  uint64_t pictures = 0;
  source.onPicture = [&](std::span<const uint8_t>) { ++pictures; };
  const double cpu0 = ThreadCpuSeconds();
  for (auto _ : state) {
    for (const usb::IsoPacket& p : stream) source.Feed(p.status, p.bytes);
  }
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double frames = static_cast<double>(pictures);
  const double streamSeconds = static_cast<double>(state.iterations()) * kStreamMs / 1000.0;
  state.counters["frames_per_s"] = frames / streamSeconds;
  state.counters["cpu_us_per_frame"] = frames > 0 ? 1e6 * cpu / frames : 0;
  // CPU seconds per second of stream, in percent of one core.
  state.counters["core_percent"] = 100.0 * cpu / streamSeconds;
  decoder.CloseDecoder();
}
BENCHMARK(BM_DriverStream640)->Name("driver/stream640")->Unit(benchmark::kMillisecond);

// user + system CPU time of a process, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// zkm37d with one emulated camera in a folder of its own, for as long as it lives.
class EmulatedDaemon {
 public:
  EmulatedDaemon()
      : dir_(std::filesystem::temp_directory_path() /
             ("zkm37-daemon-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("ZKM37_RUNTIME_DIR", runtimeDir().c_str(), 1);
      setenv("ZKM37_REGISTRY", (dir_ / "registry.db").c_str(), 1);
      execl(ZKM37D, ZKM37D, "--emulate", "--no-usb", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socket()); ++i) {
      kernel::SystemClock().SleepMs(20);
    }
  }
  ~EmulatedDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  EmulatedDaemon(const EmulatedDaemon&) = delete;
  EmulatedDaemon& operator=(const EmulatedDaemon&) = delete;

  pid_t pid() const { return pid_; }
  std::string runtimeDir() const { return (dir_ / "run").string(); }
  std::string socket() const { return (dir_ / "run" / "zkm37-1.sock").string(); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

void BM_DaemonCapture640(benchmark::State& state) {
  EmulatedDaemon daemon;
  const pid_t pid = daemon.pid();
  kernel::Clock& clock = kernel::SystemClock();
  auto client = ks::Client::Connect(daemon.socket(), nullptr);
  if (!client) {
    state.SkipWithError("the daemon did not start");
  }
  double daemonCpu = 0, wall = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    if (!client) break;
    std::vector<uint8_t> payload, answer;
    ks::EncodeOpenStream({kFormat640, 333333}, payload);
    client->Call(ks::Code::kOpenStream, payload, answer);
    payload.clear();
    ks::EncodeU32(3, payload);
    client->Call(ks::Code::kSetState, payload, answer, 10000);
    payload.clear();
    ks::EncodeU32(3000, payload);
    // Skip the warm-up, then measure.
    client->Call(ks::Code::kReadFrame, payload, answer, 5000);
    const double cpu0 = ProcessCpuSeconds(pid);
    const uint64_t t0 = clock.NowMs();
    while (clock.NowMs() - t0 < 4000) {
      if (!NT_SUCCESS(client->Call(ks::Code::kReadFrame, payload, answer, 5000).status)) break;
      ++frames;
    }
    wall += static_cast<double>(clock.NowMs() - t0) / 1000.0;
    daemonCpu += ProcessCpuSeconds(pid) - cpu0;
    client->Call(ks::Code::kCloseStream, {}, answer, 10000);
  }
  client.reset();
  state.counters["daemon_core_percent"] = wall > 0 ? 100.0 * daemonCpu / wall : 0;
  state.counters["fps"] = wall > 0 ? static_cast<double>(frames) / wall : 0;
  state.counters["daemon_cpu_ms_per_frame"] =
      frames > 0 ? 1000.0 * daemonCpu / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_DaemonCapture640)
    ->Name("daemon/capture640")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The q-quantile of `values` (0 <= q <= 1), nearest rank.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  const auto k = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

constexpr int kLatencyPictures = 300;  // 10 s at 30 frames a second

void BM_DaemonLatency640(benchmark::State& state) {
  EmulatedDaemon daemon;
  std::string error;
  auto camera = ks::CameraConnection::Open("", error, daemon.runtimeDir());
  if (!camera) {
    state.SkipWithError(("the daemon did not start: " + error).c_str());
    return;
  }
  std::vector<double> total, decode, wake, send;
  for (auto _ : state) {
    auto stream = ks::CameraStream::Start(*camera, {640, 480, 30, 0}, error);
    if (!stream) {
      state.SkipWithError(error.c_str());
      break;
    }
    ks::FrameHeader header;
    std::span<const uint8_t> picture;
    // The first pictures come while the stream settles.
    for (int i = 0; i < 10; ++i) stream->Read(header, picture, 3000, error);
    for (int i = 0; i < kLatencyPictures; ++i) {
      if (!stream->Read(header, picture, 3000, error)) break;
      const uint64_t heldUs = kernel::MonotonicUs();
      benchmark::DoNotOptimize(picture.data());
      ks::PictureTiming timing;
      if (!stream->LastTiming(timing, error)) break;
      if (timing.sequence != header.sequence) {
        error = "the timing is of another picture";
        break;
      }
      total.push_back(static_cast<double>(heldUs - timing.packetUs));
      decode.push_back(static_cast<double>(timing.queuedUs - timing.packetUs));
      wake.push_back(static_cast<double>(timing.answeredUs - timing.queuedUs));
      send.push_back(static_cast<double>(heldUs - timing.answeredUs));
    }
    if (total.size() < kLatencyPictures / 2) {
      state.SkipWithError(("too few pictures: " + error).c_str());
      break;
    }
  }
  state.counters["pictures"] = static_cast<double>(total.size());
  state.counters["median_us"] = Quantile(total, 0.5);
  state.counters["p90_us"] = Quantile(total, 0.9);
  state.counters["decode_median_us"] = Quantile(decode, 0.5);
  state.counters["decode_p90_us"] = Quantile(decode, 0.9);
  state.counters["wake_median_us"] = Quantile(wake, 0.5);
  state.counters["wake_p90_us"] = Quantile(wake, 0.9);
  state.counters["send_median_us"] = Quantile(send, 0.5);
  state.counters["send_p90_us"] = Quantile(send, 0.9);
}
BENCHMARK(BM_DaemonLatency640)
    ->Name("daemon/latency640")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
