// zkm37trigger: a pass-through element that watches the camera's still marker
// and tells the application, by an element message on the bus, that the
// snapshot button was pressed. Pictures pass unchanged and are never copied.
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include "filters/elements.h"
#include "filters/still_marker.h"
#include "filters/zkm37_gst.h"

struct Zkm37Trigger {
  GstBaseTransform parent;
  gint width;  // of the connected format; 0 until one is set
  gint height;
};

struct Zkm37TriggerClass {
  GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(Zkm37Trigger, zkm37_trigger, GST_TYPE_BASE_TRANSFORM)

namespace {

GstStaticCaps gCaps = GST_STATIC_CAPS("video/x-raw");

Zkm37Trigger* Self(GstBaseTransform* trans) {
  return reinterpret_cast<Zkm37Trigger*>(trans);
}

gboolean SetCaps(GstBaseTransform* trans, GstCaps* incaps, GstCaps*) {
  Zkm37Trigger* self = Self(trans);
  gint width = 0, height = 0;
  const GstStructure* s = gst_caps_get_structure(incaps, 0);
  if (!gst_structure_get_int(s, "width", &width)) width = 0;
  if (!gst_structure_get_int(s, "height", &height)) height = 0;
  GST_OBJECT_LOCK(self);
  self->width = width;
  self->height = height;
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

GstFlowReturn TransformInPlace(GstBaseTransform* trans, GstBuffer* buffer) {
  Zkm37Trigger* self = Self(trans);
  GST_OBJECT_LOCK(self);
  const gint width = self->width, height = self->height;
  GST_OBJECT_UNLOCK(self);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;  // passed on untested
  const bool marked =
      zkm37::filters::HasStillMarker(std::span<const uint8_t>(map.data, map.size), width, height);
  gst_buffer_unmap(buffer, &map);
  if (marked) {
    // Which picture: an application that keeps the recent pictures (or the
    // recording) finds the still by these.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime running =
        trans->segment.format == GST_FORMAT_TIME
            ? gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, pts)
            : GST_CLOCK_TIME_NONE;
    GstStructure* event = gst_structure_new(ZKM37_SNAPSHOT_MESSAGE, "event-code", G_TYPE_INT,
                                            ZKM37_SNAPSHOT_EVENT_CODE, "param1", G_TYPE_INT, 0,
                                            "param2", G_TYPE_INT, 0, "timestamp", G_TYPE_UINT64,
                                            pts, "running-time", G_TYPE_UINT64, running, nullptr);
    // Outside a pipeline there is no bus and the message is dropped.
    gst_element_post_message(GST_ELEMENT(trans), gst_message_new_element(GST_OBJECT(trans), event));
  }
  return GST_FLOW_OK;
}

}  // namespace

static void zkm37_trigger_class_init(Zkm37TriggerClass* klass) {
  zkm37_init_pass_through_class(
      GST_ELEMENT_CLASS(klass), "ZKM37 Twain Hardware Snapshot Trigger Filter",
      "Posts a \"" ZKM37_SNAPSHOT_MESSAGE
      "\" element message (event-code 0x800A) for each "
      "picture that carries the ZKM37 camera's snapshot-button marker; pictures pass unchanged",
      &gCaps, SetCaps, TransformInPlace);
}

static void zkm37_trigger_init(Zkm37Trigger* self) {
  self->width = 0;
  self->height = 0;
  // Pass-through: every buffer goes on as it came; transform_ip only looks.
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
