#include "filters/elements.h"

gboolean zkm37_register_elements(GstPlugin* plugin) {
  // The two filters are added by applications, never picked automatically.
  return gst_element_register(plugin, "zkm37src", GST_RANK_NONE, zkm37_src_get_type()) &&
         gst_element_register(plugin, "zkm37trigger", GST_RANK_NONE, zkm37_trigger_get_type()) &&
         gst_element_register(plugin, "zkm37snapshot", GST_RANK_NONE, zkm37_snapshot_get_type());
}
