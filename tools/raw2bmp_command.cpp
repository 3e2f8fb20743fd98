// zkm37 raw2bmp: converts a raw still image file into a bitmap with the
// converter the still library uses.
#include <cstdio>
#include <string>

#include "rawconv/converter.h"
#include "rawconv/pipeline_table.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/raw_options.h"

namespace zkm37::tools {
namespace {

constexpr const char* kUsage =
    "usage: zkm37 raw2bmp [--mode M] [--selector S] IN.raw OUT.bmp\n"
    "\n"
    "Converts a raw still image (the camera's .BAY file: a header and Bayer samples) into a\n"
    "24-bit bitmap, exactly as the still library does when it saves a raw picture.\n"
    "\n"
    "  --mode M      header layout and camera generation (default 6, the library's):\n"
    "                0 and 4: 30-byte short header (selectors 0 and 1 only);\n"
    "                6: 1024-byte long header of the current camera; other values: long\n"
    "                header of older cameras (5: with their fixed colour matrix at 640x480)\n"
    "  --selector S  output size (default 3, the library's): 0 640x480, 1 800x600,\n"
    "                2 1024x768, 3 1280x960\n"
    "\n"
    "What each pair reads:\n"
    "  selector 3, any mode            1024x768 block, current long header -> 1280x960\n"
    "  selector 2, mode 6              1024x768 block, current long header -> 1024x768\n"
    "  selector 2, other long modes    640x480 block, older long header -> 1024x768\n"
    "  selector 0 or 1, mode 0 or 4    640x480 block, short header -> 640x480 or 800x600\n"
    "  selector 0 or 1, other modes    640x480 block, older long header -> 640x480 or 800x600\n"
    "(zkm37 bmp2raw --mode M --selector S makes an image for each.)\n"
    "\n"
    "OUT.bmp is created or replaced; nothing is written when the conversion fails.\n"
    "Exit status: 0 converted, 1 conversion failed (the message says why), 2 bad command line.\n";

constexpr CommandHelp kHelp{"zkm37 raw2bmp", kUsage};

int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

}  // namespace

int RunRaw2Bmp(int argc, char** argv) {
  RawChoice choice;
  const char* paths[2] = {nullptr, nullptr};
  int npaths = 0;
  static constexpr Option kOptions[] = {kRawModeOption, kRawSelectorOption};
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        TakeRawOption(option, v, &choice);
        return std::string();
      },
      [&](std::string_view operand) {
        if (npaths == 2) return std::string("too many arguments");
        paths[npaths++] = operand.data();
        return std::string();
      });
  if (stop) return *stop;
  if (npaths != 2) return Usage("need IN.raw and OUT.bmp");

  rawconv::ConvertRequest request;
  request.mode = static_cast<int32_t>(choice.mode);
  request.selector = static_cast<uint32_t>(choice.selector);
  request.inputPath = paths[0];
  request.outputPath = paths[1];
  const rawconv::ConvertStatus status = rawconv::Convert(request);
  if (status != rawconv::ConvertStatus::kOk) {
    const bool aboutOutput = status == rawconv::ConvertStatus::kCannotCreateOutput ||
                             status == rawconv::ConvertStatus::kWriteFailed;
    std::fprintf(stderr, "zkm37 raw2bmp: %s: %s\n", aboutOutput ? paths[1] : paths[0],
                 rawconv::ConvertStatusText(status));
    return kExitFailure;
  }
  const auto row = rawconv::ChoosePipeline(request.mode, request.selector);
  std::printf("wrote %s (%d x %d)\n", paths[1], row ? row->width : 0, row ? row->height : 0);
  return kExitOk;
}

}  // namespace zkm37::tools
