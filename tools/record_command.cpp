// zkm37 record: a packet capture of the emulated camera streaming through the
// driver.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include "capture/camera_commands.h"
#include "capture/lifecycle.h"
#include "capture/replay_setup.h"
#include "capture/settings_table.h"
#include "common/stream_formats.h"
#include "emulator/video/fault_script.h"
#include "emulator/video/video_camera.h"
#include "platform/files/safe_file.h"
#include "platform/kernel/virtual_clock.h"
#include "platform/usbcam/capture_replay.h"
#include "platform/usbcam/device_class_driver.h"
#include "platform/usbcam/packet_source.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/replace_notice.h"

namespace zkm37::tools {
namespace {

constexpr const char* kRecordUsage =
    "usage: zkm37 record [--size WxH] [--fps N] [--packets COUNT] [--alt A] [--faults SCRIPT]\n"
    "                    CAPTURE\n"
    "\n"
    "Streams the emulated camera through the driver, as a capture application would, and\n"
    "writes every isochronous packet the packet source takes, with the snapshot-button\n"
    "presses the driver saw between them, to the packet capture file CAPTURE (see\n"
    "docs/packet-captures.md). 'zkm37 replay' runs such a file through the driver again.\n"
    "The camera runs in emulated time: one packet per millisecond, as fast as it goes.\n"
    "\n"
    "options:\n"
    "  --size WxH         stream size: 160x120, 176x144, 240x180, 320x240 (default),\n"
    "                     352x288, 640x480\n"
    "  --fps N            requested frame rate 1-30 (default 30); the camera sends 30 and\n"
    "                     the driver thins them\n"
    "  --packets COUNT    packets to record, one per millisecond (default 5000, at most\n"
    "                     10000000)\n"
    "  --alt A            alternate setting 1-7 (packet size 128, 384, 512, 640, 768, 896,\n"
    "                     1023 bytes; default 7)\n"
    "  --faults SCRIPT    inject the faults of a fault script file (format below)\n"
    "  --seed S           seed of the test pattern, the sensor noise and random faults\n"
    "                     (default 1)\n"
    "\n"
    "Exit status: 0 done, 1 failed (the file, the camera), 2 bad command line.\n"
    "\n";

// How often the driver's worker polls the snapshot button while streaming.
constexpr uint64_t kButtonPollMs = 100;

const CommandHelp kHelp{"zkm37 record", kRecordUsage, emulator::kFaultScriptHelp};

int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

// The initial values are the defaults the usage text states and must change together with it.
// format is an index into kStreamFormats, where 3 stands for 320x240; an empty faults means no
// script.
struct Options {
  std::string capture;
  size_t format = 3;
  uint64_t fps = 30;
  uint64_t packets = 5000;
  uint64_t alt = 7;
  uint64_t seed = 1;
  std::string faults;
};

constexpr Option kOptions[] = {
    {.name = "--size", .kind = ValueKind::kStreamSize},
    FrameRateOption("--fps"),
    {.name = "--packets", .kind = ValueKind::kCount, .min = 1, .max = 10000000},
    {.name = "--alt", .kind = ValueKind::kCount, .min = 1, .max = 7},
    {.name = "--seed", .kind = ValueKind::kCount, .min = 0, .max = UINT64_MAX},
    {.name = "--faults", .kind = ValueKind::kText},
};

std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        const std::string_view name = option.name;
        if (name == "--size") o.format = *FindStreamFormat(v.size.width, v.size.height);
        if (name == "--fps") o.fps = v.count;
        if (name == "--packets") o.packets = v.count;
        if (name == "--alt") o.alt = v.count;
        if (name == "--seed") o.seed = v.count;
        if (name == "--faults") o.faults = v.text;
        return std::string();
      },
      [&](std::string_view operand) {
        if (!o.capture.empty()) return "more than one capture file: " + std::string(operand);
        o.capture = operand;
        return std::string();
      });
  if (stop) return stop;
  if (o.capture.empty()) return Usage("the capture file to write is missing");
  return std::nullopt;
}

}  // namespace

int RunRecord(int argc, char** argv) {
  Options o;
  if (auto status = ParseOptions(argc, argv, o)) return *status;

  emulator::VideoCameraConfig config;
  config.seed = o.seed;
  if (!o.faults.empty()) {
    emulator::ScriptError error;
    // The script is loaded before the output is opened, so a faulty one cannot disturb an existing
    // capture. It also has to be in config before the camera is constructed from it.
    auto script = emulator::LoadFaultScript(o.faults, &error);
    if (!script) {
      return Failure(kHelp.name, emulator::DescribeScriptError(o.faults, error));
    }
    config.faults = *script;
  }

  // Emulated time: the camera's clock, the driver's waits and the packets
  // (one a millisecond) all run on it.
  kernel::VirtualClock clock;
  // The order of these declarations matters: each object is handed ones declared above it, and
  // locals are destroyed in reverse, so the clock outlives its users.
  emulator::VideoCamera camera(clock, config);
  usbcam::DeviceClassDriver classDriver(camera, config.packetSizes);
  capture::StandaloneDriver driver(clock);
  if (!driver.ok()) {
    std::fputs("zkm37 record: out of memory for the decoder\n", stderr);
    return kExitFailure;
  }
  capture::DeviceContext ctx(driver.context(), classDriver);

  // Bandwidth allocation with the chosen alternate setting.
  capture::InterfaceDescription iface;
  // ParseOptions has limited alt to 1-7, so the narrowing keeps its value.
  iface.alternateSetting = static_cast<uint8_t>(o.alt);
  if (classDriver.SelectAlternateInterface(iface) != STATUS_SUCCESS) {
    std::fprintf(stderr, "zkm37 record: the camera refused alternate setting %u\n",
                 static_cast<unsigned>(o.alt));
    return kExitFailure;
  }
  usbcam::CaptureHeader header;
  // Read after the selection has succeeded, so that the size belongs to the chosen alternate
  // setting.
  header.maxPacketSize = iface.pipes[0].maxPacketSize;
  header.formatIndex = static_cast<uint32_t>(o.format);
  // The frame time counts units of 100 ns: 30 fps gives 333333 and 15 fps gives 666666, with the
  // remainder dropped. fps is at least 1, so the division is defined.
  header.averageFrameTime = static_cast<uint32_t>(10000000 / o.fps);
  header.storedClock = 0;
  header.ferProbationLength = ctx.settings[capture::kRowFerProbationLength];
  header.msToSkipPackets = ctx.settings[capture::kRowMsToSkipPackets];
  std::string why;
  // The stream state is built from the header that goes into the file, not from the options, so
  // this run starts from the same values a replay can read back.
  if (!capture::PrepareReplay(ctx, usbcam::StreamStateOf(header), header.averageFrameTime, why)) {
    return Failure(kHelp.name, why);
  }

  // The capture is written under a temporary name and put in place when it
  // is complete; a failure leaves any old file as it was.
  SayIfReplacing("record", o.capture);
  files::OutputFile out;
  if (const files::FileResult r = out.Open(o.capture); !r) {
    return Failure(kHelp.name, r.message);
  }
  // The recorder gets only true or false from the callback, so the reason is kept here for the
  // final message. The callback refers to this string and to out, which must both outlive the
  // recorder.
  std::string writeError;
  usbcam::CaptureRecorder recorder([&](std::span<const uint8_t> bytes) {
    const files::FileResult r = out.Write(bytes);
    if (!r) writeError = r.message;
    return static_cast<bool>(r);
  });
  // The header has to come before any packet. A failed write is not reported at this point: the
  // loop below then runs zero times, and the check after it reports 0 packets.
  recorder.WriteHeader(header);

  // Capture start.
  if (const NTSTATUS status = capture::StartCamera(ctx); status != STATUS_SUCCESS) {
    std::fprintf(stderr, "zkm37 record: the camera did not start (status 0x%08X)\n",
                 static_cast<unsigned>(status));
    return kExitFailure;
  }
  usbcam::PacketSource source(capture::CallbackTable(), ctx);
  // Attached before the first Feed, so that the capture holds the stream from its first packet.
  source.SetRecorder(&recorder);
  if (!source.Start(ctx.stream.rawFrameCapacity)) {
    std::fputs("zkm37 record: out of memory for the raw frame buffers\n", stderr);
    return kExitFailure;
  }
  uint64_t stills = 0;
  // Pictures are only counted, not kept; the recording consists of the packets.
  source.onPicture = [&](std::span<const uint8_t>, const usbcam::RawFrameReport& report) {
    stills += report.still ? 1 : 0;
  };

  // The progress line is for a terminal only; redirected output would fill up with carriage
  // returns.
  const bool progress = isatty(STDERR_FILENO) != 0;
  usb::IsoPacket packet;
  // Ends early at the first failed write, since a capture with a gap is not kept anyway.
  for (uint64_t i = 0; i < o.packets && recorder.ok(); ++i) {
    if (progress && i % 1000 == 0) {
      std::fprintf(stderr, "\rzkm37 record: %llu of %llu packets",
                   static_cast<unsigned long long>(i), static_cast<unsigned long long>(o.packets));
    }
    // The worker's snapshot-button poll between packets.
    if (i % kButtonPollMs == kButtonPollMs - 1) {
      // Reached at i = 99, 199 and so on, once per 100 emulated milliseconds. A failed command
      // counts as not pressed, and only bit 0 of the answer is looked at.
      uint8_t button = 0;
      if (classDriver.ControlVendorCommand(capture::VendorDirection::kIn, 0x05, 0, 1,
                                           std::span<uint8_t>(&button, 1)) == STATUS_SUCCESS &&
          (button & 1) != 0) {
        source.RequestStill();
      }
    }
    camera.NextIsoPacket(packet);
    // The clock moves before the packet is fed, so the driver handles it one millisecond later
    // than the camera produced it. This step is also what makes one packet equal one millisecond.
    clock.Advance(1);
    source.Feed(packet.status, packet.bytes);
  }
  // Goes back to the start of the line and erases it, so the next message does not run into the
  // progress text.
  if (progress) std::fputs("\r\033[K", stderr);
  // Both stops come before the recorder is checked, so the camera is shut down after a failed
  // recording too. The status of StopCamera is dropped and does not affect the exit status.
  source.Stop();
  Ignore(capture::StopCamera(ctx));
  if (!recorder.ok()) {
    std::fprintf(stderr,
                 "zkm37 record: %s after %llu of %llu packets; nothing written (any old file is "
                 "unchanged)\n",
                 writeError.c_str(), static_cast<unsigned long long>(recorder.packets()),
                 static_cast<unsigned long long>(o.packets));
    return kExitFailure;
  }
  // Only this call puts the capture under its final name, and it can still fail after every packet
  // was written.
  if (const files::FileResult r = out.Commit(); !r) {
    return Failure(kHelp.name, r.message + "; nothing written");
  }
  // The index is in range, being either the default or a result of FindStreamFormat.
  const StreamFormat& format = kStreamFormats[o.format];
  const capture::FrameCounters& c = ctx.counters;
  std::printf(
      "zkm37 record: %llu packets of %u bytes at %ux%u, %llu fps requested, in %s; the driver "
      "delivered %u pictures (%llu with the still marker), %u bad frames, %u packet errors\n",
      static_cast<unsigned long long>(recorder.packets()), header.maxPacketSize, format.outputWidth,
      format.outputHeight, static_cast<unsigned long long>(o.fps), o.capture.c_str(),
      c.framesDelivered.get(), static_cast<unsigned long long>(stills), c.badFrames.get(),
      c.packetErrors.get());
  return kExitOk;
}

}  // namespace zkm37::tools
