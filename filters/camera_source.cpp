// zkm37src: a live source of I420 pictures from a camera served by zkm37d.
//
// It connects when it starts, offers the sizes and frame rates the daemon
// offers, opens and runs the camera's stream at the negotiated format, and
// pushes each picture exactly as the daemon delivered it (the still marker
// included). A buffer's time is the running time at which the camera
// delivered the picture: the running time now less the picture's age by the
// daemon's capture time (both on the system's monotonic clock), so pictures
// that waited in the daemon during a pause are not placed ahead of the
// pipeline clock. A daemon that goes away or a camera that is unplugged ends
// the stream (EOS, with a warning); a missing or busy camera is an element
// error; a camera silent for longer than `timeout` gets a warning.
//
// Going from PLAYING to NULL takes one read slice (100 ms) for the streaming
// thread to notice, then the daemon's stop of the capture (up to a second
// while the driver finishes its pass); a daemon that no longer answers is
// not waited for.
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/colorbalance.h>
#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "client/camera_client.h"
#include "common/bitmap.h"
#include "common/stream_formats.h"
#include "filters/elements.h"
#include "filters/picture_controls.h"
#include "filters/picture_timing.h"
#include "filters/source_caps.h"
#include "platform/kernel/clock.h"

namespace {

using zkm37::NTSTATUS;
using zkm37::STATUS_DEVICE_BUSY;
using zkm37::STATUS_SUCCESS;
using zkm37::STATUS_TIMEOUT;
using zkm37::ks::CameraConnection;
using zkm37::ks::CameraStream;

// One read's wait in the daemon; a flush or a stop is seen within it.
constexpr uint32_t kReadSliceMs = 100;

// What the element keeps apart from GObject.
struct SourceState {
  std::mutex lock;  // camera, runtimeDir, offered (read by caps queries on any thread)
  std::string camera;
  std::string runtimeDir;
  std::string deviceName;  // the connected camera's name; empty until connected
  uint32_t timeoutMs = zkm37::ks::CameraStream::kDefaultTimeoutMs;
  zkm37::ks::StreamInfo offered;  // empty until connected
  // Used by the streaming thread (negotiation and reads) and by start/stop,
  // which run while the streaming thread is stopped.
  std::unique_ptr<CameraConnection> connection;
  std::unique_ptr<CameraStream> stream;
  std::atomic<bool> flushing{false};
  std::atomic<bool> resync{true};  // the next picture follows a gap (start, resume)
  GstClockTime frameDuration = GST_CLOCK_TIME_NONE;
  zkm37::filters::PictureTiming timing;
  zkm37::filters::PictureControls controls;
  GList* channels = nullptr;  // GstColorBalanceChannel, one a control
  uint64_t frames = 0;
  zkm37::ks::CameraStream::Picture picture;
};

}  // namespace

struct Zkm37Src {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type, and State() relies on the same address.
  GstPushSrc parent;
  // A pointer, because GObject allocates the instance as plain memory and runs no C++ constructors
  // for it. zkm37_src_init creates the state and Finalize deletes it.
  SourceState* state;
};

struct Zkm37SrcClass {
  GstPushSrcClass parent_class;
};

static void zkm37_src_uri_handler_init(gpointer iface, gpointer data);
static void zkm37_src_color_balance_init(gpointer iface, gpointer data);

G_DEFINE_TYPE_WITH_CODE(Zkm37Src, zkm37_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, zkm37_src_uri_handler_init)
                            G_IMPLEMENT_INTERFACE(GST_TYPE_COLOR_BALANCE,
                                                  zkm37_src_color_balance_init))

namespace {

enum { kPropCamera = 1, kPropRuntimeDir, kPropDeviceName, kPropTimeout };

SourceState& State(gpointer object) {
  return *static_cast<Zkm37Src*>(object)->state;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  SourceState& s = State(object);
  std::lock_guard lock(s.lock);
  switch (id) {
    case kPropCamera: {
      const gchar* text = g_value_get_string(value);
      s.camera = text ? text : "";
      break;
    }
    case kPropRuntimeDir: {
      const gchar* text = g_value_get_string(value);
      s.runtimeDir = text ? text : "";
      break;
    }
    case kPropTimeout:
      s.timeoutMs = g_value_get_uint(value);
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
    case kPropDeviceName:
      g_value_set_string(value, s.deviceName.empty() ? nullptr : s.deviceName.c_str());
      break;
    case kPropTimeout:
      g_value_set_uint(value, s.timeoutMs);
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
  if (!s.controls.Connect(connection->name(), runtimeDir, error)) {
    GST_ELEMENT_WARNING(src, RESOURCE, SETTINGS,
                        ("%s: no picture controls: %s", connection->name().c_str(), error.c_str()),
                        (nullptr));
  }
  {
    std::lock_guard lock(s.lock);
    s.deviceName = connection->name();
    s.connection = std::move(connection);
    s.offered = std::move(*offered);
    s.frames = 0;
    s.resync = true;
  }
  g_object_notify(G_OBJECT(src), "device-name");
  return TRUE;
}

gboolean Stop(GstBaseSrc* src) {
  SourceState& s = State(src);
  if (s.stream) s.stream->Stop();
  s.stream.reset();
  s.controls.Disconnect();
  {
    std::lock_guard lock(s.lock);
    s.connection.reset();
    s.offered.formats.clear();
    s.deviceName.clear();
  }
  g_object_notify(G_OBJECT(src), "device-name");
  return TRUE;
}

GstCaps* GetCaps(GstBaseSrc* src, GstCaps* filter) {
  SourceState& s = State(src);
  GstCaps* caps = nullptr;
  {
    std::lock_guard lock(s.lock);
    if (s.connection) caps = zkm37::filters::OfferedCaps(s.offered);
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
    // gst_structure_get_int fails on a range, so only a structure with both sizes fixed can match
    // here.
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) &&
        w == 320 && h == 240) {
      // Stealing takes the structure out of the caps, so it survives the unref and becomes the
      // sole entry of the new caps. The loop must end here, as the caps it was walking are gone.
      GstStructure* chosen = gst_caps_steal_structure(caps, i);
      gst_caps_unref(caps);
      caps = gst_caps_new_full(chosen, nullptr);
      break;
    }
  }
  // Without an exact match the first structure wins, and the calls below pull any ranges in it
  // towards 320x240 and the highest rate. Fields already fixed stay as they are, and the parent
  // class settles whatever is left.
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
  const uint64_t frameTime = gst_util_uint64_scale_round(
      zkm37::filters::kOneSecond, static_cast<guint64>(GST_VIDEO_INFO_FPS_D(&info)),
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
  s.timing.Reset();
  // The stream's start loaded the stored settings: the application's own
  // picture controls go on top.
  if (!s.controls.Apply(error)) {
    GST_ELEMENT_WARNING(src, RESOURCE, SETTINGS, ("%s", error.c_str()), (nullptr));
  }
  gst_base_src_set_blocksize(src, s.stream->format().imageSize);
  GST_INFO_OBJECT(src, "streaming %ux%u, frame time %" G_GUINT64_FORMAT " x 100 ns",
                  s.stream->format().width, s.stream->format().height,
                  s.stream->format().averageFrameTime);
  return TRUE;
}

// The running time now, by the element's clock; GST_CLOCK_TIME_NONE without one.
GstClockTime RunningTimeNow(GstElement* element) {
  GstClock* clock = gst_element_get_clock(element);
  if (clock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

// Called by GStreamer when the wrapped memory is released, which may be after the element is gone;
// the vector therefore belongs to the buffer and not to SourceState.
void FreePicture(gpointer data) {
  delete static_cast<std::vector<uint8_t>*>(data);
}

GstFlowReturn Create(GstPushSrc* push, GstBuffer** out) {
  GstBaseSrc* src = GST_BASE_SRC(push);
  SourceState& s = State(push);
  if (!s.stream) return GST_FLOW_NOT_NEGOTIATED;
  std::string error;
  uint32_t timeoutMs = 0;
  {
    std::lock_guard lock(s.lock);
    timeoutMs = s.timeoutMs;
  }
  uint64_t silentMs = 0;
  bool warned = false;
  for (;;) {
    if (s.flushing) return GST_FLOW_FLUSHING;
    NTSTATUS status = STATUS_SUCCESS;
    if (s.stream->Read(s.picture, kReadSliceMs, error, &status)) break;
    if (s.flushing) return GST_FLOW_FLUSHING;
    if (status == STATUS_TIMEOUT) {  // no picture yet
      silentMs += kReadSliceMs;
      if (timeoutMs != 0 && silentMs >= timeoutMs && !warned) {
        // The stream runs on: the camera may come back (the driver restarts a
        // stalled one), but the application hears of the silence.
        warned = true;
        const std::string why = zkm37::ks::DescribeSilence(*s.connection, silentMs);
        GST_ELEMENT_WARNING(src, RESOURCE, READ, ("%s", why.c_str()), (nullptr));
      }
      continue;
    }
    if (zkm37::ks::StreamEnded(*s.connection, status)) {
      // The daemon went away or closed the stream, or the camera was unplugged:
      // the recording so far ends as it would at its end.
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
  const GstClockTime running = RunningTimeNow(GST_ELEMENT(src));
  if (s.resync.exchange(false) || header.dropped != 0) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  }
  GST_BUFFER_PTS(buffer) = s.timing.Place(
      GST_CLOCK_TIME_IS_VALID(running) ? running : zkm37::filters::PictureTiming::kNone,
      zkm37::kernel::SystemClock().NowMs(), header.timeMs);
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = s.frameDuration;
  GST_BUFFER_OFFSET(buffer) = s.frames;
  GST_BUFFER_OFFSET_END(buffer) = ++s.frames;
  *out = buffer;
  return GST_FLOW_OK;
}

// The base class calls this from another thread to get Create to return; the flag stays set until
// UnlockStop, so any further Create returns flushing at once.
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
  // Until a stream runs there is no frame time to report, and the parent class answers. At 30
  // frames a second the answer is about 33 ms at least and 133 ms at most.
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && s.stream &&
      GST_CLOCK_TIME_IS_VALID(s.frameDuration)) {
    // A picture is a frame time old when it arrives; the daemon keeps a few.
    gst_query_set_latency(query, TRUE, s.frameDuration, s.frameDuration * 4);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(zkm37_src_parent_class)->query(src, query);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  // Running time stands still during a pause while capture times go on, so after ten seconds
  // paused the old mapping would stamp pictures ten seconds late. The flag is set before chaining
  // up because the parent's change lets the streaming thread go on.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) State(element).resync = true;
  return GST_ELEMENT_CLASS(zkm37_src_parent_class)->change_state(element, transition);
}

void Finalize(GObject* object) {
  SourceState* state = static_cast<Zkm37Src*>(static_cast<gpointer>(object))->state;
  g_list_free_full(state->channels, g_object_unref);
  delete state;
  G_OBJECT_CLASS(zkm37_src_parent_class)->finalize(object);
}

// zkm37://NAME names a camera as 'zkm37 cameras' lists it; zkm37:// takes the first.
constexpr char kUriScheme[] = "zkm37";
constexpr char kUriPrefix[] = "zkm37://";

GstURIType UriType(GType) {
  return GST_URI_SRC;
}

const gchar* const* UriProtocols(GType) {
  static const gchar* const protocols[] = {kUriScheme, nullptr};
  return protocols;
}

gchar* GetUri(GstURIHandler* handler) {
  SourceState& s = State(handler);
  std::lock_guard lock(s.lock);
  gchar* escaped = g_uri_escape_string(s.camera.c_str(), nullptr, FALSE);
  gchar* uri = g_strconcat(kUriPrefix, escaped, nullptr);
  g_free(escaped);
  return uri;
}

gboolean SetUri(GstURIHandler* handler, const gchar* uri, GError** error) {
  if (uri == nullptr || !g_str_has_prefix(uri, kUriPrefix)) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "not a zkm37:// URI: %s",
                uri ? uri : "(none)");
    return FALSE;
  }
  gchar* name = g_uri_unescape_string(uri + std::strlen(kUriPrefix), nullptr);
  if (name == nullptr || std::strchr(name, '/') != nullptr) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI,
                "%s: expected zkm37://NAME with a camera's name as 'zkm37 cameras' lists it", uri);
    g_free(name);
    return FALSE;
  }
  g_object_set(handler, "camera", name, nullptr);
  g_free(name);
  return TRUE;
}

// The colour balance: the camera's picture controls, done by the camera.
const GList* ListChannels(GstColorBalance* balance) {
  return State(balance).channels;
}

std::optional<size_t> ChannelIndex(GstColorBalance* balance, GstColorBalanceChannel* channel) {
  return channel && channel->label ? State(balance).controls.Find(channel->label) : std::nullopt;
}

void SetBalanceValue(GstColorBalance* balance, GstColorBalanceChannel* channel, gint value) {
  const auto index = ChannelIndex(balance, channel);
  if (!index) return;
  std::string error;
  if (!State(balance).controls.Set(*index, value, error)) {
    GST_WARNING_OBJECT(balance, "%s: %s", channel->label, error.c_str());
    return;
  }
  gst_color_balance_value_changed(balance, channel, State(balance).controls.Get(*index));
}

gint GetBalanceValue(GstColorBalance* balance, GstColorBalanceChannel* channel) {
  const auto index = ChannelIndex(balance, channel);
  return index ? State(balance).controls.Get(*index) : 0;
}

GstColorBalanceType BalanceType(GstColorBalance*) {
  return GST_COLOR_BALANCE_HARDWARE;
}

}  // namespace

static void zkm37_src_color_balance_init(gpointer iface, gpointer) {
  auto* balance = static_cast<GstColorBalanceInterface*>(iface);
  balance->list_channels = ListChannels;
  balance->set_value = SetBalanceValue;
  balance->get_value = GetBalanceValue;
  balance->get_balance_type = BalanceType;
}

static void zkm37_src_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = UriType;
  handler->get_protocols = UriProtocols;
  handler->get_uri = GetUri;
  handler->set_uri = SetUri;
}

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
  g_object_class_install_property(
      object, kPropDeviceName,
      g_param_spec_string("device-name", "Device name",
                          "The name of the camera in use (NULL until the element has started)",
                          nullptr,
                          static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object, kPropTimeout,
      g_param_spec_uint("timeout", "Silence warning",
                        "Milliseconds without a picture before a warning names the camera's "
                        "silence and what the driver's watchdog recorded (0: never); the stream "
                        "waits on",
                        0, G_MAXUINT, zkm37::ks::CameraStream::kDefaultTimeoutMs,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                 GST_PARAM_MUTABLE_PLAYING)));
  element->change_state = ChangeState;
  gst_element_class_set_static_metadata(
      element, "ZKM37 camera source", "Source/Video",
      "Captures I420 video from a ZKM37 camera served by the zkm37d daemon", "zkm37 developers");
  GstCaps* caps = zkm37::filters::TemplateCaps();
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
  for (const auto& c : self->state->controls.channels()) {
    auto* channel =
        static_cast<GstColorBalanceChannel*>(g_object_new(GST_TYPE_COLOR_BALANCE_CHANNEL, nullptr));
    channel->label = g_strdup(c.label.c_str());
    channel->min_value = c.minimum;
    channel->max_value = c.maximum;
    self->state->channels = g_list_append(self->state->channels, channel);
  }
  GstBaseSrc* base = GST_BASE_SRC(self);
  gst_base_src_set_live(base, TRUE);
  gst_base_src_set_format(base, GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(base, FALSE);
}
