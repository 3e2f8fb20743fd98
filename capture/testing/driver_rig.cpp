#include "capture/testing/driver_rig.h"

#include <cstdio>

#include "capture/bandwidth.h"
#include "capture/lifecycle.h"
#include "capture/testing/video_formats.h"
#include "common/i420.h"

namespace zkm37::capture::testing {

DriverRig::DriverRig(DriverContext& driver, kernel::VirtualClock& clock,
                     std::unique_ptr<TransferPolicy> policy, emulator::VideoCameraConfig config)
    : clock_(clock) {
  const auto packetSizes = config.packetSizes;
  camera_ = std::make_unique<emulator::VideoCamera>(clock, std::move(config));
  classDriver_ = std::make_unique<UsbClassDriver>(*camera_, packetSizes);
  policy_ = std::make_unique<RecordingPolicy>(std::move(policy));
  ctx_ = std::make_unique<DeviceContext>(driver, *classDriver_);
  ctx_->bandwidth.policy = policy_.get();
  iface_.pipeCount = 1;
  iface_.pipes[0].endpointAddress = 0x81;
}

DriverRig::~DriverRig() {
  source_.reset();
  Ignore(CameraUninitialize(*ctx_));
}

NTSTATUS DriverRig::Configure() {
  int dataPipe = 0, syncPipe = 0;
  return ConfigureCamera(*ctx_, &iface_, camera_->ConfigurationDescriptor(), &dataPipe, &syncPipe);
}

NTSTATUS DriverRig::Initialize() {
  return CameraInitialize(*ctx_);
}

NTSTATUS DriverRig::Allocate(size_t format, int64_t averageFrameTime) {
  uint32_t rawLength = 0;
  const NTSTATUS status =
      AllocateBandwidth(*ctx_, OfferedFormat(format, averageFrameTime), rawLength);
  if (!NT_SUCCESS(status)) return status;
  format_ = format;
  if (source_) {
    source_->Restart();
  } else {
    source_ = std::make_unique<PacketSource>(*ctx_);
  }
  const StreamFormat& f = kStreamFormats[format];
  source_->onPicture = [this, f](std::span<const uint8_t> picture) {
    const I420Layout layout{f.outputWidth, f.outputHeight};
    DeliveredPicture p{StillMarker(picture, layout), {picture.begin(), picture.end()}};
    p.bytes[layout.stillMarkerOffset()] &= 0xFE;
    pictures.push_back(std::move(p));
  };
  return status;
}

NTSTATUS DriverRig::Start() {
  return StartCapture(*ctx_);
}

void DriverRig::Pump(uint64_t ms) {
  usb::IsoPacket packet;
  for (uint64_t i = 0; i < ms; ++i) {
    camera_->NextIsoPacket(packet);
    source_->Feed(packet.status, packet.bytes);
    clock_.Advance(1);
  }
}

NTSTATUS DriverRig::Stop() {
  return StopCapture(*ctx_);
}

NTSTATUS DriverRig::Free() {
  return FreeBandwidth(*ctx_);
}

NTSTATUS DriverRig::Uninitialize() {
  return CameraUninitialize(*ctx_);
}

std::vector<std::string> DriverRig::Trace() const {
  std::vector<std::string> trace;
  for (const emulator::ControlRecord& r : camera_->ControlLog()) {
    if (r.setup.request == 0x05 || r.setup.request == 0x06) continue;
    char text[48];
    std::snprintf(text, sizeof text, "%02X %04X %04X", r.setup.request, r.setup.value,
                  r.setup.index);
    trace.emplace_back(text);
  }
  return trace;
}

}  // namespace zkm37::capture::testing
