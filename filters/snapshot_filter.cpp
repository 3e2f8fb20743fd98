// zkm37snapshot: a pass-through element on a 24-bit RGB (BGR) stream that
// hands the next picture to an application that asks for it (GetSnapshot).
// Pictures pass unchanged; the one captured for a caller is held by reference
// until it is copied.
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>

#include "filters/elements.h"
#include "filters/snapshot_grabber.h"
#include "filters/zkm37_gst.h"

// The parent must stay the first member, because GObject casts between the two pointers. GObject
// allocates the instance without running C++ constructors, so the grabber is a plain pointer,
// created in zkm37_snapshot_init and deleted in Finalize.
struct Zkm37Snapshot {
  GstBaseTransform parent;
  zkm37::filters::SnapshotGrabber* grabber;
};

struct Zkm37SnapshotClass {
  GstBaseTransformClass parent_class;
  gint (*get_snapshot)(Zkm37Snapshot* self, gpointer size, gpointer buffer, guint timeLimitMs);
  GstSample* (*try_pull_sample)(Zkm37Snapshot* self, guint64 timeout);
};

G_DEFINE_TYPE(Zkm37Snapshot, zkm37_snapshot, GST_TYPE_BASE_TRANSFORM)

namespace {

using zkm37::filters::HeldSample;
using zkm37::filters::SnapshotGrabber;

// GetSnapshot returns the grabber's status as a plain integer, which callers compare with the C
// constants, so both sets must have equal values.
static_assert(ZKM37_S_OK == RawValue(zkm37::S_OK) && ZKM37_E_FAIL == RawValue(zkm37::E_FAIL) &&
              ZKM37_E_UNEXPECTED == RawValue(zkm37::E_UNEXPECTED) &&
              ZKM37_E_OUTOFMEMORY == RawValue(zkm37::E_OUTOFMEMORY) &&
              ZKM37_E_INVALIDARG == RawValue(zkm37::E_INVALIDARG) &&
              ZKM37_E_POINTER == RawValue(zkm37::E_POINTER));

GstStaticCaps gCaps = GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("BGR"));

Zkm37Snapshot* Self(gpointer object) {
  return static_cast<Zkm37Snapshot*>(object);
}

enum { kPropWaiting = 1 };
GParamSpec* gWaitingSpec = nullptr;

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == kPropWaiting) {
    g_value_set_boolean(value, Self(object)->grabber->CallerWaiting());
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// A buffer held by one reference, mapped for reading when it is copied.
class HeldBuffer final : public HeldSample {
 public:
  explicit HeldBuffer(GstBuffer* buffer) : buffer_(gst_buffer_ref(buffer)) {}
  ~HeldBuffer() override {
    if (mapped_) gst_buffer_unmap(buffer_, &map_);
    gst_buffer_unref(buffer_);
  }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  GstBuffer* buffer() const { return buffer_; }
  bool Data(std::span<const uint8_t>& data) override {
    if (!mapped_) mapped_ = gst_buffer_map(buffer_, &map_, GST_MAP_READ) != FALSE;
    if (!mapped_) return false;
    data = std::span<const uint8_t>(map_.data, map_.size);
    return true;
  }

 private:
  GstBuffer* buffer_;
  GstMapInfo map_{};
  bool mapped_ = false;
};

gboolean SetCaps(GstBaseTransform* trans, GstCaps* incaps, GstCaps*) {
  GstVideoInfo info;
  // Returning FALSE refuses the caps and leaves the grabber's earlier format in place.
  if (!gst_video_info_from_caps(&info, incaps)) return FALSE;
  // GStreamer's rows run from the top of the picture.
  Self(trans)->grabber->SetFormat(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), true);
  return TRUE;
}

GstFlowReturn TransformInPlace(GstBaseTransform* trans, GstBuffer* buffer) {
  // The function runs only if a caller waits, and before OnSample returns, so the buffer is still
  // valid. Otherwise the picture passes without an extra reference.
  Self(trans)->grabber->OnSample([buffer] { return std::make_unique<HeldBuffer>(buffer); });
  return GST_FLOW_OK;
}

gint GetSnapshot(Zkm37Snapshot* self, gpointer size, gpointer buffer, guint timeLimitMs) {
  return RawValue(self->grabber->GetSnapshot(static_cast<int32_t*>(size),
                                             static_cast<uint8_t*>(buffer), timeLimitMs));
}

// The next picture as it passed, with the caps it passed with; nullptr when
// none came within `timeout` (nanoseconds, GST_CLOCK_TIME_NONE: no limit),
// the element is not playing or another caller waits.
GstSample* TryPullSample(Zkm37Snapshot* self, guint64 timeout) {
  const uint32_t limitMs =
      timeout == GST_CLOCK_TIME_NONE
          ? zkm37::filters::kSnapshotNoTimeLimit
          : static_cast<uint32_t>(
                std::min<guint64>(timeout / GST_MSECOND, zkm37::filters::kSnapshotNoTimeLimit - 1));
  std::unique_ptr<HeldSample> held;
  if (FAILED(self->grabber->TakeNextSample(limitMs, held))) return nullptr;
  GstCaps* caps = gst_pad_get_current_caps(GST_BASE_TRANSFORM_SINK_PAD(self));
  GstSample* sample =
      gst_sample_new(static_cast<HeldBuffer*>(held.get())->buffer(), caps, nullptr, nullptr);
  if (caps) gst_caps_unref(caps);
  return sample;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  // The parent goes first, and if it fails the grabber keeps its state. A blocked caller is
  // therefore woken only after the parent's step from PLAYING to PAUSED has returned.
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(zkm37_snapshot_parent_class)->change_state(element, transition);
  if (result == GST_STATE_CHANGE_FAILURE) return result;
  switch (transition) {
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING:
      Self(element)->grabber->Running();
      break;
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
    case GST_STATE_CHANGE_PAUSED_TO_READY:
      Self(element)->grabber->Stopped();
      break;
    default:
      break;
  }
  return result;
}

void Finalize(GObject* object) {
  // The grabber goes first; the parent's finalize is chained last, as GObject expects.
  delete Self(object)->grabber;
  G_OBJECT_CLASS(zkm37_snapshot_parent_class)->finalize(object);
}

}  // namespace

static void zkm37_snapshot_class_init(Zkm37SnapshotClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  object->finalize = Finalize;
  object->get_property = GetProperty;
  gWaitingSpec =
      g_param_spec_boolean("waiting", "Waiting", "An application waits for the next picture", FALSE,
                           static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(object, kPropWaiting, gWaitingSpec);
  element->change_state = ChangeState;
  zkm37_init_pass_through_class(
      element, "Video Snapshot",
      "Passes 24-bit RGB (BGR) video unchanged and copies the next picture, behind a bitmap "
      "header, for an application that calls GetSnapshot",
      &gCaps, SetCaps, TransformInPlace);
  klass->get_snapshot = GetSnapshot;
  // gint GetSnapshot(gpointer size /* gint32* */, gpointer buffer /* guint8* */,
  //                  guint time_limit_ms)
  g_signal_new("GetSnapshot", G_TYPE_FROM_CLASS(klass),
               static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
               G_STRUCT_OFFSET(Zkm37SnapshotClass, get_snapshot), nullptr, nullptr, nullptr,
               G_TYPE_INT, 3, G_TYPE_POINTER, G_TYPE_POINTER, G_TYPE_UINT);
  klass->try_pull_sample = TryPullSample;
  // GstSample* try-pull-sample(guint64 timeout_ns), as appsink's
  g_signal_new("try-pull-sample", G_TYPE_FROM_CLASS(klass),
               static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
               G_STRUCT_OFFSET(Zkm37SnapshotClass, try_pull_sample), nullptr, nullptr, nullptr,
               GST_TYPE_SAMPLE, 1, G_TYPE_UINT64);
}

static void zkm37_snapshot_init(Zkm37Snapshot* self) {
  self->grabber = new SnapshotGrabber(zkm37::kernel::SystemClock());
  self->grabber->waitingChanged = [self] {
    g_object_notify_by_pspec(G_OBJECT(self), gWaitingSpec);
  };
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
