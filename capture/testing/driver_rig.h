// The whole driver around one emulated camera, driven as the class driver
// drives it: configure, initialise, allocate bandwidth, start capture, feed
// packets in virtual time, stop, free bandwidth, uninitialise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/device_context.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/recording_policy.h"
#include "capture/testing/usb_class_driver.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::capture::testing {

struct DeliveredPicture {
  bool still = false;
  std::vector<uint8_t> bytes;  // still marker bit cleared
};

class DriverRig {
 public:
  // `policy` is this camera's connection (the rig notes its calls).
  DriverRig(DriverContext& driver, kernel::VirtualClock& clock,
            std::unique_ptr<TransferPolicy> policy, emulator::VideoCameraConfig config = {});
  ~DriverRig();

  NTSTATUS Configure();
  NTSTATUS Initialize();
  // Bandwidth for format 0..5 at an average frame time; on success the packet
  // source is ready for the stream.
  NTSTATUS Allocate(size_t format, int64_t averageFrameTime = 333333);
  NTSTATUS Start();
  // `ms` packets, one a millisecond of virtual time.
  void Pump(uint64_t ms);
  NTSTATUS Stop();
  NTSTATUS Free();
  NTSTATUS Uninitialize();

  emulator::VideoCamera& camera() { return *camera_; }
  DeviceContext& ctx() { return *ctx_; }
  RecordingPolicy& policy() { return *policy_; }
  // The camera's control requests since it was made, as (request, value, index),
  // without the button polls and busy reads.
  std::vector<std::string> Trace() const;

  std::vector<DeliveredPicture> pictures;
  uint32_t framesSpoiled = 0;

 private:
  kernel::VirtualClock& clock_;
  std::unique_ptr<emulator::VideoCamera> camera_;
  std::unique_ptr<UsbClassDriver> classDriver_;
  std::unique_ptr<RecordingPolicy> policy_;
  std::unique_ptr<DeviceContext> ctx_;
  InterfaceDescription iface_;
  std::unique_ptr<PacketSource> source_;
  size_t format_ = 0;
};

}  // namespace zkm37::capture::testing
