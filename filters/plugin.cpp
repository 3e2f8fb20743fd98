// libgstzkm37.so: the plugin GStreamer loads (GST_PLUGIN_PATH, or the system's
// plugin folder once installed).
#include <gst/gst.h>

#include "filters/elements.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) {
  return zkm37_register_elements(plugin);
}

}  // namespace

#define PACKAGE "zkm37"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zkm37,
                  "ZKM37 camera: a source for the zkm37d daemon, the snapshot trigger filter and "
                  "the video snapshot filter",
                  PluginInit, ZKM37_VERSION, ZKM37_GST_LICENSE, "zkm37", ZKM37_GST_ORIGIN)
