// gst_bench: what the GStreamer elements cost.
//
//   trigger/buffer      a 640x480 I420 picture pushed through zkm37trigger (and,
//   identity/buffer     for the harness's own share, through identity) again and
//                       again: time per buffer. A copy of the picture would cost
//                       tens of microseconds.
//   trigger/transform   the trigger's in-place function alone on that picture.
//   capture/src640      zkm37d with an emulated camera as a separate process;
//   capture/cli640      `zkm37src ! fakesink` in this process, then `zkm37
//                       capture ... /dev/null` as a child, each reading 640x480
//                       at 30 fps for 4 s: the client's CPU time per frame
//                       (this process's threads from the first picture on; the
//                       child's whole run). "src_over_cli" on capture/cli640
//                       is the source's CPU per frame over the command's.
#include <benchmark/benchmark.h>
#include <gst/base/gstbasetransform.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "filters/elements.h"
#include "tools/testing/daemon_process.h"

namespace {

constexpr int kSeconds = 4;

void InitGst() {
  static const bool done = [] {
    gst_init(nullptr, nullptr);
    return zkm37_register_static_plugin() != FALSE;
  }();
  (void)done;
}

void PassBuffers(benchmark::State& state, const char* element) {
  InitGst();
  GstHarness* h = gst_harness_new(element);
  gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=640,height=480,framerate=30/1");
  GstBuffer* picture = gst_buffer_new_allocate(nullptr, 640 * 480 * 3 / 2, nullptr);
  gst_buffer_memset(picture, 0, 0x80, 640 * 480 * 3 / 2);
  for (auto _ : state) {
    gst_harness_push(h, gst_buffer_ref(picture));
    gst_buffer_unref(gst_harness_pull(h));
  }
  gst_buffer_unref(picture);
  gst_harness_teardown(h);
}
void BM_Trigger(benchmark::State& state) {
  PassBuffers(state, "zkm37trigger");
}
void BM_Identity(benchmark::State& state) {
  PassBuffers(state, "identity");
}
BENCHMARK(BM_Trigger)->Name("trigger/buffer")->Unit(benchmark::kNanosecond);

// The trigger's own work on one buffer: its in-place function called directly
// (map, test the marker, unmap), without pads or a harness around it.
void BM_TriggerTransform(benchmark::State& state) {
  InitGst();
  GstElement* element = gst_element_factory_make("zkm37trigger", nullptr);
  GstBaseTransform* trans = GST_BASE_TRANSFORM(element);
  GstBaseTransformClass* klass = GST_BASE_TRANSFORM_GET_CLASS(trans);
  GstCaps* caps =
      gst_caps_from_string("video/x-raw,format=I420,width=640,height=480,framerate=30/1");
  klass->set_caps(trans, caps, caps);
  GstBuffer* picture = gst_buffer_new_allocate(nullptr, 640 * 480 * 3 / 2, nullptr);
  gst_buffer_memset(picture, 0, 0x80, 640 * 480 * 3 / 2);
  for (auto _ : state) benchmark::DoNotOptimize(klass->transform_ip(trans, picture));
  gst_buffer_unref(picture);
  gst_caps_unref(caps);
  gst_object_unref(element);
}
BENCHMARK(BM_TriggerTransform)->Name("trigger/transform")->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Identity)->Name("identity/buffer")->Unit(benchmark::kNanosecond);

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

double gSourceCpuPerFrame = 0;

struct SourceRun {
  std::atomic<uint64_t> frames{0};
  std::atomic<double> cpuAtFirst{0};
};

GstPadProbeReturn CountFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* run = static_cast<SourceRun*>(data);
  if (run->frames++ == 0) run->cpuAtFirst = SelfCpuSeconds();
  return GST_PAD_PROBE_OK;
}

// zkm37d with an emulated camera; nullptr (and the benchmark skipped) when it
// does not start.
std::unique_ptr<zkm37::clitest::DaemonProcess> StartDaemon(benchmark::State& state) {
  auto daemon = std::make_unique<zkm37::clitest::DaemonProcess>(ZKM37D, "gst-bench");
  if (!daemon->Start({"--emulate", "--no-usb"})) {
    state.SkipWithError("the daemon did not start");
    return nullptr;
  }
  return daemon;
}

void BM_Source640(benchmark::State& state) {
  InitGst();
  const auto daemon = StartDaemon(state);
  if (!daemon) return;
  double cpu = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    const std::string description = "zkm37src name=src runtime-dir=\"" +
                                    daemon->runtimeDir().string() +
                                    "\" ! video/x-raw,width=640,height=480,framerate=30/1"
                                    " ! fakesink name=sink sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    SourceRun run;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountFrame, &run, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, kSeconds * GST_SECOND + 2 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    const double end = SelfCpuSeconds();
    const uint64_t counted = run.frames;
    if (m != nullptr) {
      state.SkipWithError("the pipeline failed");
      gst_message_unref(m);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (counted > 1) {
      cpu += end - run.cpuAtFirst;
      frames += counted - 1;
    }
  }
  gSourceCpuPerFrame = frames ? cpu / static_cast<double>(frames) : 0;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["cpu_us_per_frame"] = 1e6 * gSourceCpuPerFrame;
}
BENCHMARK(BM_Source640)
    ->Name("capture/src640")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Cli640(benchmark::State& state) {
  const auto daemon = StartDaemon(state);
  if (!daemon) return;
  double cpu = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    int pipe[2];
    if (::pipe(pipe) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("ZKM37_RUNTIME_DIR", daemon->runtimeDir().c_str(), 1);
      dup2(pipe[1], STDERR_FILENO);
      close(pipe[0]);
      const std::string seconds = std::to_string(kSeconds);
      execl(ZKM37_CLI, ZKM37_CLI, "capture", "--size", "640x480", "--fps", "30", "--seconds",
            seconds.c_str(), "--format", "i420", "/dev/null", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    close(pipe[0]);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    unsigned long long counted = 0;
    if (std::sscanf(out.c_str(), "/dev/null: %llu frames", &counted) != 1) {
      state.SkipWithError(("zkm37 capture: " + out).c_str());
      break;
    }
    cpu += Seconds(u.ru_utime) + Seconds(u.ru_stime);
    frames += counted;
  }
  const double perFrame = frames ? cpu / static_cast<double>(frames) : 0;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["cpu_us_per_frame"] = 1e6 * perFrame;
  if (perFrame > 0 && gSourceCpuPerFrame > 0) {
    state.counters["src_over_cli"] = gSourceCpuPerFrame / perFrame;
  }
}
BENCHMARK(BM_Cli640)
    ->Name("capture/cli640")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
