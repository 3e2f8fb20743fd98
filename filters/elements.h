// The GStreamer elements of the zkm37 plugin and their registration.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

// zkm37trigger: posts an element message for each picture with the still marker.
GType zkm37_trigger_get_type(void);
// zkm37snapshot: hands single 24-bit pictures to the application (GetSnapshot).
GType zkm37_snapshot_get_type(void);
// zkm37src: pictures from a camera served by zkm37d.
GType zkm37_src_get_type(void);

// Registers the three elements with `plugin` (rank NONE for the two filters).
gboolean zkm37_register_elements(GstPlugin* plugin);

G_END_DECLS
