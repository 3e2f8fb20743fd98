// zkm37 replay: a packet capture run through the driver's frame assembly and
// decoder, the pictures and the driver's counters written out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture/lifecycle.h"
#include "capture/replay_setup.h"
#include "platform/files/safe_file.h"
#include "platform/usbcam/capture_replay.h"
#include "platform/usbcam/packet_capture.h"
#include "platform/usbcam/packet_source.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/replace_notice.h"

namespace zkm37::tools {
namespace {

constexpr const char* kReplayUsage =
    "usage: zkm37 replay CAPTURE OUTDIR\n"
    "\n"
    "Runs the packet capture CAPTURE (written by 'zkm37 record' or 'zkm37d --record')\n"
    "through the driver as the camera daemon would: one camera set up as bandwidth\n"
    "allocation and capture start leave it for the stream the capture's header names,\n"
    "every packet through the packet source, every still request as the snapshot\n"
    "button's poll would set it. Writes to OUTDIR (created if missing):\n"
    "  frame-NNNNNN.i420   every picture the driver returned, numbered from 000000 in\n"
    "                      delivery order (planar Y, Cb, Cr; W x H x 3 / 2 bytes)\n"
    "  summary.json        the driver's counters, first packet and frame errors, FER\n"
    "                      mode, packet clock, and one entry per raw frame handed over:\n"
    "                      its packets, bytes returned, whether it counted as delivered\n"
    "                      and whether it carries the still marker\n"
    "The capture format is described in docs/packet-captures.md.\n"
    "\n"
    "Exit status: 0 done, 1 failed (a bad or unreadable capture, an unwritable OUTDIR;\n"
    "what was replayed before a bad record is still written), 2 bad command line.\n";

// Captures are read whole; a longer file is surely not one.
constexpr uintmax_t kMaxCaptureBytes = uintmax_t{4} << 30;

constexpr CommandHelp kHelp{"zkm37 replay", kReplayUsage};

// Ties kHelp to UsageError for the argument checks at the top of RunReplay.
int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

// Pictures and the summary are whole or absent; they are cheap to make again,
// so they are not flushed to the disk one by one.
constexpr files::WriteOptions kOutputWrite{.sync = false};

}  // namespace

int RunReplay(int argc, char** argv) {
  std::vector<std::string> operands;
  if (const auto stop =
          ParseCommandLine(kHelp, {}, ArgsAfterName(argc, argv), nullptr, KeepOperands(operands))) {
    return *stop;
  }
  if (operands.size() != 2) return Usage("give the capture file and the output folder");
  const std::string& capturePath = operands[0];
  const std::filesystem::path outDir = operands[1];

  std::vector<uint8_t> file;
  std::string error;
  if (!ReadInputFile(kHelp.name, capturePath, kMaxCaptureBytes, file)) return kExitFailure;
  usbcam::CaptureReader reader(file);
  usbcam::CaptureHeader header;
  if (!reader.ReadHeader(header, error)) {
    return Failure(kHelp.name, capturePath + ": " + error);
  }
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "zkm37 replay: cannot create %s: %s\n", outDir.c_str(),
                 ec.message().c_str());
    return kExitFailure;
  }

  capture::StandaloneDriver driver;
  camclass::DriverRegistration registration;
  if (!driver.ok() || !NT_SUCCESS(capture::DriverEntry(driver.context(), registration))) {
    std::fputs("zkm37 replay: out of memory for the decoder\n", stderr);
    return kExitFailure;
  }
  usbcam::ReplayCamera camera(registration);
  if (!camera.Prepare(header, error)) {
    return Failure(kHelp.name, capturePath + ": " + error);
  }
  usbcam::PacketSource source(camera.callbacks(), *camera.device());
  if (!source.Start(camera.rawFrameLength())) {
    std::fputs("zkm37 replay: out of memory for the raw frame buffers\n", stderr);
    return kExitFailure;
  }
  std::vector<usbcam::RawFrameReport> rawFrames;
  source.onRawFrame = [&](const usbcam::RawFrameReport& report) { rawFrames.push_back(report); };
  uint64_t pictures = 0;
  bool writeFailed = false;
  ReplaceNotice replacing("replay");
  source.onPicture = [&](std::span<const uint8_t> picture, const usbcam::RawFrameReport&) {
    char name[48];
    std::snprintf(name, sizeof name, "frame-%06llu.i420",
                  static_cast<unsigned long long>(pictures));
    if (writeFailed) return;
    const std::string path = (outDir / name).string();
    replacing.Check(path);
    if (const files::FileResult r = files::WriteFile(path, picture, kOutputWrite); !r) {
      std::fprintf(stderr, "zkm37 replay: %s; %llu pictures were written before it\n",
                   r.message.c_str(), static_cast<unsigned long long>(pictures));
      writeFailed = true;
      return;
    }
    ++pictures;
  };

  std::function<void(size_t)> progress;
  if (isatty(STDERR_FILENO) != 0) {
    progress = [&file](size_t offset) {
      std::fprintf(stderr, "\rzkm37 replay: %zu%%", offset * 100 / file.size());
    };
  }
  const bool complete = usbcam::FeedCaptureRecords(reader, source, error, progress);
  if (progress) std::fputs("\r\033[K", stderr);
  source.Stop();
  const std::string summary = capture::ReplaySummaryJson(*camera.device(), rawFrames);
  const std::filesystem::path summaryPath = outDir / "summary.json";
  if (const files::FileResult r = files::WriteFile(summaryPath.string(), summary, kOutputWrite);
      !r) {
    return Failure(kHelp.name, r.message);
  }
  if (writeFailed) return kExitFailure;
  const capture::ReplayCounts c = capture::ReplayCountsOf(*camera.device());
  std::printf("zkm37 replay: %llu pictures in %s (%u delivered, %u bad frames, %u packet errors)\n",
              static_cast<unsigned long long>(pictures), outDir.c_str(), c.framesDelivered,
              c.badFrames, c.packetErrors);
  if (!complete) {
    return Failure(kHelp.name,
                   capturePath + ": " + error + "; the records before it were replayed");
  }
  return kExitOk;
}

}  // namespace zkm37::tools
