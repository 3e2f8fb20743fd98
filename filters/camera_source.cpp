// zkm37src: a live source of I420 pictures from a camera served by zkm37d.
//
// It connects when it starts, offers the sizes and frame rates the daemon
// offers, opens and runs the camera's stream at the negotiated format, and
// pushes each picture exactly as the daemon delivered it (the still marker
// included), timed by the daemon's capture times. A daemon that goes away ends
// the stream (EOS); a missing or busy camera is an element error.
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "client/camera_client.h"
#include "common/bitmap.h"
#include "common/stream_formats.h"
#include "filters/elements.h"

namespace {

using zkm37::NTSTATUS;
using zkm37::STATUS_DEVICE_BUSY;
using zkm37::STATUS_SUCCESS;
using zkm37::STATUS_TIMEOUT;
using zkm37::ks::CameraConnection;
using zkm37::ks::CameraStream;

// One read's wait in the daemon; a flush or a stop is seen within it.
constexpr uint32_t kReadSliceMs = 100;
constexpr uint64_t kOneSecond = 10000000;  // 100-ns units

// What the element keeps apart from GObject.
struct SourceState {
  std::mutex lock;  // camera, runtimeDir, offered (read by caps queries on any thread)
  std::string camera;
  std::string runtimeDir;
  zkm37::ks::StreamInfo offered;  // empty until connected
  // Used by the streaming thread (negotiation and reads) and by start/stop,
  // which run while the streaming thread is stopped.
  std::unique_ptr<CameraConnection> connection;
  std::unique_ptr<CameraStream> stream;
  std::atomic<bool> flushing{false};
  std::atomic<bool> resync{true};  // map the next picture's time afresh
  GstClockTime frameDuration = GST_CLOCK_TIME_NONE;
  GstClockTime firstPts = 0;
  uint64_t firstMs = 0;
  uint64_t frames = 0;
  zkm37::ks::CameraStream::Picture picture;
};

}  // namespace

struct Zkm37Src {
  GstPushSrc parent;
  SourceState* state;
};

struct Zkm37SrcClass {
  GstPushSrcClass parent_class;
};

G_DEFINE_TYPE(Zkm37Src, zkm37_src, GST_TYPE_PUSH_SRC)

namespace {

enum { kPropCamera = 1, kPropRuntimeDir };

SourceState& State(gpointer object) {
  return *static_cast<Zkm37Src*>(object)->state;
}

// Frames a second of a frame time, rounded to whole frames (333333 -> 30).
gint FramesPerSecond(uint64_t frameTime) {
  return frameTime == 0 ? 0 : static_cast<gint>((kOneSecond + frameTime / 2) / frameTime);
}

GstStructure* FormatStructure(uint32_t width, uint32_t height, gint minFps, gint maxFps) {
  GstStructure* s = gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                      G_TYPE_INT, static_cast<gint>(width), "height", G_TYPE_INT,
                                      static_cast<gint>(height), nullptr);
  if (minFps == maxFps) {
    gst_structure_set(s, "framerate", GST_TYPE_FRACTION, maxFps, 1, nullptr);
  } else {
    gst_structure_set(s, "framerate", GST_TYPE_FRACTION_RANGE, minFps, 1, maxFps, 1, nullptr);
  }
  return s;
}

// Every format the camera can stream, at any rate it offers.
GstCaps* TemplateCaps() {
  GstCaps* caps = gst_caps_new_empty();
  for (const zkm37::StreamFormat& f : zkm37::kStreamFormats) {
    gst_caps_append_structure(
        caps, FormatStructure(f.outputWidth, f.outputHeight, zkm37::kMinFramesPerSecond,
                              zkm37::kMaxFramesPerSecond));
  }
  return caps;
}

// The formats the daemon offers (I420 only), or nullptr when it offers none.
GstCaps* OfferedCaps(const zkm37::ks::StreamInfo& offered) {
  GstCaps* caps = gst_caps_new_empty();
  for (const zkm37::ks::FormatInfo& f : offered.formats) {
    if (f.fourcc != zkm37::kFourccI420 || f.width == 0 || f.height == 0 || f.width > G_MAXINT ||
        f.height > G_MAXINT) {
      continue;
    }
    const gint maxFps = FramesPerSecond(f.minFrameTime);
    const gint minFps = std::max(1, FramesPerSecond(f.maxFrameTime));
    if (maxFps < minFps) continue;
    gst_caps_append_structure(caps, FormatStructure(f.width, f.height, minFps, maxFps));
  }
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    return nullptr;
  }
  return caps;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  SourceState& s = State(object);
  const gchar* text = g_value_get_string(value);
  std::lock_guard lock(s.lock);
  switch (id) {
    case kPropCamera:
      s.camera = text ? text : "";
      break;
    case kPropRuntimeDir:
      s.runtimeDir = text ? text : "";
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  SourceState& s = State(object);
  std::lock_guard lock(s.lock);
  switch (id) {
    case kPropCamera:
      g_value_set_string(value, s.camera.c_str());
      break;
    case kPropRuntimeDir:
      g_value_set_string(value, s.runtimeDir.c_str());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

gboolean Start(GstBaseSrc* src) {
  SourceState& s = State(src);
  std::string camera, runtimeDir;
  {
    std::lock_guard lock(s.lock);
    camera = s.camera;
    runtimeDir = s.runtimeDir;
  }
  std::string error;
  auto connection = CameraConnection::Open(camera, error, runtimeDir);
  if (!connection) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  std::vector<uint8_t> answer;
  NTSTATUS status = STATUS_SUCCESS;
  std::optional<zkm37::ks::StreamInfo> offered;
  if (connection->Call(zkm37::ks::Code::kStreamInfo, {}, answer, error, &status)) {
    offered = zkm37::ks::ParseStreamInfo(answer);
    if (!offered) error = connection->name() + ": unreadable stream information";
  }
  if (!offered) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  GST_INFO_OBJECT(src, "connected to %s", connection->name().c_str());
  std::lock_guard lock(s.lock);
  s.connection = std::move(connection);
  s.offered = std::move(*offered);
  s.frames = 0;
  s.resync = true;
  return TRUE;
}

gboolean Stop(GstBaseSrc* src) {
  SourceState& s = State(src);
  if (s.stream) s.stream->Stop();
  s.stream.reset();
  std::lock_guard lock(s.lock);
  s.connection.reset();
  s.offered.formats.clear();
  return TRUE;
}

GstCaps* GetCaps(GstBaseSrc* src, GstCaps* filter) {
  SourceState& s = State(src);
  GstCaps* caps = nullptr;
  {
    std::lock_guard lock(s.lock);
    if (s.connection) caps = OfferedCaps(s.offered);
  }
  if (caps == nullptr) caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

// 320x240 at 30 frames a second when downstream leaves the choice open, as
// zkm37 capture does.
GstCaps* Fixate(GstBaseSrc* src, GstCaps* caps) {
  caps = gst_caps_make_writable(caps);
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    gint w = 0, h = 0;
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) &&
        w == 320 && h == 240) {
      GstStructure* chosen = gst_caps_steal_structure(caps, i);
      gst_caps_unref(caps);
      caps = gst_caps_new_full(chosen, nullptr);
      break;
    }
  }
  caps = gst_caps_truncate(caps);
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(s, "width", 320);
  gst_structure_fixate_field_nearest_int(s, "height", 240);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", zkm37::kMaxFramesPerSecond, 1);
  return GST_BASE_SRC_CLASS(zkm37_src_parent_class)->fixate(src, caps);
}

gboolean SetCaps(GstBaseSrc* src, GstCaps* caps) {
  SourceState& s = State(src);
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FPS_N(&info) <= 0 ||
      GST_VIDEO_INFO_FPS_D(&info) <= 0 || !s.connection) {
    return FALSE;
  }
  const uint64_t frameTime =
      gst_util_uint64_scale_round(kOneSecond, static_cast<guint64>(GST_VIDEO_INFO_FPS_D(&info)),
                                  static_cast<guint64>(GST_VIDEO_INFO_FPS_N(&info)));
  if (s.stream) s.stream->Stop();
  s.stream.reset();
  std::string error;
  NTSTATUS status = STATUS_SUCCESS;
  CameraStream::Request request;
  request.width = static_cast<uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
  request.height = static_cast<uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
  request.frameTime = frameTime;
  s.stream = CameraStream::Start(*s.connection, request, error, &status);
  if (!s.stream) {
    if (status == STATUS_DEVICE_BUSY) {
      GST_ELEMENT_ERROR(src, RESOURCE, BUSY, ("%s", error.c_str()), (nullptr));
    } else {
      GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("%s", error.c_str()), (nullptr));
    }
    return FALSE;
  }
  if (s.stream->format().imageSize != GST_VIDEO_INFO_SIZE(&info)) {
    GST_ELEMENT_ERROR(
        src, STREAM, FORMAT,
        ("%s: the camera's pictures are %u bytes, %" G_GSIZE_FORMAT " expected",
         s.connection->name().c_str(), s.stream->format().imageSize, GST_VIDEO_INFO_SIZE(&info)),
        (nullptr));
    s.stream.reset();
    return FALSE;
  }
  s.frameDuration =
      gst_util_uint64_scale(GST_SECOND, GST_VIDEO_INFO_FPS_D(&info), GST_VIDEO_INFO_FPS_N(&info));
  s.resync = true;
  gst_base_src_set_blocksize(src, s.stream->format().imageSize);
  GST_INFO_OBJECT(src, "streaming %ux%u, frame time %" G_GUINT64_FORMAT " x 100 ns",
                  s.stream->format().width, s.stream->format().height,
                  s.stream->format().averageFrameTime);
  return TRUE;
}

// The running time now, by the element's clock; 0 without one.
GstClockTime RunningTimeNow(GstElement* element) {
  GstClock* clock = gst_element_get_clock(element);
  if (clock == nullptr) return 0;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

void FreePicture(gpointer data) {
  delete static_cast<std::vector<uint8_t>*>(data);
}

GstFlowReturn Create(GstPushSrc* push, GstBuffer** out) {
  GstBaseSrc* src = GST_BASE_SRC(push);
  SourceState& s = State(push);
  if (!s.stream) return GST_FLOW_NOT_NEGOTIATED;
  std::string error;
  for (;;) {
    if (s.flushing) return GST_FLOW_FLUSHING;
    NTSTATUS status = STATUS_SUCCESS;
    if (s.stream->Read(s.picture, kReadSliceMs, error, &status)) break;
    if (s.flushing) return GST_FLOW_FLUSHING;
    if (status == STATUS_TIMEOUT) continue;  // no picture yet
    if (zkm37::ks::StreamEnded(*s.connection, status)) {
      GST_ELEMENT_WARNING(src, RESOURCE, READ, ("the camera's stream ended: %s", error.c_str()),
                          (nullptr));
      return GST_FLOW_EOS;
    }
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("%s", error.c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
  const zkm37::ks::FrameHeader header = s.picture.header;
  auto* bytes = new std::vector<uint8_t>(std::move(s.picture.data));
  s.picture.data = {};
  GstBuffer* buffer = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(), bytes, FreePicture);
  // The daemon's capture times give the spacing; the first picture after a
  // start or a resume is placed at the running time it arrived.
  if (s.resync.exchange(false) || header.timeMs < s.firstMs) {
    s.firstPts = RunningTimeNow(GST_ELEMENT(src));
    s.firstMs = header.timeMs;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  }
  if (header.dropped != 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  GST_BUFFER_PTS(buffer) = s.firstPts + (header.timeMs - s.firstMs) * GST_MSECOND;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = s.frameDuration;
  GST_BUFFER_OFFSET(buffer) = s.frames;
  GST_BUFFER_OFFSET_END(buffer) = ++s.frames;
  *out = buffer;
  return GST_FLOW_OK;
}

gboolean Unlock(GstBaseSrc* src) {
  State(src).flushing = true;
  return TRUE;
}

gboolean UnlockStop(GstBaseSrc* src) {
  State(src).flushing = false;
  return TRUE;
}

gboolean Query(GstBaseSrc* src, GstQuery* query) {
  SourceState& s = State(src);
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && s.stream &&
      GST_CLOCK_TIME_IS_VALID(s.frameDuration)) {
    // A picture is a frame time old when it arrives; the daemon keeps a few.
    gst_query_set_latency(query, TRUE, s.frameDuration, s.frameDuration * 4);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(zkm37_src_parent_class)->query(src, query);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) State(element).resync = true;
  return GST_ELEMENT_CLASS(zkm37_src_parent_class)->change_state(element, transition);
}

void Finalize(GObject* object) {
  delete static_cast<Zkm37Src*>(static_cast<gpointer>(object))->state;
  G_OBJECT_CLASS(zkm37_src_parent_class)->finalize(object);
}

}  // namespace

static void zkm37_src_class_init(Zkm37SrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;
  g_object_class_install_property(
      object, kPropCamera,
      g_param_spec_string("camera", "Camera",
                          "The camera's name as 'zkm37 cameras' lists it (empty: the first)", "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
  g_object_class_install_property(
      object, kPropRuntimeDir,
      g_param_spec_string("runtime-dir", "Runtime folder",
                          "zkm37d's runtime folder (empty: $ZKM37_RUNTIME_DIR, else /run/zkm37 "
                          "for root, else $XDG_RUNTIME_DIR/zkm37)",
                          "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
  element->change_state = ChangeState;
  gst_element_class_set_static_metadata(
      element, "ZKM37 camera source", "Source/Video",
      "Captures I420 video from a ZKM37 camera served by the zkm37d daemon", "zkm37 developers");
  GstCaps* caps = TemplateCaps();
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  base->start = Start;
  base->stop = Stop;
  base->get_caps = GetCaps;
  base->fixate = Fixate;
  base->set_caps = SetCaps;
  base->unlock = Unlock;
  base->unlock_stop = UnlockStop;
  base->query = Query;
  push->create = Create;
}

static void zkm37_src_init(Zkm37Src* self) {
  self->state = new SourceState();
  GstBaseSrc* base = GST_BASE_SRC(self);
  gst_base_src_set_live(base, TRUE);
  gst_base_src_set_format(base, GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(base, FALSE);
}
