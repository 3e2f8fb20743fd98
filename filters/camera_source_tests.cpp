// zkm37src against a real zkm37d with an emulated camera, in process: the
// pictures at each size, the snapshot button through zkm37trigger, and what
// an application sees when the camera is missing, busy or goes away.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stream_formats.h"
#include "filters/elements.h"
#include "filters/zkm37_gst.h"
#include "platform/ks/camera_client.h"
#include "tools/testing/cli_run.h"
#include "tools/testing/daemon_process.h"

namespace zkm37::filters {
namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zkm37",
                                           "zkm37 elements", zkm37_register_elements, "0",
                                           "unknown", "zkm37", "zkm37", "zkm37"));
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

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

// Pictures at each size: the daemon's picture size, I420 caps, the still
// marker clear, times that advance by the frame rate.
TEST_F(CameraSourceTest, DeliversEachSizeAsTheDaemonDoes) {
  for (const StreamFormat& f : kStreamFormats) {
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
    ASSERT_EQ(gst_element_set_state(p.Get("src"), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    std::string why;
    auto next = ks::CameraConnection::Open("", why, daemon_.runtimeDir().string());
    ASSERT_TRUE(next) << why;
    EXPECT_TRUE(ks::CameraStream::Start(*next, {}, why)) << why;
  }

  // Streaming, then the daemon stops: the stream ends.
  Pipeline p(Source() + " ! appsink name=sink sync=false");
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

}  // namespace
}  // namespace zkm37::filters
