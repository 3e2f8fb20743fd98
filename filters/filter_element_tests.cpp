// The two filters as GStreamer elements, in process (GstHarness): what they
// accept, what passes through them, the snapshot message and GetSnapshot.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/bitmap.h"
#include "filters/elements.h"
#include "filters/testing/gst_environment.h"
#include "filters/zkm37_gst.h"

namespace {

// Registered during static initialization, so it is in place before the tests run. GoogleTest owns
// the environment and deletes it.
const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new zkm37::filters::testing::GstEnvironment);

// A buffer of `size` bytes of `fill`, with `last` at index `markerAt` when given.
GstBuffer* Picture(size_t size, uint8_t fill, size_t markerAt = SIZE_MAX, uint8_t last = 0) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::fill(map.data, map.data + size, fill);
  // The default SIZE_MAX is never below size, so without a marker index the buffer keeps its fill
  // throughout.
  if (markerAt < size) map.data[markerAt] = last;
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

// The registration data gst-inspect shows.
TEST(Registration, NamesRanksAndPads) {
  const struct {
    const char* element;
    const char* longName;
    const char* klass;
    bool sink;
  } cases[] = {
      {"zkm37trigger", "ZKM37 Twain Hardware Snapshot Trigger Filter", "Filter/Video", true},
      {"zkm37snapshot", "Video Snapshot", "Filter/Video", true},
      {"zkm37src", "ZKM37 camera source", "Source/Video", false},
  };
  for (const auto& c : cases) {
    GstElementFactory* factory = gst_element_factory_find(c.element);
    ASSERT_NE(factory, nullptr) << c.element;
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                 c.longName);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS), c.klass);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_NONE);
    std::vector<std::string> pads;
    for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l; l = l->next) {
      pads.push_back(static_cast<GstStaticPadTemplate*>(l->data)->name_template);
    }
    std::vector<std::string> expected = {"src"};
    if (c.sink) expected.insert(expected.begin(), "sink");
    // Both lists are sorted because the order of the pad templates is not what is tested. A filter
    // must give sink and src, the source src alone.
    std::sort(pads.begin(), pads.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pads, expected) << c.element;
    gst_object_unref(factory);
  }
}

// The plugin tells its licence truthfully (none chosen: all rights reserved)
// and where it comes from; the device provider is listed beside the elements.
TEST(Registration, LicenceOriginAndDeviceProvider) {
  GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "zkm37");
  ASSERT_NE(plugin, nullptr);
  EXPECT_STREQ(gst_plugin_get_license(plugin), "Proprietary");
  EXPECT_STREQ(gst_plugin_get_origin(plugin), "mailto:zkm37-devel@lists.example.org");
  gst_object_unref(plugin);
  GstDeviceProviderFactory* provider = gst_device_provider_factory_find("zkm37deviceprovider");
  ASSERT_NE(provider, nullptr);
  EXPECT_TRUE(gst_device_provider_factory_has_classes(provider, "Source/Video"));
  EXPECT_GE(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(provider)), GST_RANK_MARGINAL);
  gst_object_unref(provider);
}

TEST(Caps, WhatEachFilterAccepts) {
  const struct {
    const char* element;
    const char* caps;
    bool accepted;
  } cases[] = {
      {"zkm37trigger", "video/x-raw,format=I420,width=320,height=240,framerate=30/1", true},
      {"zkm37trigger", "video/x-raw,format=BGR,width=320,height=240,framerate=30/1", true},
      {"zkm37trigger", "image/jpeg,width=320,height=240", false},
      {"zkm37snapshot", "video/x-raw,format=BGR,width=320,height=240,framerate=30/1", true},
      {"zkm37snapshot", "video/x-raw,format=RGBx,width=320,height=240,framerate=30/1", false},
      {"zkm37snapshot", "video/x-raw,format=RGB,width=320,height=240,framerate=30/1", false},
      {"zkm37snapshot", "video/x-raw,format=I420,width=320,height=240,framerate=30/1", false},
      {"zkm37snapshot", "image/jpeg,width=320,height=240,framerate=30/1", false},
  };
  for (const auto& c : cases) {
    GstElement* element = gst_element_factory_make(c.element, nullptr);
    ASSERT_NE(element, nullptr);
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    GstCaps* caps = gst_caps_from_string(c.caps);
    // Only the pad is asked, with no data flowing. For zkm37snapshot the byte order counts: BGR
    // passes while RGB, also 24 bits a pixel, is refused.
    EXPECT_EQ(gst_pad_query_accept_caps(sink, caps) != FALSE, c.accepted)
        << c.element << " " << c.caps;
    gst_caps_unref(caps);
    gst_object_unref(sink);
    gst_object_unref(element);
  }
}

// A harness around one element, with a bus to read its messages from.
class Harnessed {
 public:
  Harnessed(const char* element, const char* caps) : h_(gst_harness_new(element)) {
    bus_ = gst_bus_new();
    // An element without a bus drops the messages it posts, so the bus is set before any caps or
    // buffers arrive.
    gst_element_set_bus(h_->element, bus_);
    if (caps) gst_harness_set_src_caps_str(h_, caps);
  }
  ~Harnessed() {
    gst_element_set_bus(h_->element, nullptr);
    gst_object_unref(bus_);
    gst_harness_teardown(h_);
  }
  Harnessed(const Harnessed&) = delete;
  Harnessed& operator=(const Harnessed&) = delete;

  // Pushes the buffer and checks it comes out as the same object, unchanged.
  void PassThrough(GstBuffer* buffer) {
    gst_buffer_ref(buffer);
    ASSERT_EQ(gst_harness_push(h_, buffer), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h_);
    EXPECT_EQ(out, buffer);  // no copy
    gst_buffer_unref(out);
    gst_buffer_unref(buffer);
  }
  // The snapshot messages posted so far (taken off the bus).
  int SnapshotMessages() {
    int count = 0;
    while (GstMessage* m = gst_bus_pop_filtered(bus_, GST_MESSAGE_ELEMENT)) {
      const GstStructure* s = gst_message_get_structure(m);
      if (gst_structure_has_name(s, ZKM37_SNAPSHOT_MESSAGE)) {
        gint code = 0, p1 = -1, p2 = -1;
        EXPECT_TRUE(gst_structure_get_int(s, "event-code", &code));
        EXPECT_TRUE(gst_structure_get_int(s, "param1", &p1));
        EXPECT_TRUE(gst_structure_get_int(s, "param2", &p2));
        EXPECT_EQ(code, 0x800A);
        EXPECT_EQ(p1, 0);
        EXPECT_EQ(p2, 0);
        ++count;
      }
      gst_message_unref(m);
    }
    return count;
  }
  GstHarness* get() { return h_; }
  GstBus* bus() { return bus_; }

 private:
  GstHarness* h_;
  GstBus* bus_;
};

constexpr const char* kI420Caps = "video/x-raw,format=I420,width=320,height=240,framerate=30/1";

TEST(Trigger, OneMessagePerMarkedPicture) {
  // For 320 x 240 the luma plane has 76800 bytes and the I420 picture 115200, so the marker cases
  // set the byte at index 76799. An odd value there (0x81, 0x11, 1) is expected to give a message
  // and an even one none, whatever the chroma bytes hold.
  const size_t luma = 320 * 240, picture = luma * 3 / 2;
  const struct {
    const char* what;
    size_t size;
    uint8_t fill;
    size_t markerAt;
    uint8_t last;
    int messages;
  } cases[] = {
      {"marked", picture, 0x80, luma - 1, 0x81, 1},
      {"next picture, marker cleared", picture, 0x80, luma - 1, 0x80, 0},
      {"odd chroma, even last luma", picture, 0x81, luma - 1, 0x80, 0},
      {"marked again", picture, 0x10, luma - 1, 0x11, 1},
      {"exactly the luma plane", luma, 0, luma - 1, 1, 1},
      {"one byte short of the luma plane", luma - 1, 0xFF, SIZE_MAX, 0, 0},
      {"empty", 0, 0, SIZE_MAX, 0, 0},
  };
  // One element takes all the cases in turn, which also shows that a marked picture leaves nothing
  // behind: the second case must give no message right after the first gave one.
  Harnessed h("zkm37trigger", kI420Caps);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.PassThrough(Picture(c.size, c.fill, c.markerAt, c.last));
    EXPECT_EQ(h.SnapshotMessages(), c.messages);
  }
}

// The message says which picture was marked: its PTS and its running time.
TEST(Trigger, TheMessageCarriesThePicturesTimes) {
  Harnessed h("zkm37trigger", kI420Caps);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  segment.start = GST_SECOND;
  gst_harness_push_event(h.get(), gst_event_new_segment(&segment));
  const size_t luma = 320 * 240;
  GstBuffer* marked = Picture(luma * 3 / 2, 0x80, luma - 1, 0x81);
  GST_BUFFER_PTS(marked) = 1500 * GST_MSECOND;
  h.PassThrough(marked);
  GstMessage* m = gst_bus_pop_filtered(h.bus(), GST_MESSAGE_ELEMENT);
  ASSERT_NE(m, nullptr);
  guint64 pts = 0, running = 0;
  EXPECT_TRUE(gst_structure_get_uint64(gst_message_get_structure(m), "timestamp", &pts));
  EXPECT_TRUE(gst_structure_get_uint64(gst_message_get_structure(m), "running-time", &running));
  EXPECT_EQ(pts, 1500 * GST_MSECOND);
  EXPECT_EQ(running, 500 * GST_MSECOND);
  gst_message_unref(m);
}

// Without a picture size (no caps yet, or caps without one) nothing is tested.
TEST(Trigger, NothingWithoutASize) {
  // The cast gives both list entries the type const char*; a bare nullptr beside a string would
  // leave the loop without a common type.
  for (const char* caps : {static_cast<const char*>(nullptr), "video/x-raw,format=I420"}) {
    SCOPED_TRACE(caps ? caps : "no caps");
    Harnessed h("zkm37trigger", caps);
    gst_harness_play(h.get());
    if (caps == nullptr) {
      // With null caps the constructor sets no source caps, so the test itself sends the
      // stream-start and segment events that have to precede a buffer, in this order.
      gst_harness_push_event(h.get(), gst_event_new_stream_start("no-caps"));
      GstSegment segment;
      gst_segment_init(&segment, GST_FORMAT_TIME);
      gst_harness_push_event(h.get(), gst_event_new_segment(&segment));
    }
    // Every byte is 0xFF, so the marker would be seen at whatever position the element looked.
    const GstFlowReturn flow = gst_harness_push(h.get(), Picture(320 * 240 * 3 / 2, 0xFF));
    // The push may be refused for want of caps. Then nothing comes out, and a pull would wait for
    // a buffer in vain.
    if (flow == GST_FLOW_OK) gst_buffer_unref(gst_harness_pull(h.get()));
    EXPECT_EQ(h.SnapshotMessages(), 0);
  }
}

constexpr const char* kBgrCaps = "video/x-raw,format=BGR,width=320,height=240,framerate=30/1";

// GetSnapshot on its own thread, as an application calls it.
class SnapshotCall {
 public:
  // The default size fits one 320 x 240 picture: 320 x 3 x 240 = 230400 bytes and the 44-byte
  // header. The 0xEE fill sets untouched bytes apart from copied ones.
  SnapshotCall(GstElement* element, uint32_t timeLimitMs, size_t bufferSize = 230444)
      : buffer_(bufferSize, 0xEE) {
    thread_ = std::thread([this, element, timeLimitMs] {
      int32_t size = static_cast<int32_t>(buffer_.size());
      result_ = zkm37_snapshot_GetSnapshot(element, &size, buffer_.data(), timeLimitMs);
    });
  }
  ~SnapshotCall() {
    // Destroying a joinable std::thread ends the program, so a test that leaves before Wait still
    // joins here. The tests declare the call after the harness, so it is joined before the element
    // goes away.
    if (thread_.joinable()) thread_.join();
  }
  SnapshotCall(const SnapshotCall&) = delete;
  SnapshotCall& operator=(const SnapshotCall&) = delete;
  int32_t Wait() {
    // To be called once, since joining a second time throws. After the join the result and the
    // buffer can be read without a race.
    thread_.join();
    return result_;
  }
  const std::vector<uint8_t>& buffer() const { return buffer_; }

 private:
  std::vector<uint8_t> buffer_;
  std::atomic<int32_t> result_{1};
  std::thread thread_;
};

// Until the caller waits inside the element.
void WaitUntilWaiting(GstElement* element) {
  // Polls for at least 10 seconds (10000 x 1 ms). Without this step a picture could pass before
  // the thread has started to wait; it would not be kept, and a caller without a time limit would
  // stay blocked.
  for (int i = 0; i < 10000; ++i) {
    gboolean waiting = FALSE;
    g_object_get(element, "waiting", &waiting, nullptr);
    if (waiting) return;
    g_usleep(1000);
  }
  FAIL() << "the caller never waited";
}

TEST(Snapshot, SizeQueryAndTheNextPicture) {
  Harnessed h("zkm37snapshot", kBgrCaps);
  GstElement* element = h.get()->element;
  int32_t size = 0;
  // The harness has the element playing; caps come with the first buffer.
  h.PassThrough(Picture(230400, 0x01));
  ASSERT_EQ(zkm37_snapshot_GetSnapshot(element, &size, nullptr, 0), ZKM37_S_OK);
  EXPECT_EQ(size, 230444);
  std::vector<uint8_t> shortBuffer(230443);
  size = 230443;
  // One byte short of 230444. The size is checked before the wait, so the call returns at once in
  // spite of the unlimited time.
  EXPECT_EQ(zkm37_snapshot_GetSnapshot(element, &size, shortBuffer.data(), UINT32_MAX),
            ZKM37_E_OUTOFMEMORY);
  EXPECT_EQ(zkm37_snapshot_GetSnapshot(element, nullptr, nullptr, 0), ZKM37_E_INVALIDARG);
  size = 230444;
  std::vector<uint8_t> buffer(230444);
  // A limit of 0 returns without a new picture. The 0x01 picture passed before the call and does
  // not count.
  EXPECT_EQ(zkm37_snapshot_GetSnapshot(element, &size, buffer.data(), 0), ZKM37_E_FAIL);

  h.PassThrough(Picture(230400, 0x02));  // nobody waits: not kept
  SnapshotCall call(element, ZKM37_SNAPSHOT_NO_TIME_LIMIT);
  WaitUntilWaiting(element);
  std::vector<uint8_t> other(230444);
  size = 230444;
  // The second caller is turned away while the first waits, and the first one's wait goes on
  // undisturbed.
  EXPECT_EQ(zkm37_snapshot_GetSnapshot(element, &size, other.data(), 0), ZKM37_E_UNEXPECTED);
  // The first picture after the wait began is the one captured. 0x04 finds the capture already
  // made and must not replace it, even if the caller has not woken yet.
  h.PassThrough(Picture(230400, 0x03));
  h.PassThrough(Picture(230400, 0x04));
  ASSERT_EQ(call.Wait(), ZKM37_S_OK);
  const auto info = zkm37::ReadBitmapInfoHeader(call.buffer());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 320);
  // Negative because the element declares its rows to run from the top.
  EXPECT_EQ(info->height, -240);
  EXPECT_EQ(info->bitCount, 24);
  // The count covers everything behind the header, so a single byte from picture 0x02 or 0x04, or
  // one left at 0xEE, would fail it.
  EXPECT_EQ(std::count(call.buffer().begin() + 44, call.buffer().end(), 0x03), 230400);
}

TEST(Snapshot, PauseWakesTheCallerAndStopsNewOnes) {
  Harnessed h("zkm37snapshot", kBgrCaps);
  GstElement* element = h.get()->element;
  h.PassThrough(Picture(230400, 0x01));
  SnapshotCall call(element, ZKM37_SNAPSHOT_NO_TIME_LIMIT);
  WaitUntilWaiting(element);
  // Leaving PLAYING sets the stop event. The caller wakes with no picture captured, hence E_FAIL
  // and not a success with an empty buffer.
  ASSERT_NE(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_EQ(call.Wait(), ZKM37_E_FAIL);
  int32_t size = 0;
  // The running flag is checked before the arguments, so even a size query is refused while
  // paused.
  EXPECT_EQ(zkm37_snapshot_GetSnapshot(element, &size, nullptr, 0), ZKM37_E_UNEXPECTED);
}

// try-pull-sample gives the next picture itself, with its caps, to callers
// that cannot pass raw pointers (language bindings); "waiting" tells when a
// caller starts and stops waiting.
TEST(Snapshot, TryPullSampleAndWaitingNotifications) {
  Harnessed h("zkm37snapshot", kBgrCaps);
  GstElement* element = h.get()->element;
  std::atomic<int> notified{0};
  g_signal_connect(element, "notify::waiting", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) {
                     ++*static_cast<std::atomic<int>*>(n);
                   }),
                   &notified);
  h.PassThrough(Picture(230400, 0x01));
  GstSample* none = nullptr;
  g_signal_emit_by_name(element, "try-pull-sample", guint64{0}, &none);
  EXPECT_EQ(none, nullptr);  // nothing came at once
  EXPECT_EQ(notified, 2);
  notified = 0;

  GstSample* sample = nullptr;
  std::thread caller([&] {
    g_signal_emit_by_name(element, "try-pull-sample", guint64{GST_CLOCK_TIME_NONE}, &sample);
  });
  WaitUntilWaiting(element);
  GstBuffer* picture = Picture(230400, 0x03);
  h.PassThrough(gst_buffer_ref(picture));
  caller.join();
  EXPECT_EQ(notified, 2);  // it started waiting, and stopped
  gboolean waiting = TRUE;
  g_object_get(element, "waiting", &waiting, nullptr);
  EXPECT_FALSE(waiting);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(gst_sample_get_buffer(sample), picture);  // the picture itself, not a copy
  GstCaps* expected = gst_caps_from_string(kBgrCaps);
  EXPECT_TRUE(gst_caps_is_equal(gst_sample_get_caps(sample), expected));
  gst_caps_unref(expected);
  gst_sample_unref(sample);
  gst_buffer_unref(picture);

  ASSERT_NE(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  g_signal_emit_by_name(element, "try-pull-sample", guint64{GST_SECOND}, &none);
  EXPECT_EQ(none, nullptr);  // not playing
}

}  // namespace
