// zkm37 emulate: raw frames of the emulated camera, written to files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/stream_formats.h"
#include "emulator/video/camera_host.h"
#include "emulator/video/fault_script.h"
#include "emulator/video/picture_files.h"
#include "emulator/video/video_camera.h"
#include "platform/files/safe_file.h"
#include "platform/kernel/virtual_clock.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/replace_notice.h"

namespace zkm37::tools {
namespace {

using namespace zkm37::emulator;

constexpr const char* kEmulateUsage =
    "usage: zkm37 emulate --out DIR [--frames N] [--size WxH] [options]\n"
    "\n"
    "Runs the emulated camera streaming at one of the six stream sizes and writes N\n"
    "successive raw frames to DIR as frame-0000.raw, frame-0001.raw, ...: each file is\n"
    "the compacted frame as the driver hands it to the decoder (the packets' payloads\n"
    "without their marker bytes, header packet first: the camera's 13-byte header, then\n"
    "the scan coded at the decode size), with the byte budget (32-bit LE, the file's\n"
    "length) at bytes 1-4 and the quality type at byte 7, as the driver writes them.\n"
    "A frame that a fault damaged is written as frame-NNNN-bad.raw.\n"
    "\n"
    "options:\n"
    "  --out DIR          folder for the frames (created if missing)\n"
    "  --frames N         frames to write (default 10, at most 100000)\n"
    "  --size WxH         160x120, 176x144, 240x180, 320x240 (default), 352x288, 640x480;\n"
    "                     160x120 is coded as 160x128 and 240x180 as 320x240\n"
    "  --alt A            alternate setting 1-7 (packet size 128, 384, 512, 640, 768, 896,\n"
    "                     1023 bytes; default 7)\n"
    "  --fps F            the camera's frame rate, 1-30 (default 30)\n"
    "  --quality T        quality type 0-3 whose tables are uploaded (default 3)\n"
    "  --seed S           seed of the test pattern, the sensor noise and random faults\n"
    "                     (default 1)\n"
    "  --picture FILE     show this PPM, PNG or JPEG picture instead of the test pattern\n"
    "                     (repeat for a slide show)\n"
    "  --hold MS          how long each picture is shown (default 2000)\n"
    "  --faults SCRIPT    inject the faults of a fault script file (format below)\n"
    "  --as-sent          keep bytes 1-4 and 7 as the camera sent them\n"
    "\n"
    "Exit status: 0 done, 1 failed (a file, the camera), 2 bad command line.\n"
    "\n";

const CommandHelp kHelp{"zkm37 emulate", kEmulateUsage, kFaultScriptHelp};

int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

// The defaults are repeated in the text of kEmulateUsage and must change together with it. The
// numbers are 64-bit because ParseNumber fills that type; the ranges in ParseOptions are what lets
// RunEmulate narrow fps, alt, quality and holdMs without loss.
struct Options {
  std::string out;
  uint64_t frames = 10;
  uint32_t width = 320, height = 240;
  uint64_t alt = 7;
  uint64_t fps = 30;
  uint64_t quality = 3;
  uint64_t seed = 1;
  uint64_t holdMs = 2000;
  std::vector<std::string> pictures;
  std::string faults;
  bool asSent = false;
};

// Numbers take C's prefixes (0x hexadecimal).
constexpr auto kAny = NumberBase::kAnyBase;
constexpr Option kOptions[] = {
    {.name = "--out", .kind = ValueKind::kText},
    {.name = "--frames", .kind = ValueKind::kCount, .min = 1, .max = 100000, .base = kAny},
    {.name = "--size", .kind = ValueKind::kStreamSize},
    {.name = "--alt", .kind = ValueKind::kCount, .min = 1, .max = 7, .base = kAny},
    FrameRateOption("--fps", kAny),
    {.name = "--quality", .kind = ValueKind::kCount, .min = 0, .max = 3, .base = kAny},
    {.name = "--seed", .kind = ValueKind::kCount, .min = 0, .max = UINT64_MAX, .base = kAny},
    {.name = "--hold", .kind = ValueKind::kCount, .min = 1, .max = 3600000, .base = kAny},
    {.name = "--picture", .kind = ValueKind::kText},
    {.name = "--faults", .kind = ValueKind::kText},
    {.name = "--as-sent"},
};

// Parses the command line; returns an exit status when it should stop.
std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        const std::string_view name = option.name;
        if (name == "--out") o.out = v.text;
        if (name == "--frames") o.frames = v.count;
        if (name == "--size") o.width = v.size.width, o.height = v.size.height;
        if (name == "--alt") o.alt = v.count;
        if (name == "--fps") o.fps = v.count;
        if (name == "--quality") o.quality = v.count;
        if (name == "--seed") o.seed = v.count;
        if (name == "--hold") o.holdMs = v.count;
        if (name == "--picture") o.pictures.emplace_back(v.text);
        if (name == "--faults") o.faults = v.text;
        if (name == "--as-sent") o.asSent = true;
        return std::string();
      },
      UnexpectedArgument);
  if (stop) return stop;
  if (o.out.empty()) return Usage("--out DIR is required");
  return std::nullopt;
}

struct RawFrame {
  std::vector<uint8_t> bytes;
  bool intact = true;
};

// Collects frames from header packet to header packet, as a packet source
// would: payloads without markers; bad packets spoil the frame.
class FrameCollector {
 public:
  // packetSize includes the marker byte, so an accepted packet adds packetSize - 1 bytes to the
  // frame: 767 for 768-byte packets.
  explicit FrameCollector(size_t packetSize) : p_(packetSize) {}

  // True when a frame was completed by this packet (it is in `done`).
  bool Feed(const usb::IsoPacket& packet, RawFrame& done) {
    // An empty packet passes as valid and is skipped further down without harm to the frame. A
    // packet that is neither empty nor full-sized spoils it.
    const bool valid = packet.status == usb::UsbStatus::kSuccess &&
                       (packet.bytes.empty() || packet.bytes.size() == p_);
    if (!valid) {
      // Before the first header this has no lasting effect, because the header starts a fresh
      // RawFrame.
      current_.intact = false;
      return false;
    }
    if (packet.bytes.empty() || packet.bytes[0] == kMarkerFiller) return false;
    const uint8_t marker = packet.bytes[0];
    bool completed = false;
    // The end of a frame shows only when the next header arrives, so N frames take N + 1 headers
    // and the newest frame waits in current_. The first header completes nothing.
    if (marker == kMarkerHeader) {
      if (open_) {
        done = std::move(current_);
        completed = true;
      }
      // A fresh frame also sets intact back to true. The header packet then goes on to the insert
      // below, since its payload opens the frame.
      current_ = RawFrame{};
      open_ = true;
      expected_ = 0;
    } else if (!open_) {
      return false;
    } else if (marker != expected_) {
      // expected_ stays put on a mismatch, so the packets that follow are dropped too until the
      // awaited marker or a header comes. With 3 awaited, a 5 is dropped, and so are the 6 and 7
      // after it.
      current_.intact = false;
      return false;
    } else {
      // Data packets count from 0 after the header and start over after 127.
      expected_ = (expected_ + 1) % 128;
    }
    current_.bytes.insert(current_.bytes.end(), packet.bytes.begin() + 1, packet.bytes.end());
    return completed;
  }

 private:
  size_t p_;
  bool open_ = false;
  RawFrame current_;
  uint8_t expected_ = 0;
};

// Each frame file is whole or absent; a frame is cheap to make again, so it
// is not flushed to the disk one by one.
constexpr files::WriteOptions kFrameWrite{.sync = false};

}  // namespace

// Works in a fixed order: options, fault script and pictures, output folder, camera. A failing
// step returns before the next one starts, so a bad script or picture creates no folder. Frames
// are written as they complete, and a later failure leaves the earlier files in place.
int RunEmulate(int argc, char** argv) {
  Options o;
  if (auto status = ParseOptions(argc, argv, o)) return *status;

  VideoCameraConfig config;
  config.seed = o.seed;
  config.framesPerSecond = static_cast<uint32_t>(o.fps);
  if (!o.faults.empty()) {
    ScriptError error;
    auto script = LoadFaultScript(o.faults, &error);
    if (!script) {
      return Failure(kHelp.name, DescribeScriptError(o.faults, error));
    }
    config.faults = *script;
  }
  if (!o.pictures.empty()) {
    std::string why;
    config.picture = LoadStillPictures(o.pictures, static_cast<uint32_t>(o.holdMs), &why);
    if (!config.picture) {
      return Failure(kHelp.name, why);
    }
  }

  // The lookup has a result here: the size is the 320x240 default or has passed the same lookup in
  // ParseOptions.
  const StreamFormat& format = kStreamFormats[*FindStreamFormat(o.width, o.height)];
  // The image size request's index for the format's camera size code.
  uint16_t sizeIndex = 0x0503;
  // The index falls as the size code rises: codes 2, 3, 4, 6 and 7 give the low bytes 5, 4, 3, 2
  // and 1, and code 5 shares the index of 4.
  switch (format.sizeCode) {
    case 2:
      sizeIndex = 0x0505;
      break;
    case 3:
      sizeIndex = 0x0504;
      break;
    case 6:
      sizeIndex = 0x0502;
      break;
    case 7:
      sizeIndex = 0x0501;
      break;
    default:
      break;  // 4 and 5: 320x240
  }
  // A folder that already exists is no error. With the error_code form a failure is reported below
  // instead of thrown.
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (ec) {
    std::fprintf(stderr, "zkm37 emulate: cannot create %s: %s\n", o.out.c_str(),
                 ec.message().c_str());
    return kExitFailure;
  }

  // Virtual time: one millisecond per packet, so scripted times line up.
  kernel::VirtualClock clock;
  VideoCamera camera(clock, config);
  std::string why;
  if (!StartStreaming(camera, sizeIndex, static_cast<uint8_t>(o.alt),
                      QualityTables(static_cast<unsigned>(o.quality)),
                      static_cast<uint8_t>(o.quality), &why)) {
    return Failure(kHelp.name, why);
  }
  // The table is indexed by the alternate setting itself, the same value that StartStreaming was
  // given, so the collector and the camera go by one setting.
  const size_t packetSize = kPacketSizes[o.alt];
  FrameCollector collector(packetSize);
  usb::IsoPacket packet;
  RawFrame frame;
  uint64_t written = 0, bad = 0, bytes = 0;
  // A camera that stops sending (a fault script) must not hang the tool.
  const uint64_t tickLimit = o.frames * 2000 + 10000;
  uint64_t ticks = 0;
  ReplaceNotice replacing("emulate");
  for (; written < o.frames && ticks < tickLimit; ++ticks) {
    camera.NextIsoPacket(packet);
    // Advances before the continue, so time passes for packets that complete no frame as well.
    clock.Advance(1);
    if (!collector.Feed(packet, frame)) continue;
    // A damaged frame may be too short to hold the header, and the writes below would then run
    // past its end. The budget stored is the length of the whole file, header included.
    if (!o.asSent && frame.bytes.size() >= kRawHeaderSize) {
      StoreLe32(&frame.bytes[kRawBudgetOffset], static_cast<uint32_t>(frame.bytes.size()));
      frame.bytes[kRawQualityOffset] = static_cast<uint8_t>(o.quality);
    }
    char name[48];
    // Damaged frames take a number too, so the count has no gaps: frame-0001-bad.raw is followed
    // by frame-0002.raw. Four digits are the minimum width, and frame 10000 gets five.
    std::snprintf(name, sizeof name, "frame-%04llu%s.raw", static_cast<unsigned long long>(written),
                  frame.intact ? "" : "-bad");
    const std::string path = (std::filesystem::path(o.out) / name).string();
    // Has to come before the write, after which a file stands under the name in any case.
    replacing.Check(path);
    if (const files::FileResult r = files::WriteFile(path, frame.bytes, kFrameWrite); !r) {
      std::fprintf(stderr, "zkm37 emulate: %s; stopped after %llu of %llu frames\n",
                   r.message.c_str(), static_cast<unsigned long long>(written),
                   static_cast<unsigned long long>(o.frames));
      return kExitFailure;
    }
    ++written;
    bad += frame.intact ? 0 : 1;
    bytes += frame.bytes.size();
  }
  StopStreaming(camera);
  // Ticks are milliseconds, hence the division by 1000 for seconds. The average is a whole-number
  // division, guarded for a run that received no frame.
  std::printf(
      "zkm37 emulate: %llu frame(s) of %ux%u (coded %ux%u) in %s, %zu-byte packets, "
      "%llu bytes a frame on average, %llu damaged, %.3f s of camera time\n",
      static_cast<unsigned long long>(written), o.width, o.height, format.decodeWidth,
      format.decodeHeight, o.out.c_str(), packetSize,
      static_cast<unsigned long long>(written ? bytes / written : 0),
      static_cast<unsigned long long>(bad), static_cast<double>(ticks) / 1000);
  // Falling short here means that the tick limit ended the loop, since a failed write has already
  // returned. The summary above is printed in that case too.
  if (written < o.frames) {
    std::fprintf(stderr, "zkm37 emulate: the camera sent only %llu of %llu frames in %llu ms\n",
                 static_cast<unsigned long long>(written),
                 static_cast<unsigned long long>(o.frames), static_cast<unsigned long long>(ticks));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace zkm37::tools
