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
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/camera_commands.h"
#include "capture/frame_assembly.h"
#include "capture/settings_store.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/temp_registry.h"
#include "capture/testing/usb_class_driver.h"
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

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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

void BM_DaemonCapture640(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("zkm37-daemon-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("ZKM37_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("ZKM37_REGISTRY", (dir / "registry.db").c_str(), 1);
    execl(ZKM37D, ZKM37D, "--emulate", "--no-usb", static_cast<char*>(nullptr));
    _exit(127);
  }
  kernel::Clock& clock = kernel::SystemClock();
  const std::string socket = (dir / "run" / "zkm37-1.sock").string();
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) clock.SleepMs(20);
  auto client = ks::Client::Connect(socket, nullptr);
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
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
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

}  // namespace

BENCHMARK_MAIN();
