// A camera as the class-driver layer hosts it: the capture driver known only
// through the callback table its driver entry returned, called in the class
// driver's order (configure, initialise, allocate
// bandwidth, start capture, stop capture, free bandwidth, uninitialise), its
// request handler for properties and power, and a packet source thread that
// pulls the device's isochronous packets while capture runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "emulator/video/video_camera.h"
#include "platform/camclass/minidriver.h"
#include "platform/files/safe_file.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/policy/transfer_policy.h"
#include "platform/usbcam/capture_replay.h"
#include "platform/usbcam/device_class_driver.h"
#include "platform/usbcam/paced_video_device.h"
#include "platform/usbcam/packet_source.h"
#include "tools/zkm37d/camera_host.h"

namespace zkm37::daemon {

class DriverHost final : public CameraHost {
 public:
  // `device` is the camera; `emulated` (may be null) is the same camera when
  // it is an emulated one, for its snapshot button. `policy` is the camera's
  // connection to the bandwidth policy. `driver` is what the driver's entry
  // returned; `clock` is the one the driver was given.
  DriverHost(const camclass::DriverRegistration& driver, kernel::Clock& clock,
             std::unique_ptr<policy::TransferPolicy> policy,
             std::unique_ptr<usb::VideoDevice> device, emulator::VideoCamera* emulated);
  ~DriverHost() override;

  NTSTATUS Initialize() override;
  void Uninitialize() override;
  NTSTATUS AllocateBandwidth(size_t formatIndex, int64_t averageFrameTime,
                             ks::PacketCapShortfall& shortfall) override;
  NTSTATUS StartCapture(PictureSink sink, PictureBuffer buffer) override;
  NTSTATUS StopCapture() override;
  NTSTATUS FreeBandwidth() override;
  NTSTATUS Property(bool set, std::span<const uint8_t> buffer,
                    std::vector<uint8_t>& answer) override;
  NTSTATUS Power(uint32_t deviceState) override;
  NTSTATUS SnapshotButton(ks::ButtonAction action) override;
  uint32_t DeviceState() override;
  bool emulated() const override { return emulated_ != nullptr; }
  bool Unplugged() const override { return unplugged_.load(); }
  // The camera left the bus (its stream found it gone, or the daemon's look
  // at the bus did): readers waiting for a picture are told.
  void MarkUnplugged();

  // Records every capture run's packets into a new capture file in `folder`
  // (named NAME-SECONDS-RUN.zkmpkt), for `zkm37 replay` and bug reports.
  void RecordInto(std::string folder, std::string name) {
    recordFolder_ = std::move(folder);
    recordName_ = std::move(name);
  }
  // The file the current or last run was recorded into (empty: none).
  const std::string& recordingFile() const { return recordingFile_; }

 private:
  void Pump();
  void StopPump();
  void BeginRecording();
  void EndRecording();

  const camclass::DriverRegistration& driver_;
  const camclass::CameraCallbacks& calls_;
  kernel::Clock& clock_;
  std::unique_ptr<policy::TransferPolicy> policy_;
  std::unique_ptr<usb::VideoDevice> device_;
  emulator::VideoCamera* emulated_;
  std::unique_ptr<usbcam::PacedVideoDevice> paced_;  // emulated cameras only
  usb::VideoDevice* source_;                         // what packets are pulled from
  std::unique_ptr<usbcam::DeviceClassDriver> classDriver_;
  camclass::DevicePtr camera_;  // the driver's state for this camera
  std::unique_ptr<usbcam::PacketSource> packets_;
  uint32_t rawLength_ = 0;               // what bandwidth allocation gave the raw frame buffers
  usbcam::CaptureHeader captureHeader_;  // the stream as allocated, for recordings
  std::string recordFolder_;
  std::string recordName_;
  std::string recordingFile_;
  unsigned recordRuns_ = 0;
  files::OutputFile recordOut_;
  std::unique_ptr<usbcam::CaptureRecorder> recorder_;
  std::unique_ptr<kernel::Thread> pump_;
  std::atomic<bool> stopPump_{false};
  uint64_t packetUs_ = 0;  // when the packet being fed came (the pump thread's)
  // Changed through the clock (readers wait on it there); read from any thread.
  std::atomic<bool> unplugged_{false};
  PictureSink sink_;
  bool initialized_ = false;
};

}  // namespace zkm37::daemon
