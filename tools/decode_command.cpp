// zkm37 decode: decodes one raw video frame file into an I420 picture file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "common/stream_formats.h"
#include "decoder/decoder.h"
#include "platform/files/safe_file.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/replace_notice.h"

namespace zkm37::tools {
namespace {

// Decodes one frame held in a file and writes the picture to another. RunDecode settles the whole
// command line before it reads a file, so a usage error returns 2 without touching the disk, and
// troubles with the frame or the files return 1. The decoder is opened, given its gamma curve,
// used for a single frame and closed again before the outcome is examined. The output file is
// touched only after the frame has decoded.
constexpr const char* kDecodeUsage =
    "usage: zkm37 decode FRAME WIDTH HEIGHT OUT.i420 [--output WxH] [--gamma K]\n"
    "\n"
    "Decodes one raw video frame, as the capture driver hands it to the decoder (the\n"
    "camera's 13-byte header with the byte budget at bytes 1-4 and the quality type at\n"
    "byte 7, then the compressed scan), into a planar I420 picture file (Y, then Cb,\n"
    "then Cr; W x H x 3/2 bytes). The header is used as it stands.\n"
    "\n"
    "WIDTH HEIGHT is the decode size the camera coded: 160x128, 176x144, 320x240,\n"
    "352x288 or 640x480.\n"
    "  --output WxH   the picture size to write (default: the decode size);\n"
    "                 160x120 crops a 160x128 frame, 240x180 decimates a 320x240 one\n"
    "  --gamma K      brighten the luma with gamma curve K, 0 (none, the default) to 9\n"
    "\n"
    "When the frame does not decode, nothing is written. ZKM37_FORCE_SCALAR=1 in the\n"
    "environment decodes with the plain reference code instead of the fast (SIMD) paths;\n"
    "the picture is the same.\n"
    "Exit status: 0 written, 1 the frame did not decode or a file failed, 2 bad command line.\n";

constexpr CommandHelp kHelp{"zkm37 decode", kDecodeUsage};

int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

// Width and height must match within one table entry; a width from one format with the height of
// another is refused.
bool IsDecodeSize(unsigned w, unsigned h) {
  for (const StreamFormat& f : kStreamFormats) {
    if (f.decodeWidth == w && f.decodeHeight == h) return true;
  }
  return false;
}

// Sizes on the command line are checked against the decode sizes; larger
// numbers are refused as they are read.
constexpr unsigned kMaxSide = 10000;

// Raw frames are at most a few hundred kilobytes; refuse anything absurd.
constexpr uint64_t kMaxFrameFile = 64u << 20;

}  // namespace

int RunDecode(int argc, char** argv) {
  std::vector<const char*> positional;
  unsigned outW = 0, outH = 0, gamma = 0;
  static constexpr Option kOptions[] = {
      {.name = "--output", .kind = ValueKind::kSize, .min = 0, .max = kMaxSide},
      {.name = "--gamma", .kind = ValueKind::kCount, .min = 0, .max = 9},
  };
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        if (option.name == "--output") outW = v.size.width, outH = v.size.height;
        if (option.name == "--gamma") gamma = static_cast<unsigned>(v.count);
        return std::string();
      },
      [&](std::string_view operand) {
        positional.push_back(operand.data());
        return std::string();
      });
  if (stop) return *stop;
  if (positional.size() != 4) return Usage("wants FRAME WIDTH HEIGHT OUT.i420");

  const auto w = ParseUnsigned(positional[1], kMaxSide);
  const auto h = ParseUnsigned(positional[2], kMaxSide);
  const unsigned width = w ? static_cast<unsigned>(*w) : 0;
  const unsigned height = h ? static_cast<unsigned>(*h) : 0;
  if (!w || !h || !IsDecodeSize(width, height)) {
    return Usage(std::string("'") + positional[1] + " " + positional[2] +
                 "' is not a decode size (160 128, 176 144, 320 240, 352 288 or 640 480)");
  }
  if (outW == 0) {
    outW = width;
    outH = height;
  }
  const bool sameSize = outW == width && outH == height;
  const bool crop = width == 160 && height == 128 && outW == 160 && outH == 120;
  const bool decimate = width == 320 && height == 240 && outW == 240 && outH == 180;
  if (!sameSize && !crop && !decimate) {
    return Usage("a " + std::to_string(width) + "x" + std::to_string(height) +
                 " frame cannot give " + std::to_string(outW) + "x" + std::to_string(outH) +
                 " (only 160x128 -> 160x120 and 320x240 -> 240x180 change the size)");
  }

  std::vector<uint8_t> raw;
  if (!ReadInputFile(kHelp.name, positional[0], kMaxFrameFile, raw)) return kExitFailure;
  if (raw.size() < kRawHeaderSize) {
    std::fprintf(stderr, "zkm37 decode: %s holds %zu bytes, less than the 13-byte frame header\n",
                 positional[0], raw.size());
    return kExitFailure;
  }
  const unsigned quality = raw[kRawQualityOffset];
  const int32_t budget = static_cast<int32_t>(LoadLe32(raw.data() + kRawBudgetOffset));
  if (quality > 3) {
    std::fprintf(stderr, "zkm37 decode: %s: quality type %u (byte 7) is not 0 to 3\n",
                 positional[0], quality);
    return kExitFailure;
  }

  // This process is the decoder's only user, so no decoder lock is needed.
  if (!decoder::OpenDecoder()) {
    std::fprintf(stderr, "zkm37 decode: out of memory for the decoder\n");
    return kExitFailure;
  }
  decoder::SelectGamma(gamma);
  decoder::DecoderSettings settings;
  settings.gammaIndex = static_cast<uint8_t>(gamma);
  std::vector<uint8_t> picture(size_t{outW} * outH * 3 / 2);
  uint32_t bytes = 0;
  const bool ok =
      decoder::DecodeFrame(settings, raw, picture, width, height, outW, outH, kFourccI420, bytes);
  decoder::CloseDecoder();
  if (!ok) {
    std::fprintf(stderr,
                 "zkm37 decode: %s does not decode at %ux%u: its scan is short or corrupt "
                 "(byte budget %d, %zu scan bytes); nothing written\n",
                 positional[0], width, height, budget, raw.size() - kRawHeaderSize);
    return kExitFailure;
  }
  // Written whole or not at all: a failure leaves any old file as it was.
  SayIfReplacing("decode", positional[3]);
  if (const files::FileResult r = files::WriteFile(positional[3], {picture.data(), bytes}); !r) {
    return Failure(kHelp.name, r.message + "; nothing written");
  }
  std::printf("%s: %ux%u I420, %u bytes (decoded at %ux%u, quality type %u, gamma %u)\n",
              positional[3], outW, outH, bytes, width, height, quality, gamma);
  return kExitOk;
}

}  // namespace zkm37::tools
