// zkm37 snap: one picture from a camera served by zkm37d, as a PNG or JPEG file.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/camera_client.h"
#include "platform/files/safe_file.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/picture_encoding.h"

namespace zkm37::tools {
namespace {

constexpr const char* kSnapUsage =
    "usage: zkm37 snap [options] OUT.png|OUT.jpg\n"
    "\n"
    "Takes one picture from a camera served by zkm37d and writes it as a PNG or\n"
    "JPEG file (by OUT's ending: .png, .jpg or .jpeg). The file appears whole or\n"
    "not at all; an existing file of that name is replaced.\n"
    "\n"
    "options:\n"
    "  --camera NAME   the camera (default: the first; zkm37 cameras lists them)\n"
    "  --size WxH      160x120, 176x144, 240x180, 320x240, 352x288, 640x480 (default)\n"
    "  --quality Q     JPEG quality, 1-100 (default 90)\n"
    "  --timeout S     give up when no picture comes within S seconds (default 10)\n";

// The defaults hold for whatever the command line leaves out. `out` must be given, and Parse
// derives `jpeg` from its ending.
struct Options {
  std::string camera;
  uint32_t width = 640;
  uint32_t height = 480;
  int quality = 90;
  uint32_t timeoutMs = ks::CameraStream::kDefaultTimeoutMs;
  std::string out;
  bool jpeg = false;
};

// Setting bit 0x20 turns an ASCII capital into its small letter ('P' 0x50 becomes 'p' 0x70) and
// leaves the dot as it is. `tail` must therefore be given in lower case.
bool EndsWith(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  const std::string_view end = s.substr(s.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if ((end[i] | 0x20) != tail[i]) return false;  // any case: .PNG, .Jpg
  }
  return true;
}

constexpr CommandHelp kHelp{"zkm37 snap", kSnapUsage};

int Usage(const std::string& message) {
  return UsageError(kHelp, message);
}

constexpr Option kOptions[] = {
    {.name = "--camera", .kind = ValueKind::kText},
    {.name = "--size", .kind = ValueKind::kStreamSize},
    {.name = "--quality", .kind = ValueKind::kCount, .min = 1, .max = 100},
    {.name = "--timeout", .kind = ValueKind::kSeconds, .max = 3600},
};

// The exit status when the program should stop now (help shown or a usage
// error said), nothing when it should go on.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        if (option.name == "--camera") o.camera = v.text;
        if (option.name == "--size") o.width = v.size.width, o.height = v.size.height;
        if (option.name == "--quality") o.quality = static_cast<int>(v.count);
        if (option.name == "--timeout") o.timeoutMs = static_cast<uint32_t>(v.seconds * 1000);
        return std::string();
      },
      KeepOneOperand(o.out));
  if (stop) return stop;
  if (o.out.empty()) return Usage("no output file");
  if (EndsWith(o.out, ".jpg") || EndsWith(o.out, ".jpeg")) {
    o.jpeg = true;
  } else if (!EndsWith(o.out, ".png")) {
    return Usage("the output's name ends in .png, .jpg or .jpeg");
  }
  return std::nullopt;
}

}  // namespace

int RunSnap(int argc, char** argv) {
  Options o;
  if (const auto stop = Parse(argc, argv, o)) return *stop;

  std::string error;
  auto camera = ks::CameraConnection::Open(o.camera, error);
  if (!camera) {
    return Failure(kHelp.name, error);
  }
  auto stream = ks::CameraStream::Start(*camera, {o.width, o.height, 30}, error);
  if (!stream) {
    return Failure(kHelp.name, error);
  }
  ks::CameraStream::Picture picture;
  if (!stream->Next(picture, o.timeoutMs, error)) {
    return Failure(kHelp.name, error);
  }
  stream->Stop();

  const I420Layout layout{stream->format().width, stream->format().height};
  std::vector<uint8_t> encoded;
  const bool encodedOk = o.jpeg ? EncodeJpeg(picture.data, layout, o.quality, encoded, error)
                                : EncodePng(picture.data, layout, encoded, error);
  if (!encodedOk) {
    return Failure(kHelp.name, error);
  }
  const bool replacing = files::WouldReplace(o.out);
  if (const files::FileResult r = files::WriteFile(o.out, encoded); !r) {
    return Failure(kHelp.name, r.message);
  }
  std::printf("%s: %ux%u %s from %s, %zu bytes%s\n", o.out.c_str(), layout.width, layout.height,
              o.jpeg ? "JPEG" : "PNG", camera->name().c_str(), encoded.size(),
              replacing ? " (replaced the old file)" : "");
  return kExitOk;
}

}  // namespace zkm37::tools
