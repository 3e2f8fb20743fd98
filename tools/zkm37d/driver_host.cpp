#include "tools/zkm37d/driver_host.h"

#include <algorithm>
#include <ctime>

#include "capture/stream_records.h"
#include "common/property_wire.h"
#include "common/stream_formats.h"
#include "platform/files/safe_file.h"

namespace zkm37::daemon {
namespace {

// The maximum packet size of each alternate setting of interface 0, from a
// configuration descriptor (0 for settings it does not describe).
std::array<uint16_t, 9> PacketSizes(const std::vector<uint8_t>& d) {
  std::array<uint16_t, 9> sizes{};
  int alt = -1;
  for (size_t i = 0; i + 1 < d.size() && d[i] >= 2; i += d[i]) {
    const uint8_t length = d[i];
    const uint8_t type = d[i + 1];
    if (i + length > d.size()) break;
    if (type == 4 && length >= 9) {  // interface
      alt = d[i + 2] == 0 ? d[i + 3] : -1;
    } else if (type == 5 && length >= 7 && alt >= 0 && alt < 9 && (d[i + 3] & 3) == 1) {
      sizes[static_cast<size_t>(alt)] = static_cast<uint16_t>((d[i + 4] | (d[i + 5] << 8)) & 0x7FF);
    }
  }
  return sizes;
}

// The stream's run states as the stream class numbers them.

}  // namespace

DriverHost::DriverHost(const camclass::DriverRegistration& driver, kernel::Clock& clock,
                       std::unique_ptr<policy::TransferPolicy> policy,
                       std::unique_ptr<usb::VideoDevice> device, emulator::VideoCamera* emulated)
    : driver_(driver),
      calls_(*driver.callbacks),
      clock_(clock),
      policy_(std::move(policy)),
      device_(std::move(device)),
      emulated_(emulated) {
  source_ = device_.get();
  if (emulated_ != nullptr) {
    paced_ = std::make_unique<usbcam::PacedVideoDevice>(clock_, *device_);
    source_ = paced_.get();
  }
  classDriver_ = std::make_unique<usbcam::DeviceClassDriver>(
      *source_, PacketSizes(device_->ConfigurationDescriptor()));
  camera_ = camclass::CreateDevice(driver_, *classDriver_, policy_.get());
}

uint32_t DriverHost::DeviceState() {
  return camera_ ? calls_.deviceState(*camera_) : 0;
}

DriverHost::~DriverHost() {
  Uninitialize();
}

NTSTATUS DriverHost::Initialize() {
  if (!camera_) return STATUS_INSUFFICIENT_RESOURCES;
  camclass::InterfaceDescription iface;
  iface.pipeCount = 1;
  iface.pipes[0].endpointAddress = 0x81;
  int dataPipe = 0, syncPipe = 0;
  NTSTATUS status =
      calls_.configure(*camera_, &iface, device_->ConfigurationDescriptor(), &dataPipe, &syncPipe);
  if (!NT_SUCCESS(status)) return status;
  initialized_ = true;  // from here on removal undoes what was done
  return calls_.cameraInitialize(*camera_);
}

void DriverHost::Uninitialize() {
  if (!initialized_) return;
  StopPump();
  Ignore(calls_.cameraUninitialize(*camera_));
  initialized_ = false;
}

NTSTATUS DriverHost::AllocateBandwidth(size_t formatIndex, int64_t averageFrameTime,
                                       ks::PacketCapShortfall& shortfall) {
  if (formatIndex >= kStreamFormatCount) return STATUS_INVALID_PARAMETER;
  const capture::VideoDataRange& range = capture::OfferedRanges()[formatIndex];
  capture::VideoDataFormat format{};
  format.header = range.header;
  format.header.formatSize = sizeof(capture::VideoDataFormat);
  format.videoInfo = range.videoInfo;
  format.videoInfo.averageTimePerFrame = averageFrameTime;
  format.bitmap = range.bitmap;
  const NTSTATUS status = calls_.allocateBandwidth(
      *camera_, std::span(reinterpret_cast<const uint8_t*>(&format), sizeof format), rawLength_);
  if (!NT_SUCCESS(status)) {
    // The driver says only that it failed; a packet cap below what the size
    // needs is the user's setting to change, not a lack of bandwidth.
    uint32_t cap = 0, smallestPacket = 0;
    if (!calls_.packetCapShortfall(*camera_, formatIndex, cap, smallestPacket)) return status;
    shortfall = {cap, smallestPacket};
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (!packets_) packets_ = std::make_unique<usbcam::PacketSource>(calls_, *camera_);
  // Before the first packet the packet clock is still the stored one.
  captureHeader_ = usbcam::CaptureHeaderFor(calls_.streamState(*camera_), averageFrameTime);
  return STATUS_SUCCESS;
}

NTSTATUS DriverHost::StartCapture(PictureSink sink, PictureBuffer buffer) {
  if (!packets_) return STATUS_INVALID_DEVICE_STATE;  // no bandwidth allocated
  const NTSTATUS status = calls_.startCapture(*camera_);
  if (!NT_SUCCESS(status)) return status;
  if (!packets_->Start(rawLength_)) {
    Ignore(calls_.stopCapture(*camera_));
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  BeginRecording();
  calls_.streamRunState(*camera_, static_cast<uint32_t>(wire::RunState::kRun));
  sink_ = std::move(sink);
  packets_->pictureBuffer = std::move(buffer);
  packets_->onPicture = [this](std::span<const uint8_t> picture, const usbcam::RawFrameReport&) {
    if (sink_) sink_(picture, packetUs_);
  };
  stopPump_ = false;
  if (paced_) paced_->Resume();
  pump_ = std::make_unique<kernel::Thread>(clock_, [this] { Pump(); });
  return STATUS_SUCCESS;
}

void DriverHost::Pump() {
  usb::IsoPacket packet;
  while (!stopPump_) {
    source_->NextIsoPacket(packet);
    packetUs_ = kernel::MonotonicUs();
    if (stopPump_) break;
    if (packet.status == usb::UsbStatus::kTimeout && packet.bytes.empty()) continue;
    if (packet.status == usb::UsbStatus::kNoDevice && packet.bytes.empty()) {
      // The camera left the bus: no packet will come again.
      MarkUnplugged();
      break;
    }
    packets_->Feed(packet.status, packet.bytes);
  }
}

void DriverHost::MarkUnplugged() {
  // Through the clock: readers waiting for a picture are woken and told.
  clock_.Notify([this] { unplugged_ = true; });
}

void DriverHost::StopPump() {
  stopPump_ = true;
  if (paced_) paced_->Cancel();
  if (pump_) {
    pump_->Join();
    pump_.reset();
  }
  sink_ = nullptr;
  if (packets_) packets_->pictureBuffer = nullptr;
}

NTSTATUS DriverHost::StopCapture() {
  StopPump();
  if (packets_) packets_->Stop();
  EndRecording();
  calls_.streamRunState(*camera_, static_cast<uint32_t>(wire::RunState::kStop));
  return calls_.stopCapture(*camera_);
}

void DriverHost::BeginRecording() {
  if (recordFolder_.empty()) return;
  recordingFile_ = recordFolder_ + "/" + recordName_ + "-" +
                   std::to_string(static_cast<long long>(std::time(nullptr))) + "-" +
                   std::to_string(++recordRuns_) + ".zkmpkt";
  // Written under a temporary name and put in place (never over another
  // file) when the run ends.
  if (const files::FileResult r = recordOut_.Open(recordingFile_, {.overwrite = false}); !r) {
    recordingFile_ = "(not recording: " + r.message + ")";
    return;
  }
  recorder_ = std::make_unique<usbcam::CaptureRecorder>([this](std::span<const uint8_t> bytes) {
    return static_cast<bool>(recordOut_.Write(bytes));
  });
  recorder_->WriteHeader(captureHeader_);
  packets_->SetRecorder(recorder_.get());
}

void DriverHost::EndRecording() {
  if (!recordOut_.is_open()) return;
  packets_->SetRecorder(nullptr);
  const bool ok = recorder_->ok();
  recorder_.reset();
  // What was recorded is kept, also when a write failed part-way.
  if (!recordOut_.Commit() || !ok) recordingFile_ += " (incomplete: write failed)";
}

NTSTATUS DriverHost::FreeBandwidth() {
  return calls_.freeBandwidth(*camera_);
}

NTSTATUS DriverHost::Property(bool set, std::span<const uint8_t> buffer,
                              std::vector<uint8_t>& answer) {
  // The KS buffer: the 24-byte identification, then the data buffer, which
  // the driver reads (set) or fills (get) in a copy of its own.
  std::vector<uint8_t> data(buffer.begin() + wire::kPropertyHeaderSize, buffer.end());
  camclass::PropertyRequest request;
  request.set = set;
  request.property = buffer.first(wire::kPropertyHeaderSize);
  request.data = data;
  const NTSTATUS status = calls_.deviceProperty(*camera_, request);
  if (!set) {
    answer.assign(data.begin(), data.begin() + std::min<size_t>(request.transferred, data.size()));
  }
  return status;
}

NTSTATUS DriverHost::Power(uint32_t deviceState) {
  return calls_.changePowerState(*camera_, deviceState);
}

NTSTATUS DriverHost::SnapshotButton(ks::ButtonAction action) {
  if (emulated_ == nullptr) return STATUS_NOT_SUPPORTED;
  if (action != ks::ButtonAction::kRelease) emulated_->PressButton();
  if (action != ks::ButtonAction::kPress) emulated_->ReleaseButton();
  return STATUS_SUCCESS;
}

}  // namespace zkm37::daemon
