// zkm37 bmp2raw: makes a raw still image of the current camera from a
// photograph, for the emulated camera's raw files and for demonstrations.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/safe_file.h"
#include "rawconv/colour_params.h"
#include "rawconv/raw_encoder.h"
#include "tools/command.h"
#include "tools/photo_reader.h"

namespace zkm37::tools {
namespace {

constexpr const char* kUsage =
    "usage: zkm37 bmp2raw [--bits 16|8] IN OUT.raw\n"
    "\n"
    "Makes a raw still image as the current camera stores it: a 1024-byte long header and a\n"
    "1024x768 Bayer mosaic (green-blue / red-green), from a photograph IN (an uncompressed\n"
    "24- or 32-bit bitmap, or a JPEG). The photograph's centre is cropped to 4:3 and scaled\n"
    "to 1024x768; each site keeps its own colour, taken back through the converter's tone\n"
    "table. The header asks for no correction (unit gains and matrix, no black level,\n"
    "neutral picture controls), so 'zkm37 raw2bmp OUT.raw X.bmp' gives the photograph back\n"
    "at 1280x960.\n"
    "\n"
    "  --bits 16   16-bit samples, 1,573,888 bytes in all (default)\n"
    "  --bits 8    8-bit samples, 787,456 bytes in all\n"
    "\n"
    "Exit status: 0 written, 1 failed (the message says why), 2 bad command line.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "zkm37 bmp2raw: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace

int RunBmp2Raw(int argc, char** argv) {
  bool eightBit = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (arg == "--bits") {
      if (i + 1 >= argc) return Usage("--bits needs 16 or 8");
      const std::string v = argv[++i];
      if (v != "16" && v != "8") return Usage("--bits takes 16 or 8, not '" + v + "'");
      eightBit = v == "8";
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return Usage("unknown option '" + arg + "'");
    paths.push_back(arg);
  }
  if (paths.size() != 2) return Usage("need IN and OUT.raw");

  std::vector<uint8_t> bytes;
  if (const files::FileResult r = files::ReadFile(paths[0], kMaxPhotoFileBytes, bytes); !r) {
    std::fprintf(stderr, "zkm37 bmp2raw: %s\n", r.message.c_str());
    return kExitFailure;
  }
  RgbPicture photo;
  std::string why;
  if (!ReadPhoto(bytes, &photo, &why)) {
    std::fprintf(stderr, "zkm37 bmp2raw: %s: %s\n", paths[0].c_str(), why.c_str());
    return kExitFailure;
  }
  const RgbPicture fitted = FitPicture(photo, 1024, 768);
  const std::vector<uint16_t> mosaic =
      rawconv::MosaicFromRgb(fitted.rgb, 1024, 768, rawconv::kLongPipelinePhase);
  const std::vector<uint8_t> image =
      rawconv::MakeLongRawImage(rawconv::LongHeaderFields{}, mosaic, eightBit);

  // Written whole or not at all: a failure leaves any old file (or device) as it was.
  if (const files::FileResult r = files::WriteFile(paths[1], image); !r) {
    std::fprintf(stderr, "zkm37 bmp2raw: %s; nothing written\n", r.message.c_str());
    return kExitFailure;
  }
  std::printf("wrote %s (%zu bytes, 1024x768, %d-bit samples, from %dx%d)\n", paths[1].c_str(),
              image.size(), eightBit ? 8 : 16, photo.width, photo.height);
  return kExitOk;
}

}  // namespace zkm37::tools
