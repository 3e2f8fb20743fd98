/*
 * Sets up a lone camera from a capture's header and pushes the recorded packets and still requests
 * through a packet source in file order. Prepare comes first: it turns the header into a
 * StreamState for the driver's prepareReplay, after which rawFrameLength gives the length the
 * source is started with. FeedCaptureRecords then drains the reader. CaptureHeaderFor goes the
 * other way, from a live stream's state to a header.
 */
#include "platform/usbcam/capture_replay.h"

#include <algorithm>

namespace zkm37::usbcam {

// Refuses both services, so a driver that asks for hardware during a replay gets an error status
// instead of an invented answer.
class ReplayCamera::NoClassDriver final : public camclass::CameraClassDriver {
 public:
  NTSTATUS ControlVendorCommand(camclass::VendorDirection, uint8_t, uint16_t, uint16_t,
                                std::span<uint8_t>) override {
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS SelectAlternateInterface(camclass::InterfaceDescription&) override {
    return STATUS_NOT_SUPPORTED;
  }
};

// The device receives a reference to the stub; since device_ is declared after classDriver_, it is
// created later and destroyed earlier.
ReplayCamera::ReplayCamera(const camclass::DriverRegistration& driver)
    : callbacks_(driver.callbacks),
      classDriver_(std::make_unique<NoClassDriver>()),
      device_(camclass::CreateDevice(driver, *classDriver_, nullptr)) {}

ReplayCamera::~ReplayCamera() = default;

bool ReplayCamera::Prepare(const CaptureHeader& header, std::string& error) {
  if (std::string why = CheckCaptureHeader(header); !why.empty()) {
    error = "bad capture header: " + why;
    return false;
  }
  if (!device_) {
    error = "out of memory for the camera";
    return false;
  }
  return callbacks_->prepareReplay(*device_, StreamStateOf(header), header.averageFrameTime, error);
}

uint32_t ReplayCamera::rawFrameLength() const {
  return device_ ? callbacks_->streamState(*device_).rawFrameLength : 0;
}

camclass::StreamState StreamStateOf(const CaptureHeader& header) {
  camclass::StreamState state;
  state.formatIndex = header.formatIndex;
  state.maxPacketSize = header.maxPacketSize;
  state.packetClock = header.storedClock;
  state.ferProbationLength = header.ferProbationLength;
  state.msToSkipPackets = header.msToSkipPackets;
  return state;
}

CaptureHeader CaptureHeaderFor(const camclass::StreamState& state, int64_t averageFrameTime) {
  CaptureHeader h;
  h.maxPacketSize = state.maxPacketSize;
  h.formatIndex = state.formatIndex;
  // Clamped while still 64 bits wide, before the narrowing: 0 or a negative time becomes 1, and a
  // larger one stops at kCaptureMaxFrameTime.
  h.averageFrameTime = static_cast<uint32_t>(
      std::clamp<int64_t>(averageFrameTime, 1, int64_t{kCaptureMaxFrameTime}));
  h.storedClock = state.packetClock;
  h.ferProbationLength = state.ferProbationLength;
  h.msToSkipPackets = state.msToSkipPackets;
  return h;
}

// The reader must already be past the header. Next returns false both at the end and at a bad
// record, so only the error text tells the two apart.
bool FeedCaptureRecords(CaptureReader& reader, PacketSource& source, std::string& error,
                        const std::function<void(size_t offset)>& progress) {
  CaptureRecord record;
  uint64_t count = 0;
  while (reader.Next(record, error)) {
    // Counts only when a callback is given; the first report comes at record 4096, the next at
    // 8192.
    if (progress && ++count % 4096 == 0) progress(record.offset);
    if (record.type == RecordType::kStillRequest) {
      source.RequestStill();
    } else {
      source.Feed(static_cast<usb::UsbStatus>(record.status), record.bytes);
    }
  }
  return error.empty();
}

}  // namespace zkm37::usbcam
