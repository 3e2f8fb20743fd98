// zkm37-snapshot: one picture from a camera served by zkm37d, taken through
// the video snapshot filter (GetSnapshot) out of a running GStreamer pipeline,
// into a PNG or bitmap file.
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/version.h"
#include "filters/elements.h"
#include "filters/snapshot_image.h"
#include "filters/zkm37_gst.h"
#include "platform/files/safe_file.h"

namespace {

constexpr const char* kUsage =
    "usage: zkm37-snapshot [options] OUT.png|OUT.bmp\n"
    "\n"
    "Runs the pipeline\n"
    "  zkm37src ! videoconvert ! video/x-raw,format=BGR ! zkm37snapshot ! fakesink\n"
    "and asks the snapshot element for the next picture once the camera streams\n"
    "(after --skip pictures, so that exposure can settle). Writes a PNG, or a\n"
    "24-bit bitmap for a name ending in .bmp.\n"
    "\n"
    "options:\n"
    "  --camera NAME       the camera (default: the first; zkm37 cameras lists them)\n"
    "  --runtime-dir DIR   zkm37d's runtime folder (default: $ZKM37_RUNTIME_DIR, ...)\n"
    "  --size WxH          the camera's picture size (default 640x480)\n"
    "  --skip N            pictures to let pass first (default 15)\n"
    "  --timeout MS        how long to wait for the picture (default 5000)\n"
    "  -h, --help          this text\n"
    "  --version           the program's version\n";

// The defaults are repeated by hand in kUsage, so change both together. An empty camera or
// runtimeDir leaves that property of zkm37src unset.
struct Options {
  std::string camera;
  std::string runtimeDir;
  unsigned width = 640;
  unsigned height = 480;
  unsigned skip = 15;
  unsigned timeoutMs = 5000;
  std::string out;
};

using zkm37::cli::Option;
using zkm37::cli::ValueKind;

constexpr zkm37::cli::ProgramHelp kHelp{"zkm37-snapshot", kUsage, nullptr, ZKM37_VERSION};

constexpr Option kOptions[] = {
    {.name = "--camera", .kind = ValueKind::kText},
    {.name = "--runtime-dir", .kind = ValueKind::kText},
    {.name = "--size", .kind = ValueKind::kStreamSize},
    {.name = "--skip", .kind = ValueKind::kCount, .min = 0, .max = 1000},
    {.name = "--timeout", .kind = ValueKind::kCount, .min = 0, .max = 600000},
};

// The exit status when the program should stop now (help shown or a usage
// error said), nothing when it should go on.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  const auto stop = zkm37::cli::ParseCommandLine(
      kHelp, kOptions, zkm37::cli::ArgsAfterName(argc, argv),
      [&](const Option& option, const zkm37::cli::OptionValue& v) {
        const std::string_view name = option.name;
        if (name == "--camera") o.camera = v.text;
        if (name == "--runtime-dir") o.runtimeDir = v.text;
        if (name == "--size") o.width = v.size.width, o.height = v.size.height;
        if (name == "--skip") o.skip = static_cast<unsigned>(v.count);
        if (name == "--timeout") o.timeoutMs = static_cast<unsigned>(v.count);
        return std::string();
      },
      zkm37::cli::KeepOneOperand(o.out));
  if (stop) return stop;
  if (o.out.empty()) return zkm37::cli::UsageError(kHelp, "no output file");
  return std::nullopt;
}

// The first error on the bus, if any.
std::string BusError(GstElement* pipeline) {
  // Does not wait: an empty bus gives an empty string. The pop removes the error and discards
  // other messages queued before it. The bus, the message and the parsed GError are each owned
  // here and must be released.
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string text;
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(m, &error, nullptr);
    text = error ? error->message : "error";
    if (error) g_error_free(error);
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  return text;
}

// Quotes a value for gst_parse_launch, so that spaces or a '!' in it stay part of the property
// instead of splitting the pipeline. The text a"b becomes "a\"b".
std::string Quoted(const std::string& value) {
  std::string q = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const auto stop = Parse(argc, argv, o)) return *stop;
  gst_init(nullptr, nullptr);
  // The installed plugin (or GST_PLUGIN_PATH's) is used when present; this
  // program carries the elements itself otherwise.
  if (GstElementFactory* f = gst_element_factory_find("zkm37snapshot")) {
    gst_object_unref(f);
  } else {
    zkm37_register_static_plugin();
  }
  std::string description = "zkm37src";
  if (!o.camera.empty()) description += " camera=" + Quoted(o.camera);
  if (!o.runtimeDir.empty()) description += " runtime-dir=" + Quoted(o.runtimeDir);
  description += " ! video/x-raw,width=" + std::to_string(o.width) +
                 ",height=" + std::to_string(o.height) +
                 " ! videoconvert"
                 " ! video/x-raw,format=BGR ! zkm37snapshot name=snapshot ! fakesink";
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
  if (parseError != nullptr) {
    std::fprintf(stderr, "zkm37-snapshot: %s\n", parseError->message);
    g_error_free(parseError);
    if (pipeline) gst_object_unref(pipeline);
    return 1;
  }
  GstElement* snapshot = gst_bin_get_by_name(GST_BIN(pipeline), "snapshot");
  int status = 1;
  std::vector<uint8_t> picture;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) ==
          GST_STATE_CHANGE_FAILURE) {
    const std::string why = BusError(pipeline);
    std::fprintf(stderr, "zkm37-snapshot: %s\n", why.empty() ? "cannot play" : why.c_str());
  } else {
    int32_t size = 0;
    int32_t result = zkm37_snapshot_GetSnapshot(snapshot, &size, nullptr, 0);
    // Let exposure settle: take (and drop) --skip pictures first.
    for (unsigned i = 0; result == ZKM37_S_OK && i <= o.skip; ++i) {
      picture.assign(static_cast<size_t>(size), 0);
      result = zkm37_snapshot_GetSnapshot(snapshot, &size, picture.data(), o.timeoutMs);
    }
    if (result != ZKM37_S_OK) {
      const std::string why = BusError(pipeline);
      std::fprintf(stderr, "zkm37-snapshot: no picture (GetSnapshot 0x%08X)%s%s\n",
                   static_cast<unsigned>(result), why.empty() ? "" : ": ", why.c_str());
    } else {
      status = 0;
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(snapshot);
  gst_object_unref(pipeline);
  if (status != 0) return status;

  std::string why;
  const auto image = zkm37::filters::ReadSnapshot(picture, why);
  if (!image) {
    std::fprintf(stderr, "zkm37-snapshot: %s\n", why.c_str());
    return 1;
  }
  const bool bitmap = o.out.size() > 4 && o.out.compare(o.out.size() - 4, 4, ".bmp") == 0;
  const std::vector<uint8_t> file =
      bitmap ? zkm37::filters::EncodeBitmap(*image) : zkm37::filters::EncodePng(*image);
  if (file.empty()) {
    std::fprintf(stderr, "zkm37-snapshot: cannot encode the picture\n");
    return 1;
  }
  if (const auto written = zkm37::files::WriteFile(o.out, file); !written) {
    std::fprintf(stderr, "zkm37-snapshot: %s\n", written.message.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s: %ux%u snapshot\n", o.out.c_str(), image->width, image->height);
  return 0;
}
