// zkm37-snapshot: one picture from a camera served by zkm37d, taken through
// the video snapshot filter (GetSnapshot) out of a running GStreamer pipeline,
// into a PNG or bitmap file.
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Accepts a whole decimal number up to max and leaves value alone on failure. Empty text stops at
// end == text, and "12ms" at the leftover 'm'. The range is checked before the cast, so a large
// unsigned long is refused rather than truncated.
bool ParseUnsigned(const char* text, unsigned max, unsigned& value) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > max) return false;
  value = static_cast<unsigned>(v);
  return true;
}

// Returns 0 to go on, -1 when help or the version was printed (main then exits with 0), or 2 for a
// usage error. An option that lacks its value fails its hasValue test and ends in the last branch
// as an unexpected argument, as does a second output name.
int Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "--version") {
      std::printf("zkm37-snapshot %s\n", ZKM37_VERSION);
      return -1;
    } else if (arg == "--camera" && hasValue) {
      o.camera = argv[++i];
    } else if (arg == "--runtime-dir" && hasValue) {
      o.runtimeDir = argv[++i];
    } else if (arg == "--size" && hasValue) {
      char extra = 0;
      // The %c catches trailing text: "640x480" converts 2 items, while "640x480p" converts 3 and
      // is refused.
      if (std::sscanf(argv[++i], "%ux%u%c", &o.width, &o.height, &extra) != 2) {
        std::fprintf(stderr, "zkm37-snapshot: --size takes WxH, e.g. 640x480\n");
        return 2;
      }
    } else if (arg == "--skip" && hasValue) {
      if (!ParseUnsigned(argv[++i], 1000, o.skip)) {
        std::fprintf(stderr, "zkm37-snapshot: --skip takes 0 to 1000\n");
        return 2;
      }
    } else if (arg == "--timeout" && hasValue) {
      // The upper limit stays far below 0xFFFFFFFF, which GetSnapshot takes as no time limit, so
      // each wait ends.
      if (!ParseUnsigned(argv[++i], 600000, o.timeoutMs)) {
        std::fprintf(stderr, "zkm37-snapshot: --timeout takes 0 to 600000 ms\n");
        return 2;
      }
    } else if (!arg.empty() && arg[0] != '-' && o.out.empty()) {
      o.out = argv[i];
    } else {
      std::fprintf(stderr, "zkm37-snapshot: unexpected argument %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  if (o.out.empty()) {
    std::fprintf(stderr, "zkm37-snapshot: no output file (see --help)\n");
    return 2;
  }
  return 0;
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
  // Parsing comes before gst_init, so help and usage errors need no GStreamer setup.
  if (int rc = Parse(argc, argv, o); rc != 0) return rc < 0 ? 0 : rc;
  gst_init(nullptr, nullptr);
  // The installed plugin (or GST_PLUGIN_PATH's) is used when present; this
  // program carries the elements itself otherwise.
  if (GstElementFactory* f = gst_element_factory_find("zkm37snapshot")) {
    // The find returned a reference; only the factory's presence matters here.
    gst_object_unref(f);
  } else {
    zkm37_register_static_plugin();
  }
  std::string description = "zkm37src";
  if (!o.camera.empty()) description += " camera=" + Quoted(o.camera);
  if (!o.runtimeDir.empty()) description += " runtime-dir=" + Quoted(o.runtimeDir);
  // These caps fix the size at the source; videoconvert then changes only the pixel format to BGR.
  // The name "snapshot" is what gst_bin_get_by_name looks up below.
  description += " ! video/x-raw,width=" + std::to_string(o.width) +
                 ",height=" + std::to_string(o.height) +
                 " ! videoconvert"
                 " ! video/x-raw,format=BGR ! zkm37snapshot name=snapshot ! fakesink";
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
  // gst_parse_launch can set an error and still return a partly built pipeline, so the error
  // decides and the pipeline is released if there is one.
  if (parseError != nullptr) {
    std::fprintf(stderr, "zkm37-snapshot: %s\n", parseError->message);
    g_error_free(parseError);
    if (pipeline) gst_object_unref(pipeline);
    return 1;
  }
  // Returns a new reference, released separately from the pipeline's at the end.
  GstElement* snapshot = gst_bin_get_by_name(GST_BIN(pipeline), "snapshot");
  int status = 1;
  std::vector<uint8_t> picture;
  // PLAYING may be reached asynchronously, so the second call waits up to 10 seconds for the
  // outcome. Only an outright failure stops here; a change still pending goes on to GetSnapshot.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) ==
          GST_STATE_CHANGE_FAILURE) {
    const std::string why = BusError(pipeline);
    std::fprintf(stderr, "zkm37-snapshot: %s\n", why.empty() ? "cannot play" : why.c_str());
  } else {
    int32_t size = 0;
    // A null buffer asks only for the size, for example 44 + 640 x 480 x 3 = 921644 bytes. If this
    // fails, the loop below does not run and its result is reported.
    int32_t result = zkm37_snapshot_GetSnapshot(snapshot, &size, nullptr, 0);
    // Let exposure settle: take (and drop) --skip pictures first.
    for (unsigned i = 0; result == ZKM37_S_OK && i <= o.skip; ++i) {
      picture.assign(static_cast<size_t>(size), 0);
      result = zkm37_snapshot_GetSnapshot(snapshot, &size, picture.data(), o.timeoutMs);
    }
    if (result != ZKM37_S_OK) {
      // The bus must be read before the pipeline goes to NULL, which by default flushes its
      // messages.
      const std::string why = BusError(pipeline);
      std::fprintf(stderr, "zkm37-snapshot: no picture (GetSnapshot 0x%08X)%s%s\n",
                   static_cast<unsigned>(result), why.empty() ? "" : ": ", why.c_str());
    } else {
      status = 0;
    }
  }
  // Elements must be in NULL before their last reference goes. The picture is already in our own
  // buffer, so the camera is let go before any encoding or writing.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(snapshot);
  gst_object_unref(pipeline);
  if (status != 0) return status;

  std::string why;
  // The image's rows point into `picture`, which must stay unchanged until the file is encoded.
  const auto image = zkm37::filters::ReadSnapshot(picture, why);
  if (!image) {
    std::fprintf(stderr, "zkm37-snapshot: %s\n", why.c_str());
    return 1;
  }
  // The length test keeps size() - 4 from wrapping on short names. The match is case-sensitive:
  // "a.bmp" gives a bitmap, "a.BMP" a PNG.
  const bool bitmap = o.out.size() > 4 && o.out.compare(o.out.size() - 4, 4, ".bmp") == 0;
  const std::vector<uint8_t> file =
      bitmap ? zkm37::filters::EncodeBitmap(*image) : zkm37::filters::EncodePng(*image);
  // Only EncodePng reports failure this way; a bitmap holds at least its headers.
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
