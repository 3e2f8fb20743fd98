// The whole driver around one emulated camera, driven through the callback
// table driver entry handed out, as the class driver drives it: configure,
// initialise, allocate bandwidth, start capture, feed packets in virtual
// time, stop, free bandwidth, uninitialise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/device_context.h"
#include "capture/testing/emulated_device.h"
#include "capture/testing/recording_policy.h"
#include "emulator/video/video_camera.h"
#include "platform/camclass/minidriver.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::capture::testing {

class DriverRig {
 public:
  // `registration` is what driver entry filled in; `policy` is this camera's
  // connection (the rig notes its calls).
  DriverRig(const camclass::DriverRegistration& registration, kernel::VirtualClock& clock,
            std::unique_ptr<TransferPolicy> policy, emulator::VideoCameraConfig config = {});
  ~DriverRig();

  NTSTATUS Configure();
  NTSTATUS Initialize();
  // Bandwidth for format 0..5 at an average frame time; on success the
  // picture stream is open for the stream.
  NTSTATUS Allocate(size_t format, int64_t averageFrameTime = 333333);
  NTSTATUS Start();
  // `ms` packets, one a millisecond of virtual time.
  void Pump(uint64_t ms) { device_.Pump(ms); }
  NTSTATUS Stop();
  NTSTATUS Free();
  NTSTATUS Uninitialize();

  emulator::VideoCamera& camera() { return device_.camera(); }
  DeviceContext& ctx() { return device_.ctx(); }
  RecordingPolicy& policy() { return *policy_; }
  // The pictures delivered since the first allocation.
  std::vector<DeliveredPicture>& pictures();
  // The camera's control requests since it was made, as (request, value, index),
  // without the button polls and busy reads.
  std::vector<std::string> Trace() const;

 private:
  const camclass::CameraCallbacks& callbacks_;
  std::unique_ptr<RecordingPolicy> policy_;
  EmulatedDevice device_;
  InterfaceDescription iface_;
  std::vector<DeliveredPicture> none_;
};

}  // namespace zkm37::capture::testing
