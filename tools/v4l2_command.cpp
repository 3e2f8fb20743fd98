// zkm37 v4l2: a camera served by zkm37d as a V4L2 camera for every
// application (browsers, video calls, OBS, ffmpeg), through a v4l2loopback
// device that this command feeds while it runs.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/camera_client.h"
#include "platform/kernel/clock.h"
#include "platform/v4l2/loopback_output.h"
#include "tools/camera_feed.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/stop_signals.h"

namespace zkm37::tools {
namespace {

constexpr const char* kV4l2Usage =
    "usage: zkm37 v4l2 [options]\n"
    "\n"
    "Feeds a camera served by zkm37d into a v4l2loopback device while it runs, so\n"
    "that every V4L2 application (browsers, video calls, OBS, VLC, ffmpeg -f v4l2,\n"
    "GStreamer's v4l2src) can open the camera. The pictures go out as I420 (YU12)\n"
    "at the camera's size and frame rate, exactly as the camera delivers them.\n"
    "When zkm37d goes away or the camera is unplugged, it waits for the camera to\n"
    "be served again and goes on; Ctrl-C (or SIGTERM) stops it and gives the\n"
    "camera and the device back. On a terminal a progress line shows the frames.\n"
    "\n"
    "options:\n"
    "  --camera NAME      the camera (default: the first; zkm37 cameras lists them)\n"
    "  --device PATH      the loopback device (default: the one named \"" ZKM37_V4L2_CARD_LABEL
    "\",\n"
    "                     else the only loopback device)\n"
    "  --size WxH         160x120, 176x144, 240x180, 320x240, 352x288, 640x480\n"
    "                     (default)\n"
    "  --fps F            frames a second, 1-30 (default 30)\n"
    "\n"
    "The device comes from the v4l2loopback module (Debian's v4l2loopback-dkms):\n"
    "  sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"" ZKM37_V4L2_CARD_LABEL
    "\"\n"
    "(the zkm37 package's modprobe.d file sets these options). exclusive_caps=1 makes\n"
    "the device show as a camera only while it is fed, which browsers need.\n"
    "The picture controls stay with zkm37-settings and zkm37 props: a loopback\n"
    "device does not carry a producer's controls.\n";

constexpr CommandHelp kHelp{"zkm37 v4l2", kV4l2Usage};

struct Options {
  FeedRequest request;
  std::string device;
};

constexpr Option kOptions[] = {
    {.name = "--camera", .kind = ValueKind::kText},
    {.name = "--device", .kind = ValueKind::kText},
    {.name = "--size", .kind = ValueKind::kStreamSize},
    FrameRateOption("--fps"),
};

// The exit status when the program should stop now (help shown or a usage
// error said), nothing when it should go on.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        if (option.name == "--camera") o.request.camera = v.text;
        if (option.name == "--device") o.device = v.text;
        if (option.name == "--size")
          o.request.width = v.size.width, o.request.height = v.size.height;
        if (option.name == "--fps") o.request.fps = static_cast<uint32_t>(v.count);
        return std::string();
      },
      UnexpectedArgument);
  if (stop) return stop;
  return std::nullopt;
}

// The loopback device as the feed's sink: its format is set from the
// stream's before the first picture, and kept when the camera comes back.
class LoopbackSink : public PictureSink {
 public:
  explicit LoopbackSink(v4l2::LoopbackOutput& output) : output_(output) {}
  bool Prepare(const ks::IntersectionAnswer& format, std::string& error) override {
    if (format.width == width_ && format.height == height_ &&
        format.averageFrameTime == frameTime_) {
      return true;
    }
    const v4l2::OutputResult r =
        output_.SetFormat(format.width, format.height, format.averageFrameTime);
    if (!r) {
      error = r.message;
      return false;
    }
    width_ = format.width;
    height_ = format.height;
    frameTime_ = format.averageFrameTime;
    return true;
  }
  // Each picture carries the time the daemon took it (its clock is the
  // system's monotonic one, as the device's), not the time it came here.
  bool Put(const ks::FrameHeader& header, std::span<const uint8_t> picture,
           std::string& error) override {
    const v4l2::OutputResult r = output_.Write(picture, header.timeMs);
    if (!r) error = r.message;
    return static_cast<bool>(r);
  }

 private:
  v4l2::LoopbackOutput& output_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint64_t frameTime_ = 0;
};

}  // namespace

int RunV4l2(int argc, char** argv) {
  Options o;
  if (const auto stop = Parse(argc, argv, o)) return *stop;

  // The device first: nothing of the camera is taken for a device that
  // cannot be fed.
  std::string path = o.device;
  if (path.empty()) {
    if (const v4l2::OutputResult r =
            v4l2::ChooseDevice(v4l2::ListLoopbackDevices(), v4l2::LoopbackModuleLoaded(), path);
        !r) {
      return Failure(kHelp.name, r.message);
    }
  }
  v4l2::OutputResult opened;
  auto output = v4l2::LoopbackOutput::Open(path, opened);
  if (!output) {
    // Who may open the device, and how to join them.
    const std::string refusal = opened.status == v4l2::OutputStatus::kNoAccess
                                    ? ks::AccessRefusal(path, R_OK | W_OK)
                                    : std::string();
    return Failure(kHelp.name, refusal.empty() ? opened.message : refusal);
  }
  const std::string shown =
      output->identity().card.empty() ? path : path + " (\"" + output->identity().card + "\")";
  if (v4l2::OffersBothDirections(output->identity())) {
    std::fprintf(stderr,
                 "zkm37 v4l2: note: %s was loaded without exclusive_caps=1; browsers do not "
                 "list it as a camera\n",
                 path.c_str());
  }

  CatchStopSignals();

  kernel::Clock& clock = kernel::SystemClock();
  const bool progress = isatty(STDERR_FILENO) != 0;
  const uint64_t start = clock.NowMs();
  uint64_t pictures = 0, lastShown = 0;
  bool lineOpen = false;  // a progress line waits for its end
  const auto say = [&](const std::string& text) {
    std::fprintf(stderr, "%szkm37 v4l2: %s\n", lineOpen ? "\n" : "", text.c_str());
    lineOpen = false;
  };
  FeedHooks hooks;
  hooks.keepGoing = [] { return !StopSignalled(); };
  hooks.note = [&](FeedNote what, const std::string& text) {
    switch (what) {
      case FeedNote::kStreaming:
        say(text + " -> " + shown + " (Ctrl-C stops)");
        break;
      case FeedNote::kWaiting:
        say(text + "; waiting for the camera (Ctrl-C stops)");
        break;
      case FeedNote::kSilent:
        say(text);
        break;
      case FeedNote::kPicture: {
        ++pictures;
        const uint64_t now = clock.NowMs() - start;
        if (progress && now - lastShown >= 500) {
          lastShown = now;
          std::fprintf(stderr, "\r%s: %llu frames, %.1f s ", path.c_str(),
                       static_cast<unsigned long long>(pictures), now / 1000.0);
          lineOpen = true;
        }
        break;
      }
    }
  };
  LoopbackSink sink(*output);
  const FeedResult result = RunFeed(o.request, sink, hooks, clock);
  if (result.failed) say(result.error);
  const double seconds = static_cast<double>(clock.NowMs() - start) / 1000.0;
  std::fprintf(stderr, "%s%s: %llu frames", lineOpen ? "\r" : "", path.c_str(),
               static_cast<unsigned long long>(result.pictures));
  if (result.width != 0) std::fprintf(stderr, " of %ux%u", result.width, result.height);
  std::fprintf(stderr, " in %.1f s, %llu dropped%s\n", seconds,
               static_cast<unsigned long long>(result.dropped),
               StopSignalled() ? " (interrupted)" : "");
  return result.failed ? kExitFailure : kExitOk;
}

}  // namespace zkm37::tools
