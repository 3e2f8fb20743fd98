// Replays arbitrary bytes as a packet capture through the packet source, the
// driver's frame assembly and the real decoder.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/lifecycle.h"
#include "capture/replay_setup.h"
#include "common/fuzz_target.h"
#include "common/stream_formats.h"
#include "platform/usbcam/capture_replay.h"

namespace {

void Check(bool ok) {
  // A trap ends the process at the failing check, which the fuzzer records as a crash for the
  // current input.
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::usbcam;
  // The driver and its registration are built on the first input and kept for all later ones; each
  // input still gets its own ReplayCamera.
  static auto* driver = new zkm37::capture::StandaloneDriver();
  static zkm37::camclass::DriverRegistration registration;
  Check(driver->ok());
  if (registration.callbacks == nullptr) {
    Check(zkm37::capture::DriverEntry(driver->context(), registration) == zkm37::STATUS_SUCCESS);
  }
  CaptureReader reader({data, size});
  CaptureHeader header;
  std::string error;
  // A refused header is an ordinary outcome for arbitrary bytes, not a finding.
  if (!reader.ReadHeader(header, error)) return 0;
  ReplayCamera camera(registration);
  if (!camera.Prepare(header, error)) return 0;
  PacketSource source(camera.callbacks(), *camera.device());
  Check(source.Start(camera.rawFrameLength()));
  const uint32_t imageSize = zkm37::kStreamFormats[header.formatIndex].imageSize;
  source.onPicture = [&](std::span<const uint8_t> picture, const RawFrameReport& report) {
    Check(picture.size() == imageSize && report.returned == imageSize);
  };
  // The result is ignored because a bad record may end any input; the frames built before it must
  // still pass the checks below.
  FeedCaptureRecords(reader, source, error);
  const PacketSourceStats stats = source.stats();
  Check(stats.overflows == 0 && stats.oddAnswers == 0 && stats.framesDropped == 0);
  return 0;
}
