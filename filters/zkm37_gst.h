/* The zkm37 GStreamer plugin's interface for applications (C and C++).
 *
 * zkm37trigger posts an element message on the bus for every picture that
 * carries the camera's still marker (the snapshot button was pressed):
 *   structure name ZKM37_SNAPSHOT_MESSAGE, fields "event-code" (int,
 *   ZKM37_SNAPSHOT_EVENT_CODE), "param1" and "param2" (int, both 0), and
 *   the marked picture's "timestamp" (its PTS) and "running-time" (guint64,
 *   GST_CLOCK_TIME_NONE when unknown).
 *
 * zkm37snapshot hands single pictures out of a running 24-bit (BGR) stream:
 * zkm37_snapshot_GetSnapshot() below, or the action signal "GetSnapshot" with
 * the same arguments. A snapshot is a 40-byte bitmap information header (24
 * bits a pixel; a negative height, as GStreamer's rows run top-down), 4 zero
 * bytes, then the picture's bytes as they passed the element. For language
 * bindings the action signal "try-pull-sample" (guint64 timeout in
 * nanoseconds, GST_CLOCK_TIME_NONE: no limit) returns the next picture as a
 * GstSample (buffer and caps, no copy), or NULL when none came in time, the
 * element is not playing or another caller waits. The property "waiting"
 * notifies when a caller starts and stops waiting.
 */
#ifndef ZKM37_GST_H
#define ZKM37_GST_H

#include <gst/gst.h>
#include <stdint.h>

G_BEGIN_DECLS

#define ZKM37_SNAPSHOT_MESSAGE "zkm37-snapshot"
#define ZKM37_SNAPSHOT_EVENT_CODE 0x800A

/* Results of GetSnapshot. */
#define ZKM37_S_OK ((int32_t)0)
#define ZKM37_E_POINTER ((int32_t)0x80004003u)     /* nothing captured to copy */
#define ZKM37_E_FAIL ((int32_t)0x80004005u)        /* time limit passed, or paused or stopped */
#define ZKM37_E_UNEXPECTED ((int32_t)0x8000FFFFu)  /* not playing, or another caller waits */
#define ZKM37_E_OUTOFMEMORY ((int32_t)0x8007000Eu) /* buffer smaller than the snapshot size */
#define ZKM37_E_INVALIDARG ((int32_t)0x80070057u)  /* no size argument */

/* A time limit that never passes. */
#define ZKM37_SNAPSHOT_NO_TIME_LIMIT 0xFFFFFFFFu

/* With buffer NULL: writes the snapshot size (44 + width x height x 3) into
 * *size. Otherwise waits at most time_limit_ms for the next picture and copies
 * it, behind the header, into buffer (*size bytes). The element must be
 * PLAYING; one caller may wait at a time; pausing or stopping the pipeline
 * wakes it with ZKM37_E_FAIL. */
static inline int32_t zkm37_snapshot_GetSnapshot(GstElement* snapshot, int32_t* size,
                                                 uint8_t* buffer, uint32_t time_limit_ms) {
  gint result = ZKM37_E_UNEXPECTED;
  g_signal_emit_by_name(snapshot, "GetSnapshot", (gpointer)size, (gpointer)buffer,
                        (guint)time_limit_ms, &result);
  return (int32_t)result;
}

G_END_DECLS

#endif /* ZKM37_GST_H */
