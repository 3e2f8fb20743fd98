/*
 * Takes one camera through its life by calling the capture functions directly on a device context
 * the host owns. Initialize takes the device link, the substitute frame and a share of the
 * decoder; AllocateBandwidth picks a packet size and readies the frame builder; StartCapture
 * starts a thread that feeds packets to the packet source, whose pictures go to the caller's sink.
 * AllocateBandwidth must have succeeded before StartCapture, which uses the packet source created
 * there. The device state in the context tells Uninitialize what it still has to stop or free.
 */
#include "tools/zkm37d/direct_driver_host.h"

#include <algorithm>

#include "capture/camera_commands.h"
#include "capture/frame_assembly.h"
#include "capture/property_sets.h"
#include "capture/settings_store.h"
#include "common/stream_formats.h"

namespace zkm37::daemon {
namespace {

constexpr const char* kLinkName = "\\DosDevices\\ZKM37";
constexpr const char* kDeviceName = "\\Device\\ZKM37";

// The maximum packet size of each alternate setting of interface 0, from a
// configuration descriptor (0 for settings it does not describe).
std::array<uint16_t, 9> PacketSizes(const std::vector<uint8_t>& d) {
  std::array<uint16_t, 9> sizes{};
  int alt = -1;
  // A length byte below 2 ends the walk, since a zero length would never advance.
  for (size_t i = 0; i + 1 < d.size() && d[i] >= 2; i += d[i]) {
    const uint8_t length = d[i];
    const uint8_t type = d[i + 1];
    if (i + length > d.size()) break;
    if (type == 4 && length >= 9) {  // interface
      // Endpoints that follow a descriptor of another interface are skipped, because alt is -1
      // until interface 0 appears again.
      alt = d[i + 2] == 0 ? d[i + 3] : -1;
    } else if (type == 5 && length >= 7 && alt >= 0 && alt < 9 && (d[i + 3] & 3) == 1) {
      // The size is little-endian and only its low 11 bits count: bytes 00 14 give 0x1400, masked
      // to 0x400, or 1024 bytes.
      sizes[static_cast<size_t>(alt)] = static_cast<uint16_t>((d[i + 4] | (d[i + 5] << 8)) & 0x7FF);
    }
  }
  return sizes;
}

}  // namespace

DirectDriverHost::DirectDriverHost(capture::DriverContext& driver,
                                   devices::DeviceNamespace& devices,
                                   std::unique_ptr<usb::VideoDevice> device,
                                   emulator::VideoCamera* emulated)
    : driver_(driver), devices_(devices), device_(std::move(device)), emulated_(emulated) {
  source_ = device_.get();
  if (emulated_ != nullptr) {
    paced_ = std::make_unique<usbcam::PacedVideoDevice>(driver_.clock, *device_);
    source_ = paced_.get();
  }
  classDriver_ = std::make_unique<capture::testing::UsbClassDriver>(
      *source_, PacketSizes(device_->ConfigurationDescriptor()));
  ctx_ = std::make_unique<capture::DeviceContext>(driver_, *classDriver_);
}

DirectDriverHost::~DirectDriverHost() {
  Uninitialize();
}

NTSTATUS DirectDriverHost::Initialize() {
  capture::ClearFrameState(*ctx_);
  ctx_->deviceState.set(capture::StateConfigured);
  NTSTATUS status = devices_.CreateSymbolicLink(kLinkName, kDeviceName);
  if (NT_SUCCESS(status)) {
    linked_ = true;
    status =
        capture::AllocateSubstituteFrame(*ctx_) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    std::lock_guard lock(driver_.decoderLock);
    if (driver_.decoderUseCount == 0 && !driver_.decoder.OpenDecoder()) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      ++driver_.decoderUseCount;
      holdsDecoder_ = true;
    }
  }
  // Set on failure too, because Uninitialize returns at once without it and the steps that did
  // succeed would not be undone. The linked_ and holdsDecoder_ flags tell it which those were.
  initialized_ = true;
  ctx_->deviceState.set(capture::StateInitialized);
  if (!NT_SUCCESS(status)) Uninitialize();
  return status;
}

void DirectDriverHost::Uninitialize() {
  if (!initialized_) return;
  if (ctx_->deviceState.get() == capture::StateStreaming) StopCapture();
  if (ctx_->stream.format != nullptr && ctx_->deviceState.get() != capture::StateBandwidthFreed) {
    FreeBandwidth();
  }
  ctx_->deviceState.set(capture::StateExiting);
  if (linked_) devices_.DeleteSymbolicLink(kLinkName);
  linked_ = false;
  if (holdsDecoder_) {
    std::lock_guard lock(driver_.decoderLock);
    // The decoder is shared through the driver context. With two hosts the count goes 1, 2, 1, 0:
    // the first opens the decoder and only the last closes it.
    if (--driver_.decoderUseCount == 0) driver_.decoder.CloseDecoder();
    holdsDecoder_ = false;
  }
  capture::FreeSubstituteFrame(*ctx_);
  initialized_ = false;
}

NTSTATUS DirectDriverHost::AllocateBandwidth(size_t formatIndex, int64_t averageFrameTime) {
  if (formatIndex >= kStreamFormatCount) return STATUS_INVALID_PARAMETER;
  const StreamFormat& format = kStreamFormats[formatIndex];
  capture::LoadSettings(*ctx_);
  // The largest packet size the bus grants, down to the format's lowest setting.
  capture::InterfaceDescription iface;
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  // For a lowest setting of 3 this tries 7, 6, 5, 4 and 3. The test for alt > 0 keeps setting 0
  // out and stops the unsigned counter from wrapping if the lowest setting is 0.
  for (uint8_t alt = 7; alt >= format.lowestAltSetting && alt > 0; --alt) {
    iface.alternateSetting = alt;
    status = classDriver_->SelectAlternateInterface(iface);
    if (NT_SUCCESS(status) && iface.pipes[0].maxPacketSize > 0) break;
    // Overwrites a success that came with a packet size of 0, so that the last try cannot pass for
    // a grant.
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!NT_SUCCESS(status)) return status;
  capture::PrepareFrameBuilder(*ctx_, format, iface.pipes[0].maxPacketSize, averageFrameTime);
  if (packets_) {
    packets_->Restart();
  } else {
    packets_ = std::make_unique<capture::testing::PacketSource>(*ctx_);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DirectDriverHost::StartCapture(PictureSink sink) {
  ctx_->deviceState.set(capture::StateStreaming);
  capture::ResetLinkState(*ctx_);
  const NTSTATUS status = capture::StartCamera(*ctx_);
  if (!NT_SUCCESS(status)) return status;
  sink_ = std::move(sink);
  packets_->onPicture = [this](std::span<const uint8_t> picture) {
    if (sink_) sink_(picture);
  };
  // Cleared before the thread exists; left over from an earlier StopCapture, it would end the new
  // pump at once.
  stopPump_ = false;
  if (paced_) paced_->Resume();
  pump_ = std::make_unique<kernel::Thread>(driver_.clock, [this] { Pump(); });
  return STATUS_SUCCESS;
}

void DirectDriverHost::Pump() {
  usb::IsoPacket packet;
  while (!stopPump_) {
    source_->NextIsoPacket(packet);
    if (stopPump_) break;
    // A timeout without bytes is no packet, so the loop only looks at the stop flag again. A
    // timeout that carries bytes is still fed.
    if (packet.status == usb::UsbStatus::kTimeout && packet.bytes.empty()) continue;
    packets_->Feed(packet.status, packet.bytes);
  }
}

NTSTATUS DirectDriverHost::StopCapture() {
  // The flag is set before Cancel, so a pump that comes back from its wait finds it and leaves
  // without feeding another packet. A second call finds pump_ null and skips the join.
  stopPump_ = true;
  if (paced_) paced_->Cancel();
  if (pump_) {
    pump_->Join();
    pump_.reset();
  }
  // Dropped only after the join, because the pump thread may be using the sink until then.
  sink_ = nullptr;
  if (ctx_->deviceState.get() != capture::StateExiting) {
    ctx_->deviceState.set(capture::StateStopped);
  }
  capture::StopCamera(*ctx_);
  return STATUS_SUCCESS;
}

NTSTATUS DirectDriverHost::FreeBandwidth() {
  capture::SettlePacketClock(*ctx_);
  // A failed save is reported to the caller, but the interface is still switched and the state
  // still moves on.
  const NTSTATUS status = capture::SaveSettings(*ctx_);
  capture::InterfaceDescription iface;
  classDriver_->SelectAlternateInterface(iface);
  ctx_->deviceState.set(capture::StateBandwidthFreed);
  return status;
}

// The buffer must hold at least kPropertyHeaderSize bytes, as both the copy and the identification
// are cut at that offset.
NTSTATUS DirectDriverHost::Property(bool set, std::span<const uint8_t> buffer,
                                    std::vector<uint8_t>& answer) {
  // The KS buffer: the 24-byte identification, then the data buffer, which
  // the driver reads (set) or fills (get) in a copy of its own.
  std::vector<uint8_t> data(buffer.begin() + ks::kPropertyHeaderSize, buffer.end());
  capture::PropertyRequest request;
  request.set = set;
  request.property = buffer.first(ks::kPropertyHeaderSize);
  request.data = data;
  const NTSTATUS status = capture::HandlePropertyRequest(*ctx_, request);
  if (!set) {
    // Bounded by the data buffer: 40 bytes reported for a 16-byte buffer give an answer of 16. A
    // set request leaves answer untouched.
    answer.assign(data.begin(), data.begin() + std::min<size_t>(request.transferred, data.size()));
  }
  return status;
}

NTSTATUS DirectDriverHost::Power(uint32_t) {
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS DirectDriverHost::SnapshotButton(ks::ButtonAction action) {
  if (emulated_ == nullptr) return STATUS_NOT_SUPPORTED;
  // An action that is neither kPress nor kRelease passes both tests and so makes a full click,
  // press then release.
  if (action != ks::ButtonAction::kRelease) emulated_->PressButton();
  if (action != ks::ButtonAction::kPress) emulated_->ReleaseButton();
  return STATUS_SUCCESS;
}

}  // namespace zkm37::daemon
