// A camera host that calls the capture driver's frame-building and camera
// functions itself, in the order the class-driver layer calls the driver's
// callbacks, with a packet source thread pulling the device's isochronous
// packets.
//
// It stands in for the driver's own lifecycle entry points (configure,
// initialise, allocate and free bandwidth, start and stop capture,
// uninitialise), its property sets and its worker thread until the daemon is
// wired to them; it carries none of their policy (bandwidth negotiation takes
// the largest packet size the bus grants; there is no power handling, no
// watchdog and no snapshot-button polling). Property requests go to the
// driver's property sets.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "capture/device_context.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/usb_class_driver.h"
#include "emulator/video/video_camera.h"
#include "platform/devices/device_namespace.h"
#include "platform/kernel/sync.h"
#include "platform/usbcam/paced_video_device.h"
#include "tools/zkm37d/camera_host.h"

namespace zkm37::daemon {

class DirectDriverHost final : public CameraHost {
 public:
  // `device` is the camera; `emulated` (may be null) is the same camera when
  // it is an emulated one, for its snapshot button. `devices` is where the
  // driver names its device.
  DirectDriverHost(capture::DriverContext& driver, devices::DeviceNamespace& devices,
                   std::unique_ptr<usb::VideoDevice> device, emulator::VideoCamera* emulated);
  ~DirectDriverHost() override;

  NTSTATUS Initialize() override;
  void Uninitialize() override;
  NTSTATUS AllocateBandwidth(size_t formatIndex, int64_t averageFrameTime) override;
  NTSTATUS StartCapture(PictureSink sink) override;
  NTSTATUS StopCapture() override;
  NTSTATUS FreeBandwidth() override;
  NTSTATUS Property(bool set, std::span<const uint8_t> buffer,
                    std::vector<uint8_t>& answer) override;
  NTSTATUS Power(uint32_t deviceState) override;
  NTSTATUS SnapshotButton(ks::ButtonAction action) override;
  uint32_t DeviceState() override { return ctx_->deviceState.get(); }
  bool emulated() const override { return emulated_ != nullptr; }

 private:
  void Pump();

  capture::DriverContext& driver_;
  devices::DeviceNamespace& devices_;
  std::unique_ptr<usb::VideoDevice> device_;
  emulator::VideoCamera* emulated_;
  std::unique_ptr<usbcam::PacedVideoDevice> paced_;  // emulated cameras only
  usb::VideoDevice* source_;                         // what packets are pulled from
  std::unique_ptr<capture::testing::UsbClassDriver> classDriver_;
  std::unique_ptr<capture::DeviceContext> ctx_;
  std::unique_ptr<capture::testing::PacketSource> packets_;
  std::unique_ptr<kernel::Thread> pump_;
  std::atomic<bool> stopPump_{false};
  PictureSink sink_;
  bool initialized_ = false;
  bool holdsDecoder_ = false;
  bool linked_ = false;
};

}  // namespace zkm37::daemon
