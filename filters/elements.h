// The GStreamer elements of the zkm37 plugin and their registration.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

G_BEGIN_DECLS

// zkm37trigger: posts an element message for each picture with the still marker.
GType zkm37_trigger_get_type(void);
// zkm37snapshot: hands single 24-bit pictures to the application (GetSnapshot).
GType zkm37_snapshot_get_type(void);
// zkm37src: pictures from a camera served by zkm37d.
GType zkm37_src_get_type(void);

// zkm37deviceprovider: the cameras zkm37d serves, as GstDevices.
GType zkm37_device_provider_get_type(void);

// Registers the three elements with `plugin` (rank NONE for the two filters)
// and the device provider.
gboolean zkm37_register_elements(GstPlugin* plugin);

// Registers the elements as a plugin "zkm37" linked into the program (tests,
// benchmarks, zkm37-snapshot when no plugin was found). Call after gst_init.
gboolean zkm37_register_static_plugin(void);

// The two filters pass every buffer on as it came (no copy) and only look at it.
// Class set-up shared by both: metadata, "sink" and "src" pads of the same caps,
// and the in-place functions.
void zkm37_init_pass_through_class(GstElementClass* element, const char* longName,
                                   const char* description, GstStaticCaps* caps,
                                   gboolean (*setCaps)(GstBaseTransform*, GstCaps*, GstCaps*),
                                   GstFlowReturn (*transformInPlace)(GstBaseTransform*,
                                                                     GstBuffer*));

G_END_DECLS
