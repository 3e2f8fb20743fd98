// A camera host that does nothing and supports nothing, for test cameras to
// build on: they override what they show (capture, mostly).
#pragma once

#include "tools/zkm37d/camera_host.h"

namespace zkm37::daemon {

class StubCameraHost : public CameraHost {
 public:
  NTSTATUS Initialize() override { return STATUS_SUCCESS; }
  void Uninitialize() override {}
  NTSTATUS AllocateBandwidth(size_t, int64_t, ks::PacketCapShortfall&) override {
    return STATUS_SUCCESS;
  }
  NTSTATUS FreeBandwidth() override { return STATUS_SUCCESS; }
  NTSTATUS Property(bool, std::span<const uint8_t>, std::vector<uint8_t>&) override {
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS Power(uint32_t) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS SnapshotButton(ks::ButtonAction) override { return STATUS_NOT_SUPPORTED; }
  uint32_t DeviceState() override { return 5; }  // streaming-capable
  bool emulated() const override { return true; }
};

}  // namespace zkm37::daemon
