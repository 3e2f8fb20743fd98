// zkm37src against a real zkm37d with an emulated camera, in process: the
// pictures at each size, the snapshot button through zkm37trigger, and what
// an application sees when the camera is missing, busy or goes away.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/camera_client.h"
#include "common/stream_formats.h"
#include "filters/elements.h"
#include "filters/testing/gst_environment.h"
#include "filters/zkm37_gst.h"
#include "platform/devices/device_namespace.h"
#include "platform/kernel/sync.h"
#include "tools/testing/cli_run.h"
#include "tools/testing/daemon_process.h"
#include "tools/zkm37d/camera_host.h"
#include "tools/zkm37d/camera_service.h"
#include "tools/zkm37d/stub_camera_host.h"

namespace zkm37::filters {
namespace {

const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new zkm37::filters::testing::GstEnvironment);

// A pipeline from a gst-launch description, set to NULL and freed at the end.
class Pipeline {
 public:
  explicit Pipeline(const std::string& description) {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "") << ": " << description;
    if (error) g_error_free(error);
    bus_ = gst_element_get_bus(pipeline_);
  }
  ~Pipeline() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(bus_);
    gst_object_unref(pipeline_);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  GstStateChangeReturn Play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
  GstStateChangeReturn Pause() { return gst_element_set_state(pipeline_, GST_STATE_PAUSED); }
  GstStateChangeReturn Stop() { return gst_element_set_state(pipeline_, GST_STATE_NULL); }
  GstElement* Get(const char* name) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline_), name);
    gst_object_unref(e);  // the pipeline keeps it
    return e;
  }
  // The next message of these types within timeoutMs, or nullptr.
  GstMessage* Next(GstMessageType types, uint64_t timeoutMs) {
    return gst_bus_timed_pop_filtered(bus_, timeoutMs * GST_MSECOND, types);
  }
  // Snapshot messages within timeoutMs (stops early after `enough`); fails on an error.
  int SnapshotMessages(uint64_t timeoutMs, int enough) {
    int count = 0;
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    while (count < enough) {
      const gint64 left = end - g_get_monotonic_time();
      if (left <= 0) break;
      GstMessage* m = gst_bus_timed_pop_filtered(
          bus_, static_cast<GstClockTime>(left) * GST_USECOND,
          static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_ERROR));
      if (m == nullptr) break;
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        ADD_FAILURE() << "error: " << ErrorText(m);
      } else if (gst_structure_has_name(gst_message_get_structure(m), ZKM37_SNAPSHOT_MESSAGE)) {
        ++count;
      }
      gst_message_unref(m);
    }
    return count;
  }
  static std::string ErrorText(GstMessage* m) {
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
  }

 private:
  GstElement* pipeline_ = nullptr;
  GstBus* bus_ = nullptr;
};

class CameraSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.Start()) << "the daemon did not publish its camera"; }

  std::string Source() const {
    return "zkm37src name=src runtime-dir=\"" + daemon_.runtimeDir().string() + "\"";
  }

  clitest::DaemonProcess daemon_{ZKM37D, "gst-source-test"};
};

// The emulated camera's pictures at the smallest and the largest size: I420
// caps, the picture size, times that advance by the daemon's frame times.
TEST_F(CameraSourceTest, DeliversPicturesTimedByTheDaemon) {
  for (const StreamFormat& f : {kStreamFormats.front(), kStreamFormats.back()}) {
    SCOPED_TRACE(std::to_string(f.outputWidth) + "x" + std::to_string(f.outputHeight));
    Pipeline p(Source() + " ! video/x-raw,width=" + std::to_string(f.outputWidth) + ",height=" +
               std::to_string(f.outputHeight) + ",framerate=15/1 ! appsink name=sink sync=false");
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    GstAppSink* sink = GST_APP_SINK(p.Get("sink"));
    GstClockTime previous = GST_CLOCK_TIME_NONE;
    for (int i = 0; i < 3; ++i) {
      GstSample* sample = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
      ASSERT_NE(sample, nullptr) << "no picture " << i;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      EXPECT_EQ(gst_buffer_get_size(buffer), f.imageSize);
      const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
      EXPECT_STREQ(gst_structure_get_string(s, "format"), "I420");
      // Full-range BT.601 as in JPEG: without it a converter takes the
      // pictures for limited range and stretches them.
      GstVideoInfo info;
      ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
      EXPECT_EQ(GST_VIDEO_INFO_COLORIMETRY(&info).range, GST_VIDEO_COLOR_RANGE_0_255);
      EXPECT_EQ(GST_VIDEO_INFO_COLORIMETRY(&info).matrix, GST_VIDEO_COLOR_MATRIX_BT601);
      EXPECT_EQ(GST_VIDEO_INFO_CHROMA_SITE(&info), GST_VIDEO_CHROMA_SITE_JPEG);
      EXPECT_EQ(GST_VIDEO_INFO_PAR_N(&info), 1);
      EXPECT_EQ(GST_VIDEO_INFO_PAR_D(&info), 1);
      EXPECT_EQ(GST_VIDEO_INFO_INTERLACE_MODE(&info), GST_VIDEO_INTERLACE_MODE_PROGRESSIVE);
      const GstClockTime pts = GST_BUFFER_PTS(buffer);
      ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
      EXPECT_EQ(GST_BUFFER_DURATION(buffer), GST_SECOND / 15);
      if (GST_CLOCK_TIME_IS_VALID(previous)) {
        // 15 frames a second: about 67 ms apart, by the daemon's times.
        EXPECT_GE(pts - previous, 40 * GST_MSECOND);
      }
      previous = pts;
      gst_sample_unref(sample);
    }
  }
}

TEST_F(CameraSourceTest, OneButtonPressPostsOneMessage) {
  Pipeline p(Source() + " ! zkm37trigger ! appsink name=sink sync=false");
  ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
  GstSample* first = gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
  ASSERT_NE(first, nullptr);  // streaming
  gst_sample_unref(first);
  g_object_set(p.Get("sink"), "drop", TRUE, "max-buffers", 1u, nullptr);
  EXPECT_EQ(p.SnapshotMessages(500, 1), 0);  // no press, no message
  auto button = clitest::Zkm37("snapshot-button", daemon_.environment());
  ASSERT_EQ(button.status, 0) << button.out;
  EXPECT_EQ(p.SnapshotMessages(5000, 1), 1);
  EXPECT_EQ(p.SnapshotMessages(1500, 1), 0);  // the next pictures are not marked
}

// An application slower than the camera (4 pictures a second against 30)
// still hears of every press: the daemon drops pictures, never a marked one.
// (The driver looks at the button once a watchdog pass, 1.1 s: presses
// closer than that are one press.)
TEST_F(CameraSourceTest, ASlowApplicationLosesNoPress) {
  Pipeline p(Source() +
             " ! zkm37trigger ! identity sleep-time=250000 ! appsink name=sink sync=false "
             "drop=true max-buffers=1");
  ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
  GstSample* first = gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
  ASSERT_NE(first, nullptr);
  gst_sample_unref(first);
  constexpr int kPresses = 6;
  int messages = 0;
  for (int i = 0; i < kPresses; ++i) {
    auto button = clitest::Zkm37("snapshot-button", daemon_.environment());
    ASSERT_EQ(button.status, 0) << button.out;
    messages += p.SnapshotMessages(1800, kPresses);
  }
  messages += p.SnapshotMessages(5000, kPresses - messages);
  EXPECT_EQ(messages, kPresses);
}

// After a pause the pictures that waited in the daemon are placed when the
// camera delivered them, not ahead of the clock: a sink that syncs to the
// clock takes them as they come and the daemon drops nothing.
TEST_F(CameraSourceTest, AClockSyncedSinkKeepsUpAfterAPause) {
  Pipeline p(Source() +
             " ! video/x-raw,width=320,height=240,framerate=30/1 ! appsink name=sink sync=true");
  GstAppSink* sink = GST_APP_SINK(p.Get("sink"));
  ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 5; ++i) {
      GstSample* sample = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
      ASSERT_NE(sample, nullptr);
      gst_sample_unref(sample);
    }
    ASSERT_NE(p.Pause(), GST_STATE_CHANGE_FAILURE);
    kernel::SystemClock().SleepMs(500);  // the daemon's queue fills meanwhile
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    // The first pictures after the resume are the ones that waited.
    constexpr int kPictures = 45;
    int gaps = 0;
    GstClockTime previous = 0;
    for (int i = 0; i < kPictures; ++i) {
      GstSample* sample = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
      ASSERT_NE(sample, nullptr) << "picture " << i;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      EXPECT_GE(GST_BUFFER_PTS(buffer), previous) << "picture " << i;
      previous = GST_BUFFER_PTS(buffer);
      if (i >= 5) {  // past the resume's own gap
        gaps += GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT) ? 1 : 0;
      }
      gst_sample_unref(sample);
    }
    // Pictures dropped behind a sink that waits for times ahead of the clock
    // show as gaps (after a pause, every other picture).
    EXPECT_LT(gaps, (kPictures - 5) / 4);
  }
}

// The colour balance is the camera's picture controls: a value set before
// the stream starts is the camera's once it runs (over the stored settings
// the stream's start loads), one set while it runs is the camera's at once.
TEST_F(CameraSourceTest, TheColourBalanceSetsThePictureControls) {
  Pipeline p(Source() + " ! appsink name=sink sync=false drop=true max-buffers=1");
  GstColorBalance* balance = GST_COLOR_BALANCE(p.Get("src"));
  struct Expected {
    const char* label;
    int minimum, maximum;
  };
  const std::vector<Expected> expected = {
      {"BRIGHTNESS", 0, 255}, {"SATURATION", 0, 63}, {"CONTRAST", 0, 3000}, {"HUE", 0, 359}};
  std::map<std::string, GstColorBalanceChannel*> channels;
  for (const GList* l = gst_color_balance_list_channels(balance); l; l = l->next) {
    auto* c = GST_COLOR_BALANCE_CHANNEL(l->data);
    channels[c->label] = c;
  }
  ASSERT_EQ(channels.size(), expected.size());
  for (const Expected& e : expected) {
    ASSERT_EQ(channels.count(e.label), 1u) << e.label;
    EXPECT_EQ(channels[e.label]->min_value, e.minimum) << e.label;
    EXPECT_EQ(channels[e.label]->max_value, e.maximum) << e.label;
  }
  EXPECT_EQ(gst_color_balance_get_balance_type(balance), GST_COLOR_BALANCE_HARDWARE);
  auto props = [&](const char* name) {
    return clitest::Zkm37(std::string("props get procamp ") + name, daemon_.environment()).out;
  };

  gst_color_balance_set_value(balance, channels["BRIGHTNESS"], 200);
  EXPECT_EQ(gst_color_balance_get_value(balance, channels["BRIGHTNESS"]), 200);
  ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
  ASSERT_NE(sample, nullptr);
  gst_sample_unref(sample);
  EXPECT_NE(props("brightness").find(" 200 "), std::string::npos) << props("brightness");

  int changed = -1;
  g_signal_connect(balance, "value-changed",
                   G_CALLBACK(+[](GstColorBalance*, GstColorBalanceChannel*, gint v, gpointer to) {
                     *static_cast<int*>(to) = v;
                   }),
                   &changed);
  gst_color_balance_set_value(balance, channels["CONTRAST"], 1234);
  EXPECT_EQ(changed, 1234);
  EXPECT_NE(props("contrast").find(" 1234 "), std::string::npos) << props("contrast");
  EXPECT_EQ(gst_color_balance_get_value(balance, channels["CONTRAST"]), 1234);
  // Beyond the range: the nearest end.
  gst_color_balance_set_value(balance, channels["HUE"], 400);
  EXPECT_EQ(gst_color_balance_get_value(balance, channels["HUE"]), 359);
}

TEST_F(CameraSourceTest, ElementErrorsForAMissingOrBusyCamera) {
  {
    // A runtime folder without a daemon.
    const std::string empty = (daemon_.dir() / "nobody").string();
    Pipeline p("zkm37src runtime-dir=\"" + empty + "\" ! fakesink");
    EXPECT_EQ(p.Play(), GST_STATE_CHANGE_FAILURE);
    GstMessage* m = p.Next(GST_MESSAGE_ERROR, 2000);
    ASSERT_NE(m, nullptr);
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
    EXPECT_NE(std::string(error->message).find("is zkm37d running?"), std::string::npos)
        << error->message;
    g_error_free(error);
    gst_message_unref(m);
  }
  {
    // Another client holds the stream.
    std::string why;
    auto other = ks::CameraConnection::Open("", why, daemon_.runtimeDir().string());
    ASSERT_TRUE(other) << why;
    auto stream = ks::CameraStream::Start(*other, {}, why);
    ASSERT_TRUE(stream) << why;
    Pipeline p(Source() + " ! fakesink");
    p.Play();
    GstMessage* m = p.Next(GST_MESSAGE_ERROR, 5000);
    ASSERT_NE(m, nullptr);
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY))
        << error->message;
    EXPECT_NE(std::string(error->message).find("in use"), std::string::npos) << error->message;
    g_error_free(error);
    gst_message_unref(m);
  }
}

// PLAYING -> NULL gives the stream back at once: the next client gets it.
TEST_F(CameraSourceTest, StopFreesTheStreamAndADaemonGoingAwayEndsIt) {
  for (int round = 0; round < 2; ++round) {
    Pipeline p(Source() + " ! appsink name=sink sync=false");
    ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << "round " << round;
    gst_sample_unref(sample);
    // The whole pipeline: a playing pipeline would bring a source set to NULL
    // on its own back up (and take the stream again).
    ASSERT_EQ(p.Stop(), GST_STATE_CHANGE_SUCCESS);
    std::string why;
    auto next = ks::CameraConnection::Open("", why, daemon_.runtimeDir().string());
    ASSERT_TRUE(next) << why;
    EXPECT_TRUE(ks::CameraStream::Start(*next, {}, why)) << why;
  }

  // Streaming, then the daemon stops: the stream ends. (The sink does not wait
  // for its queued pictures to be taken before it tells the end.)
  Pipeline p(Source() + " ! appsink name=sink sync=false wait-on-eos=false");
  ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
  ASSERT_NE(sample, nullptr);
  gst_sample_unref(sample);
  EXPECT_EQ(daemon_.Stop(), 0);
  GstMessage* m = p.Next(static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), 10000);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS)
      << (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR ? Pipeline::ErrorText(m) : "");
  gst_message_unref(m);
}

// A daemon that stops answering (here stopped by a signal) is not waited for
// at every request: once a read has timed out, the stop asks nothing more.
TEST_F(CameraSourceTest, StoppingDoesNotWaitForADaemonThatStoppedAnswering) {
  Pipeline p(Source() + " ! appsink name=sink sync=false wait-on-eos=false");
  ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
  ASSERT_NE(sample, nullptr);
  gst_sample_unref(sample);
  daemon_.Signal(SIGSTOP);
  // The read in flight gives up after its time limit; the stream ends.
  GstMessage* m = p.Next(static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), 10000);
  EXPECT_NE(m, nullptr);
  if (m) gst_message_unref(m);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.Stop(), GST_STATE_CHANGE_SUCCESS);
  // The stop and close requests would each wait 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  daemon_.Signal(SIGCONT);
}

// A camera whose pictures are known to the byte: picture k of a run carries k
// in its first four bytes, then a pattern of k and the format.
class ScriptedCamera final : public daemon::StubCameraHost {
 public:
  static std::vector<uint8_t> Picture(size_t formatIndex, uint32_t k) {
    std::vector<uint8_t> p(kStreamFormats[formatIndex].imageSize);
    for (size_t i = 0; i < p.size(); ++i) {
      p[i] = static_cast<uint8_t>(i * 7 + i / 251 + k * 13 + formatIndex);
    }
    std::memcpy(p.data(), &k, sizeof k);
    return p;
  }
  // The number a picture carries, when it is exactly that picture.
  static std::optional<uint32_t> Which(size_t formatIndex, std::span<const uint8_t> picture) {
    uint32_t k = 0;
    if (picture.size() != kStreamFormats[formatIndex].imageSize) return std::nullopt;
    std::memcpy(&k, picture.data(), sizeof k);
    const auto expected = Picture(formatIndex, k);
    if (!std::equal(picture.begin(), picture.end(), expected.begin())) return std::nullopt;
    return k;
  }

  ~ScriptedCamera() override { Ignore(StopCapture()); }
  void Uninitialize() override { Ignore(StopCapture()); }
  NTSTATUS AllocateBandwidth(size_t formatIndex, int64_t frameTime,
                             ks::PacketCapShortfall&) override {
    format_ = formatIndex;
    frameMs_ = static_cast<uint64_t>(frameTime / 10000);
    return STATUS_SUCCESS;
  }
  NTSTATUS StartCapture(daemon::PictureSink sink, daemon::PictureBuffer) override {
    stop_ = false;
    thread_ = std::make_unique<kernel::Thread>(kernel::SystemClock(), [this, sink] {
      for (uint32_t k = 0; !stop_; ++k) {
        if (!silent_ && !unplugged_) sink(Picture(format_, k), 0);
        kernel::SystemClock().SleepMs(frameMs_);
      }
    });
    return STATUS_SUCCESS;
  }
  NTSTATUS StopCapture() override {
    stop_ = true;
    thread_.reset();
    return STATUS_SUCCESS;
  }
  bool Unplugged() const override { return unplugged_; }

  // The camera sends nothing more (and stays on the bus).
  void FallSilent() { silent_ = true; }
  // The camera leaves the bus: no more pictures, and the daemon is told.
  void Unplug() {
    kernel::SystemClock().Notify([this] { unplugged_ = true; });
  }

 private:
  std::atomic<bool> silent_{false};
  std::atomic<bool> unplugged_{false};
  size_t format_ = 0;
  uint64_t frameMs_ = 33;
  std::atomic<bool> stop_{false};
  std::unique_ptr<kernel::Thread> thread_;
};

// The daemon's request service in this process, serving the scripted camera
// and published in a private runtime folder.
class ScriptedDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("zkm37-gst-scripted-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::string error;
    ns_ = devices::DeviceNamespace::Create((dir_ / "run").string(), &error);
    ASSERT_TRUE(ns_) << error;
    const std::string socket = (dir_ / "run" / "zkm37-1.sock").string();
    server_ = ks::Server::Listen(socket, service_, &error);
    ASSERT_TRUE(server_) << error;
    ASSERT_EQ(ns_->Publish(devices::kCategoryVideo, {"zkm37-1", socket, "scripted", getpid()}),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    if (server_) server_->Stop();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  ScriptedCamera camera_;
  daemon::CameraService service_{kernel::SystemClock(), camera_, "zkm37-1", "scripted"};
  std::unique_ptr<devices::DeviceNamespace> ns_;
  std::unique_ptr<ks::Server> server_;
};

// At each size zkm37src and zkm37 capture both hand out the daemon's pictures
// byte for byte, in order.
TEST_F(ScriptedDaemonTest, SourceAndCaptureDeliverTheDaemonsPicturesByteForByte) {
  const std::string runtime = (dir_ / "run").string();
  for (size_t index = 0; index < kStreamFormatCount; ++index) {
    const StreamFormat& f = kStreamFormats[index];
    const std::string size = std::to_string(f.outputWidth) + "x" + std::to_string(f.outputHeight);
    SCOPED_TRACE(size);
    std::vector<uint32_t> fromSource;
    {
      Pipeline p("zkm37src runtime-dir=\"" + runtime + "\" ! video/x-raw,width=" +
                 std::to_string(f.outputWidth) + ",height=" + std::to_string(f.outputHeight) +
                 ",framerate=30/1 ! appsink name=sink sync=false max-buffers=100");
      ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
      for (int i = 0; i < 4; ++i) {
        GstSample* sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
        ASSERT_NE(sample, nullptr);
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ));
        const auto k = ScriptedCamera::Which(index, {map.data, map.size});
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        gst_sample_unref(sample);
        ASSERT_TRUE(k) << "picture " << i << " is not the daemon's";
        fromSource.push_back(*k);
      }
    }
    const auto file = dir_ / "capture.i420";
    const auto capture = clitest::Zkm37("capture --size " + size + " --frames 4 " + file.string(),
                                        "ZKM37_RUNTIME_DIR='" + runtime + "'");
    ASSERT_EQ(capture.status, 0) << capture.out;
    const auto bytes = clitest::ReadFileBytes(file);
    ASSERT_EQ(bytes.size(), 4u * f.imageSize);
    std::vector<uint32_t> fromCapture;
    for (size_t i = 0; i < 4; ++i) {
      const auto k = ScriptedCamera::Which(
          index, std::span<const uint8_t>(bytes).subspan(i * f.imageSize, f.imageSize));
      ASSERT_TRUE(k) << "captured picture " << i << " is not the daemon's";
      fromCapture.push_back(*k);
    }
    // Both start at the run's first picture and miss none.
    EXPECT_EQ(fromSource, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(fromCapture, fromSource);
  }
}

// What an application sees when the camera goes quiet or away: a warning once
// the silence lasts longer than `timeout` (the stream waits on), and EOS
// with a warning when it is unplugged, as when the daemon goes away, so a
// recording is finished rather than broken off.
TEST_F(ScriptedDaemonTest, ASilentCameraIsWarnedOfAndAnUnpluggedOneEndsTheStream) {
  Pipeline p("zkm37src timeout=300 runtime-dir=\"" + (dir_ / "run").string() +
             "\" ! appsink name=sink sync=false wait-on-eos=false");
  ASSERT_NE(p.Play(), GST_STATE_CHANGE_FAILURE);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p.Get("sink")), 5 * GST_SECOND);
  ASSERT_NE(sample, nullptr);
  gst_sample_unref(sample);
  const auto kEnd = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  const auto kAny = static_cast<GstMessageType>(kEnd | GST_MESSAGE_WARNING);

  camera_.FallSilent();
  GstMessage* m = p.Next(kAny, 5000);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_WARNING);
  GError* error = nullptr;
  gst_message_parse_warning(m, &error, nullptr);
  EXPECT_NE(std::string(error->message).find("no picture from the camera for"), std::string::npos)
      << error->message;
  EXPECT_NE(std::string(error->message).find("watchdog recorded nothing"), std::string::npos)
      << error->message;
  g_error_free(error);
  gst_message_unref(m);
  EXPECT_EQ(p.Next(kAny, 800), nullptr);  // once a silence, and the stream runs on

  camera_.Unplug();
  m = p.Next(kAny, 5000);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_WARNING);
  gst_message_parse_warning(m, &error, nullptr);
  EXPECT_NE(std::string(error->message).find("the camera was unplugged"), std::string::npos)
      << error->message;
  g_error_free(error);
  gst_message_unref(m);
  m = p.Next(kEnd, 5000);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS)
      << (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR ? Pipeline::ErrorText(m) : "");
  gst_message_unref(m);
}

// zkm37://NAME makes a source of that camera; device-name tells which camera
// a started source uses. (The element outside a pipeline posts its errors to
// no bus.)
TEST_F(ScriptedDaemonTest, AUriNamesTheCamera) {
  GError* error = nullptr;
  GstElement* bad = gst_element_make_from_uri(GST_URI_SRC, "zkm37://a/b", nullptr, &error);
  EXPECT_EQ(bad, nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);

  GstElement* src = gst_element_make_from_uri(GST_URI_SRC, "zkm37://zkm37-1", "src", &error);
  ASSERT_NE(src, nullptr) << (error ? error->message : "");
  gchar* camera = nullptr;
  gchar* device = nullptr;
  g_object_get(src, "camera", &camera, "device-name", &device, nullptr);
  EXPECT_STREQ(camera, "zkm37-1");
  EXPECT_EQ(device, nullptr);  // not started
  g_free(camera);
  gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(src));
  EXPECT_STREQ(uri, "zkm37://zkm37-1");
  g_free(uri);

  g_object_set(src, "runtime-dir", (dir_ / "run").c_str(), nullptr);
  ASSERT_EQ(gst_element_set_state(src, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
  g_object_get(src, "device-name", &device, nullptr);
  EXPECT_STREQ(device, "zkm37-1");
  g_free(device);
  gst_element_set_state(src, GST_STATE_NULL);
  gst_object_unref(src);

  // Another name is looked for, and not found.
  src = gst_element_make_from_uri(GST_URI_SRC, "zkm37://zkm37-9", nullptr, &error);
  ASSERT_NE(src, nullptr);
  g_object_set(src, "runtime-dir", (dir_ / "run").c_str(), nullptr);
  EXPECT_EQ(gst_element_set_state(src, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  gst_element_set_state(src, GST_STATE_NULL);
  gst_object_unref(src);
}

// The device monitor lists the daemon's camera with its caps, its element is
// a source of that camera, and the monitor hears when the camera goes and
// comes back.
TEST_F(ScriptedDaemonTest, TheDeviceMonitorListsTheCamera) {
  const std::string runtime = (dir_ / "run").string();
  const char* before = g_getenv("ZKM37_RUNTIME_DIR");
  const std::string saved = before ? before : "";
  g_setenv("ZKM37_RUNTIME_DIR", runtime.c_str(), TRUE);

  GstDeviceMonitor* monitor = gst_device_monitor_new();
  GstCaps* raw = gst_caps_new_empty_simple("video/x-raw");
  gst_device_monitor_add_filter(monitor, "Video/Source", raw);
  gst_caps_unref(raw);
  ASSERT_TRUE(gst_device_monitor_start(monitor));
  // Ours among whatever else the machine has.
  auto ours = [](GstDevice* device) {
    const GstStructure* p = gst_device_get_properties(device);
    const bool mine = p && g_strcmp0(gst_structure_get_string(p, "device.api"), "zkm37") == 0;
    if (p) gst_structure_free(const_cast<GstStructure*>(p));
    return mine;
  };
  GstDevice* camera = nullptr;
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* d = devices; d; d = d->next) {
    if (ours(GST_DEVICE(d->data))) {
      EXPECT_EQ(camera, nullptr) << "one camera, listed once";
      camera = GST_DEVICE(gst_object_ref(d->data));
    }
  }
  g_list_free_full(devices, gst_object_unref);
  ASSERT_NE(camera, nullptr);
  gchar* display = gst_device_get_display_name(camera);
  EXPECT_STREQ(display, "ZKM37 camera zkm37-1 (emulated)");
  g_free(display);
  EXPECT_TRUE(gst_device_has_classes(camera, "Video/Source"));
  GstCaps* caps = gst_device_get_caps(camera);
  GstCaps* vga = gst_caps_from_string(
      "video/x-raw,format=I420,width=640,height=480,framerate=30/1,colorimetry=1:4:0:0");
  EXPECT_TRUE(gst_caps_can_intersect(caps, vga));
  EXPECT_EQ(gst_caps_get_size(caps), kStreamFormatCount);
  gst_caps_unref(vga);
  gst_caps_unref(caps);

  {
    // Its element streams from the camera.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_device_create_element(camera, "src");
    ASSERT_NE(src, nullptr);
    GstElement* sink = gst_element_factory_make("appsink", "sink");
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
    ASSERT_TRUE(gst_element_link(src, sink));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    EXPECT_NE(sample, nullptr);
    if (sample) gst_sample_unref(sample);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }

  // The camera goes, then comes back.
  GstBus* bus = gst_device_monitor_get_bus(monitor);
  // Whether the monitor tells of our camera with `type` within 5 s (what it
  // told before, such as the camera's first listing, is passed over).
  auto told = [&](GstMessageType type) {
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    for (gint64 now = g_get_monotonic_time(); now < end; now = g_get_monotonic_time()) {
      GstMessage* m =
          gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(end - now) * 1000, type);
      if (m == nullptr) return false;
      GstDevice* device = nullptr;
      if (type == GST_MESSAGE_DEVICE_ADDED) {
        gst_message_parse_device_added(m, &device);
      } else {
        gst_message_parse_device_removed(m, &device);
      }
      const bool mine = ours(device);
      gst_object_unref(device);
      gst_message_unref(m);
      if (mine) return true;
    }
    return false;
  };
  ASSERT_EQ(ns_->Unpublish(devices::kCategoryVideo, "zkm37-1"), STATUS_SUCCESS);
  EXPECT_TRUE(told(GST_MESSAGE_DEVICE_REMOVED));
  ASSERT_EQ(ns_->Publish(devices::kCategoryVideo,
                         {"zkm37-1", runtime + "/zkm37-1.sock", "scripted", getpid()}),
            STATUS_SUCCESS);
  EXPECT_TRUE(told(GST_MESSAGE_DEVICE_ADDED));
  gst_object_unref(bus);

  gst_device_monitor_stop(monitor);
  gst_object_unref(monitor);
  gst_object_unref(camera);
  if (before) {
    g_setenv("ZKM37_RUNTIME_DIR", saved.c_str(), TRUE);
  } else {
    g_unsetenv("ZKM37_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace zkm37::filters
