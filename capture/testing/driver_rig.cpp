/*
 * Runs the driver's callbacks against one emulated device, each step passing the callback's status
 * straight back to the test. A successful Allocate also opens the device's picture stream, which
 * Pump then feeds and pictures() reads.
 */
#include "capture/testing/driver_rig.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "capture/testing/video_formats.h"

namespace zkm37::capture::testing {

// policy_ is declared before device_, so it exists when its raw pointer is passed on and is
// destroyed only after the device.
DriverRig::DriverRig(const camclass::DriverRegistration& registration, kernel::VirtualClock& clock,
                     std::unique_ptr<TransferPolicy> policy, emulator::VideoCameraConfig config)
    : callbacks_(*registration.callbacks),
      policy_(std::make_unique<RecordingPolicy>(std::move(policy))),
      device_(registration, clock, std::move(config), policy_.get()) {
  iface_.pipeCount = 1;
  // Bit 7 marks an IN endpoint, so 0x81 is endpoint 1 towards the host.
  iface_.pipes[0].endpointAddress = 0x81;
}

DriverRig::~DriverRig() {
  // Runs while device_ is still alive, and also after an explicit Uninitialize() or when
  // Initialize() was never called.
  Ignore(callbacks_.cameraUninitialize(device_.device()));
}

NTSTATUS DriverRig::Configure() {
  int dataPipe = 0, syncPipe = 0;
  return callbacks_.configure(device_.device(), &iface_, camera().ConfigurationDescriptor(),
                              &dataPipe, &syncPipe);
}

NTSTATUS DriverRig::Initialize() {
  return callbacks_.cameraInitialize(device_.device());
}

NTSTATUS DriverRig::Allocate(size_t format, int64_t averageFrameTime) {
  const VideoDataFormat record = OfferedFormat(format, averageFrameTime);
  std::array<uint8_t, sizeof record> bytes;
  std::memcpy(bytes.data(), &record, sizeof record);
  uint32_t rawLength = 0;
  const NTSTATUS status = callbacks_.allocateBandwidth(device_.device(), bytes, rawLength);
  // After a failure the stream is left as it was, so pictures from an earlier allocation stay
  // readable.
  if (NT_SUCCESS(status)) device_.OpenStream();
  return status;
}

NTSTATUS DriverRig::Start() {
  return callbacks_.startCapture(device_.device());
}

NTSTATUS DriverRig::Stop() {
  return callbacks_.stopCapture(device_.device());
}

NTSTATUS DriverRig::Free() {
  return callbacks_.freeBandwidth(device_.device());
}

NTSTATUS DriverRig::Uninitialize() {
  return callbacks_.cameraUninitialize(device_.device());
}

std::vector<DeliveredPicture>& DriverRig::pictures() {
  // Before the first successful Allocate this is the empty none_; a reference taken then does not
  // follow the stream opened later.
  return device_.stream() ? device_.stream()->pictures : none_;
}

std::vector<std::string> DriverRig::Trace() const {
  std::vector<std::string> trace;
  for (const VendorCall& call : ControlCalls(device_.camera())) {
    if (call.request == 0x05 || call.request == 0x06) continue;
    char text[48];
    // Request 0x0A with value 1 and index 0x12 reads "0A 0001 0012"; direction and length are not
    // shown.
    std::snprintf(text, sizeof text, "%02X %04X %04X", call.request, call.value, call.index);
    trace.emplace_back(text);
  }
  return trace;
}

}  // namespace zkm37::capture::testing
