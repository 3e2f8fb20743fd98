// zkm37 clip-frame and zkm37 recompress: the still library's clip services
// on clip files (the camera's AVI clips, as `zkm37 still get` saves them).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/safe_file.h"
#include "stillcam/bitmap_block.h"
#include "stillcam/bitmap_files.h"
#include "stillcam/clip_frame.h"
#include "stillcam/clip_services.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/stop_signals.h"
#include "zkm37api.h"

namespace zkm37::tools {
namespace {

// Two commands that work on a recorded clip file: one extracts its first frame as a bitmap, the
// other codes the clip again into a new AVI. Both collect exactly two paths, input then output,
// and hand the media work to the stillcam library, which returns a result and an explanation in a
// string. Recompression also shares file-level flags with its signal handler and progress
// callback; RunRecompress reads them after the library call to tidy the terminal and choose the
// closing message.
constexpr const char* kClipFrameUsage =
    "usage: zkm37 clip-frame [--size WxH] CLIP OUT.bmp\n"
    "\n"
    "Writes the first frame of the camera clip CLIP (an AVI file as the camera records\n"
    "it) as a 24-bit bitmap, as the still library previews a clip. --size scales it\n"
    "(bilinear, as previews are scaled). Nothing is written when the clip is not in the\n"
    "camera's layout or its first frame does not decode.\n"
    "\n"
    "Exit status: 0 written, 1 failed, 2 bad command line.\n";

constexpr const char* kRecompressUsage =
    "usage: zkm37 recompress CLIP OUT.avi\n"
    "\n"
    "Recompresses the camera clip CLIP as the still library's conversion 3 does: the\n"
    "Motion-JPEG pictures coded again as MPEG-4 Part 2 at 250000 bit/s with a key\n"
    "frame every 4 frames, the sound copied as it is, into the AVI file OUT.avi.\n"
    "On a terminal a progress line shows how far it got. Ctrl-C (or SIGTERM) stops it\n"
    "and keeps what was coded so far as a whole, playable file; a second Ctrl-C ends\n"
    "at once and writes nothing. A failure leaves no file under OUT.avi's name.\n"
    "\n"
    "Exit status: 0 written (also when stopped), 1 failed, 2 bad command line.\n";

constexpr CommandHelp kClipFrameHelp{"zkm37 clip-frame", kClipFrameUsage};
constexpr CommandHelp kRecompressHelp{"zkm37 recompress", kRecompressUsage};

void StopRecompressionOnSignal() {
  (void)stillcam::clips::StopRecompression();  // atomic flags only: safe in a handler
}

// Records that a progress line is on the terminal, so that RunRecompress erases one only if it was
// drawn.
bool progressShown = false;

// The leading carriage return redraws the same line on each call, and the fixed width of three
// digits lets a later value fully cover an earlier one.
void ShowProgress(void*, int32_t percent) {
  std::fprintf(stderr, "\rzkm37 recompress: %3d%%", percent);
  progressShown = true;
}

}  // namespace

int RunClipFrame(int argc, char** argv) {
  std::vector<std::string> paths;
  int32_t width = -1;
  int32_t height = -1;
  static constexpr Option kOptions[] = {
      {.name = "--size", .kind = ValueKind::kSize, .min = 1, .max = 8192}};
  const auto stop = ParseCommandLine(
      kClipFrameHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option&, const OptionValue& v) {
        width = static_cast<int32_t>(v.size.width);
        height = static_cast<int32_t>(v.size.height);
        return std::string();
      },
      KeepOperands(paths));
  if (stop) return *stop;
  if (paths.size() != 2) return UsageError(kClipFrameHelp, "need CLIP and OUT.bmp");

  uint8_t* raw = nullptr;
  uint32_t size = 0;
  std::string why;
  if (stillcam::ExtractClipFrame(paths[0].c_str(), &raw, &size, &why) != S_OK) {
    return Failure(kClipFrameHelp.name, why);
  }
  stillcam::UniqueBitmapBlock block(raw);
  if (width > 0) {
    block.reset(stillcam::ScaleBitmap(block.get(), width, height));
    if (!block) {
      std::fprintf(stderr, "zkm37 clip-frame: the frame cannot be scaled to %dx%d\n", width,
                   height);
      return kExitFailure;
    }
  }
  const auto layout = *stillcam::InspectOwnBitmapBlock(block.get());
  if (!stillcam::WriteBitmapFile(block.get(), paths[1].c_str(), &why)) {
    return Failure(kClipFrameHelp.name, why);
  }
  std::printf("wrote %s (%dx%d, 24-bit)\n", paths[1].c_str(), layout.header.width,
              layout.header.height);
  return kExitOk;
}

int RunRecompress(int argc, char** argv) {
  std::vector<std::string> paths;
  if (const auto stop = ParseCommandLine(kRecompressHelp, {}, ArgsAfterName(argc, argv), nullptr,
                                         KeepOperands(paths))) {
    return *stop;
  }
  if (paths.size() != 2) return UsageError(kRecompressHelp, "need CLIP and OUT.avi");
  // The clip plug-in is the still library's: looked for beside that library.
  stillcam::clips::SetPluginAnchor(reinterpret_cast<const void*>(&DCX_LibraryStartup));
  if (std::string why; FAILED(stillcam::clips::LoadPlugin(&why))) {
    return Failure(kRecompressHelp.name, why);
  }
  if (stillcam::clips::CanRecompressVideo() != S_OK) {
    std::fprintf(stderr,
                 "zkm37 recompress: FFmpeg here lacks the Motion-JPEG decoder or an MPEG-4 "
                 "Part 2 encoder\n");
    return kExitFailure;
  }
  if (files::WouldReplace(paths[1])) {
    std::fprintf(stderr, "zkm37 recompress: %s will be replaced\n", paths[1].c_str());
  }

  CatchStopSignals(StopRecompressionOnSignal, /*secondEndsProcess=*/true);

  const bool terminal = isatty(STDERR_FILENO) != 0;
  std::string why;
  const HRESULT result = stillcam::clips::RecompressClip(
      paths[0].c_str(), paths[1].c_str(), terminal ? &ShowProgress : nullptr, nullptr,
      {.why = &why, .ffmpegErrorsOnly = true});
  if (progressShown) std::fputs("\r\033[K", stderr);
  if (result != S_OK) {
    return Failure(kRecompressHelp.name, why);
  }
  if (StopSignalled()) {
    std::printf("stopped: wrote %s with the part of the clip coded so far\n", paths[1].c_str());
  } else {
    std::printf("wrote %s\n", paths[1].c_str());
  }
  return kExitOk;
}

}  // namespace zkm37::tools
