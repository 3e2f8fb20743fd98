// zkm37 bmp2raw: makes a raw still image of the current camera from a
// photograph, for the emulated camera's raw files and for demonstrations.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/safe_file.h"
#include "rawconv/colour_params.h"
#include "rawconv/pipeline_table.h"
#include "rawconv/raw_encoder.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/photo_reader.h"
#include "tools/raw_options.h"

namespace zkm37::tools {
namespace {

// The defaults named in this text are set elsewhere: 16 bits by eightBit starting as false in
// RunBmp2Raw, mode and selector by the initial values of RawChoice. A change there has to be
// repeated here.
constexpr const char* kUsage =
    "usage: zkm37 bmp2raw [--bits 16|8] [--mode M] [--selector S] IN OUT.raw\n"
    "\n"
    "Makes a raw still image as the camera stores it from a photograph IN (an uncompressed\n"
    "24- or 32-bit bitmap, or a JPEG). By default that is the current camera's: a 1024-byte\n"
    "long header and a 1024x768 Bayer mosaic (green-blue / red-green). The photograph's\n"
    "centre is cropped to 4:3 and scaled to the mosaic's size; each site keeps its own\n"
    "colour, taken back through the converter's tone table. The header asks for no\n"
    "correction (unit gains and matrix, no black level, neutral picture controls), so\n"
    "'zkm37 raw2bmp OUT.raw X.bmp' gives the photograph back at 1280x960.\n"
    "\n"
    "  --bits 16      16-bit samples (default)\n"
    "  --bits 8       8-bit samples\n"
    "  --mode M, --selector S\n"
    "                 make the image that 'zkm37 raw2bmp --mode M --selector S' reads\n"
    "                 (default mode 6, selector 3): a 640x480 mosaic under a 30-byte\n"
    "                 short header for modes 0 and 4 at selectors 0 and 1, under an older\n"
    "                 long header for the other modes at selectors 0 and 1 and at\n"
    "                 selector 2 with modes other than 6\n"
    "\n"
    "Exit status: 0 written, 1 failed (the message says why), 2 bad command line.\n";

// A photograph of the largest size the reader takes (50 million pixels)
// fits in this many bytes even as an uncompressed 32-bit bitmap.

constexpr CommandHelp kHelp{"zkm37 bmp2raw", kUsage};

// Returns the exit status, so that a check in RunBmp2Raw can report its message and leave in one
// statement.
int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

}  // namespace

int RunBmp2Raw(int argc, char** argv) {
  bool eightBit = false;
  RawChoice choice;
  std::vector<std::string> paths;
  static constexpr Option kOptions[] = {
      {.name = "--bits", .kind = ValueKind::kChoice, .choices = "16|8"},
      kRawModeOption,
      kRawSelectorOption,
  };
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        if (!TakeRawOption(option, v, &choice)) eightBit = v.text == "8";
        return std::string();
      },
      KeepOperands(paths));
  if (stop) return *stop;
  if (paths.size() != 2) return Usage("need IN and OUT.raw");
  const auto row = rawconv::ChoosePipeline(static_cast<int32_t>(choice.mode),
                                           static_cast<uint32_t>(choice.selector));
  if (!row) {
    return Usage(
        "no conversion for this selector and mode (selector 0-3; selector 2 needs a "
        "long-header mode)");
  }

  std::vector<uint8_t> bytes;
  if (!ReadInputFile(kHelp.name, paths[0], kMaxPhotoFileBytes, bytes)) return kExitFailure;
  RgbPicture photo;
  std::string why;
  if (!ReadPhoto(bytes, &photo, &why)) {
    return Failure(kHelp.name, paths[0] + ": " + why);
  }
  const RgbPicture fitted = FitPicture(photo, row->sampleWidth(), row->sampleHeight());
  const std::vector<uint8_t> image = rawconv::MakeRawImageFor(*row, fitted.rgb, eightBit);

  // Written whole or not at all: a failure leaves any old file (or device) as it was.
  if (const files::FileResult r = files::WriteFile(paths[1], image); !r) {
    return Failure(kHelp.name, r.message + "; nothing written");
  }
  std::printf("wrote %s (%zu bytes, %s header, %dx%d, %d-bit samples, from %dx%d)\n",
              paths[1].c_str(), image.size(),
              row->header == rawconv::HeaderLayout::kShort ? "short" : "long", row->sampleWidth(),
              row->sampleHeight(), eightBit ? 8 : 16, photo.width, photo.height);
  return kExitOk;
}

}  // namespace zkm37::tools
