// zkm37 capture: pictures from a camera served by zkm37d, into a Y4M file
// (which ffmpeg, GStreamer and most players read) or raw I420.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client/camera_client.h"
#include "common/bitmap.h"
#include "platform/files/safe_file.h"
#include "platform/kernel/clock.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/replace_notice.h"
#include "tools/stop_signals.h"

namespace zkm37::tools {
namespace {

constexpr const char* kCaptureUsage =
    "usage: zkm37 capture [options] OUT\n"
    "\n"
    "Captures pictures from a camera served by zkm37d into OUT ('-' for standard\n"
    "output): a Y4M stream (YUV4MPEG2, 4:2:0) or raw I420 pictures back to back.\n"
    "On a terminal a progress line shows frames, time, rate and dropped frames.\n"
    "Ctrl-C ends the capture early and keeps what was written. After a failed write\n"
    "(a full disk) the whole frames are kept and a torn last one cut off; without a\n"
    "single frame an existing OUT is left as it was.\n"
    "\n"
    "options:\n"
    "  --camera NAME      the camera (default: the first; zkm37 cameras lists them)\n"
    "  --size WxH         160x120, 176x144, 240x180, 320x240 (default), 352x288, 640x480\n"
    "  --fps F            frames a second, 1-30 (default 30)\n"
    "  --frames N         stop after N pictures\n"
    "  --seconds S        stop after S seconds (default 5 when --frames is not given)\n"
    "  --timeout S        give up when the camera sends no picture for S seconds\n"
    "                     (default 10); on a terminal a silence of 3 s or more is\n"
    "                     shown while waiting, and giving up names what the driver's\n"
    "                     watchdog saw\n"
    "  --format FMT       y4m or i420 (default: i420 for a name ending in .i420 or\n"
    "                     .yuv, else y4m)\n";

// A terminal hears of a silent camera once it has been silent this long.
constexpr uint64_t kShowSilenceMs = 3000;

// Zero in frames or seconds means the option was not given. After a successful Parse at least one
// of them is set, and out and format are not empty.
struct Options {
  std::string camera;
  uint32_t width = 320;
  uint32_t height = 240;
  uint32_t fps = 30;
  uint64_t frames = 0;
  double seconds = 0;
  uint32_t timeoutMs = ks::CameraStream::kDefaultTimeoutMs;
  std::string format;
  std::string out;
};

// The length test comes first because the subtraction would wrap for a name shorter than the tail.
bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

constexpr CommandHelp kHelp{"zkm37 capture", kCaptureUsage};

constexpr Option kOptions[] = {
    {.name = "--camera", .kind = ValueKind::kText},
    {.name = "--size", .kind = ValueKind::kStreamSize},
    FrameRateOption("--fps"),
    {.name = "--frames", .kind = ValueKind::kCount, .min = 1, .max = UINT64_MAX},
    {.name = "--seconds", .kind = ValueKind::kSeconds, .max = 86400},
    {.name = "--timeout", .kind = ValueKind::kSeconds, .max = 3600},
    {.name = "--format", .kind = ValueKind::kChoice, .choices = "y4m|i420"},
};

// The exit status when the program should stop now (help shown or a usage
// error said), nothing when it should go on.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        if (option.name == "--camera") o.camera = v.text;
        if (option.name == "--size") o.width = v.size.width, o.height = v.size.height;
        if (option.name == "--fps") o.fps = static_cast<uint32_t>(v.count);
        if (option.name == "--frames") o.frames = v.count;
        if (option.name == "--seconds") o.seconds = v.seconds;
        if (option.name == "--timeout") o.timeoutMs = static_cast<uint32_t>(v.seconds * 1000);
        if (option.name == "--format") o.format = v.text;
        return std::string();
      },
      KeepOneOperand(o.out));
  if (stop) return stop;
  if (o.out.empty()) return UsageError(kHelp, "no output file");
  if (o.frames == 0 && o.seconds == 0) o.seconds = 5;
  if (o.format.empty()) {
    o.format = EndsWith(o.out, ".i420") || EndsWith(o.out, ".yuv") ? "i420" : "y4m";
  }
  return std::nullopt;
}

}  // namespace

int RunCapture(int argc, char** argv) {
  Options o;
  if (const auto stop = Parse(argc, argv, o)) return *stop;

  std::string error;
  auto camera = ks::CameraConnection::Open(o.camera, error);
  if (!camera) {
    return Failure(kHelp.name, error);
  }
  auto stream = ks::CameraStream::Start(*camera, {o.width, o.height, o.fps}, error);
  if (!stream) {
    return Failure(kHelp.name, error);
  }
  const ks::IntersectionAnswer* format = &stream->format();

  // A file is written under a temporary name and put in place at the end
  // (a device or a pipe is written directly); standard output as it goes.
  const bool toStdout = o.out == "-";
  files::OutputFile file;
  if (!toStdout) {
    SayIfReplacing("capture", o.out);
    if (const files::FileResult r = file.Open(o.out); !r) {
      return Failure(kHelp.name, r.message);
    }
  }
  std::string writeError;
  const auto put = [&](std::string_view bytes) {
    if (toStdout) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return true;
      writeError = "standard output: " + std::string(std::strerror(errno));
      return false;
    }
    const files::FileResult r = file.Write(bytes);
    if (!r) writeError = r.message;
    return static_cast<bool>(r);
  };
  const bool y4m = o.format == "y4m";
  if (y4m) {
    char header[96];
    std::snprintf(header, sizeof header, "YUV4MPEG2 W%u H%u F%u:1 Ip A1:1 C420jpeg\n",
                  format->width, format->height, o.fps);
    put(header);
  }
  CatchStopSignals();

  kernel::Clock& clock = kernel::SystemClock();
  const bool progress = isatty(STDERR_FILENO) != 0;
  const uint64_t start = clock.NowMs();
  const uint64_t limitMs = o.seconds > 0 ? static_cast<uint64_t>(o.seconds * 1000) : 0;
  uint64_t frames = 0, dropped = 0, lastShown = 0;
  uint64_t wholeBytes = file.written();  // the file up to the last whole frame
  int status = kExitOk;
  ks::CameraStream::Picture picture;
  while (!StopSignalled()) {
    const uint64_t elapsed = clock.NowMs() - start;
    if ((o.frames != 0 && frames >= o.frames) || (limitMs != 0 && elapsed >= limitMs)) break;
    // A silent camera is waited for up to --timeout; a terminal is told.
    const auto waiting = [&](uint64_t silentMs) {
      if (progress && silentMs >= kShowSilenceMs) {
        std::fprintf(stderr, "\r%s: no picture from the camera for %llu s ", camera->name().c_str(),
                     static_cast<unsigned long long>(silentMs / 1000));
      }
      return !StopSignalled();
    };
    if (!stream->Next(picture, o.timeoutMs, error, waiting)) {
      if (StopSignalled()) break;
      std::fprintf(stderr, "%szkm37 capture: %s\n", progress ? "\n" : "", error.c_str());
      status = kExitFailure;
      break;
    }
    dropped += picture.header.dropped;
    if (picture.data.size() != format->imageSize) {
      writeError = "the camera sent a picture of " + std::to_string(picture.data.size()) +
                   " bytes instead of " + std::to_string(format->imageSize);
    }
    if (!writeError.empty() || (y4m && !put("FRAME\n")) ||
        !put({reinterpret_cast<const char*>(picture.data.data()), picture.data.size()})) {
      std::fprintf(stderr, "%szkm37 capture: %s; stopped after %llu frames\n", progress ? "\n" : "",
                   writeError.c_str(), static_cast<unsigned long long>(frames));
      status = kExitFailure;
      break;
    }
    ++frames;
    wholeBytes = file.written();
    const uint64_t now = clock.NowMs() - start;
    if (progress && now - lastShown >= 250) {
      lastShown = now;
      std::fprintf(stderr, "\r%s: %llu frames, %.1f s, %.1f fps, %llu dropped ",
                   camera->name().c_str(), static_cast<unsigned long long>(frames), now / 1000.0,
                   now ? frames * 1000.0 / static_cast<double>(now) : 0.0,
                   static_cast<unsigned long long>(dropped));
    }
  }
  // The whole frames written are kept, also after a failed write (a full
  // disk): a torn last frame is cut off. Without a single frame there is
  // nothing to keep, and a file that was there stays as it was.
  if (toStdout) {
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "zkm37 capture: standard output: %s\n", std::strerror(errno));
      status = kExitFailure;
    }
  } else if (frames == 0 && !file.direct()) {
    file.Abort();
    std::fprintf(stderr, "zkm37 capture: no frame captured; %s\n",
                 files::WouldReplace(o.out) ? (o.out + " is left as it was").c_str()
                                            : (o.out + " not written").c_str());
    status = kExitFailure;
  } else if (files::FileResult r = file.direct() || file.written() == wholeBytes
                                       ? files::FileResult::Success()
                                       : file.Truncate(wholeBytes);
             !r || !(r = file.Commit())) {
    std::fprintf(stderr, "zkm37 capture: %s; nothing kept\n", r.message.c_str());
    status = kExitFailure;
  }
  stream->Stop();
  const double seconds = static_cast<double>(clock.NowMs() - start) / 1000.0;
  std::fprintf(stderr, "%s%s: %llu frames of %ux%u in %.1f s, %llu dropped%s\n",
               progress ? "\r" : "", o.out.c_str(), static_cast<unsigned long long>(frames),
               format->width, format->height, seconds, static_cast<unsigned long long>(dropped),
               StopSignalled() ? " (interrupted)" : "");
  return status;
}

}  // namespace zkm37::tools
