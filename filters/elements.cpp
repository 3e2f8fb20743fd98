#include "filters/elements.h"

#include <utility>

gboolean zkm37_register_elements(GstPlugin* plugin) {
  // The two filters are added by applications, never picked automatically.
  return gst_element_register(plugin, "zkm37src", GST_RANK_NONE, zkm37_src_get_type()) &&
         gst_element_register(plugin, "zkm37trigger", GST_RANK_NONE, zkm37_trigger_get_type()) &&
         gst_element_register(plugin, "zkm37snapshot", GST_RANK_NONE, zkm37_snapshot_get_type()) &&
         gst_device_provider_register(plugin, "zkm37deviceprovider", GST_RANK_PRIMARY,
                                      zkm37_device_provider_get_type());
}

gboolean zkm37_register_static_plugin(void) {
  return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zkm37",
                                    "ZKM37 camera elements (linked in)", zkm37_register_elements,
                                    ZKM37_VERSION, ZKM37_GST_LICENSE, "zkm37", "zkm37",
                                    ZKM37_GST_ORIGIN);
}

void zkm37_init_pass_through_class(GstElementClass* element, const char* longName,
                                   const char* description, GstStaticCaps* caps,
                                   gboolean (*setCaps)(GstBaseTransform*, GstCaps*, GstCaps*),
                                   GstFlowReturn (*transformInPlace)(GstBaseTransform*,
                                                                     GstBuffer*)) {
  gst_element_class_set_static_metadata(element, longName, "Filter/Video", description,
                                        "zkm37 developers");
  for (const auto& [name, direction] : {std::pair{"sink", GST_PAD_SINK}, {"src", GST_PAD_SRC}}) {
    GstCaps* padCaps = gst_static_caps_get(caps);
    gst_element_class_add_pad_template(
        element, gst_pad_template_new(name, direction, GST_PAD_ALWAYS, padCaps));
    // gst_static_caps_get gives a new reference and the pad template takes its own, so this one
    // has to be released in both rounds.
    gst_caps_unref(padCaps);
  }
  GstBaseTransformClass* transform = reinterpret_cast<GstBaseTransformClass*>(element);
  transform->set_caps = setCaps;
  transform->transform_ip = transformInPlace;
  // With equal caps the base class goes into passthrough, where it still calls transform_ip but
  // does not make the buffer writable first.
  transform->passthrough_on_same_caps = TRUE;
}
