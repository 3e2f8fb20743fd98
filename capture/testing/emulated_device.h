// One emulated camera on its bus, as the class driver sees it: the camera,
// the class driver's services over it, and the camera's device context made
// through the driver's callback table. Packets are pulled a millisecond of
// virtual time apiece, into the driver once a picture stream is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "capture/device_context.h"
#include "capture/testing/picture_stream.h"
#include "capture/testing/recording_camera.h"
#include "capture/testing/test_driver.h"
#include "capture/testing/usb_class_driver.h"
#include "emulator/video/video_camera.h"
#include "platform/camclass/minidriver.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::capture::testing {

// `config` with the fault script's faults; a script that does not parse is a
// mistake in the test, reported on stderr before the program aborts.
emulator::VideoCameraConfig WithFaults(std::string_view script,
                                       emulator::VideoCameraConfig config = {});

// The vendor requests the camera was sent since it was made (at most its
// log's length); any other request is left out.
std::vector<VendorCall> ControlCalls(const emulator::VideoCamera& camera);

class EmulatedDevice {
 public:
  // `policy` (may be null) is the camera's bandwidth policy connection; it
  // must outlive the device.
  EmulatedDevice(const camclass::DriverRegistration& registration, kernel::VirtualClock& clock,
                 emulator::VideoCameraConfig config = {}, TransferPolicy* policy = nullptr);
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  emulator::VideoCamera& camera() { return camera_; }
  const emulator::VideoCamera& camera() const { return camera_; }
  UsbClassDriver& classDriver() { return classDriver_; }
  camclass::MinidriverDevice& device() { return *device_; }
  DeviceContext& ctx() { return static_cast<DeviceContext&>(*device_); }

  // Selects the video interface's alternate setting, as bandwidth allocation
  // does; `maxPacketSize` gets its pipe's packet size.
  NTSTATUS SelectAlternateSetting(uint8_t alt, uint32_t* maxPacketSize = nullptr);

  // Opens the picture stream for the stream now prepared, or starts it over.
  PictureStream& OpenStream();
  // Null until OpenStream.
  PictureStream* stream() { return stream_.get(); }

  // `ms` packets, one a millisecond of virtual time; without an open stream
  // the camera runs with nobody reading its packets.
  void Pump(uint64_t ms);

 private:
  kernel::VirtualClock& clock_;
  emulator::VideoCamera camera_;
  UsbClassDriver classDriver_;
  camclass::DevicePtr device_;
  std::unique_ptr<PictureStream> stream_;
};

// The driver with one emulated camera plugged in; plugging in another
// replaces it: a fresh camera powers up, with a fresh device context.
template <typename Decoder = StandInDecoder>
struct EmulatedCameraDriver : TestDriver<Decoder> {
  void PlugIn(emulator::VideoCameraConfig config = {}) {
    device.reset();
    device = std::make_unique<EmulatedDevice>(this->registration, this->clock, std::move(config));
  }

  emulator::VideoCamera& camera() { return device->camera(); }
  DeviceContext& ctx() { return device->ctx(); }

  std::unique_ptr<EmulatedDevice> device;  // null until PlugIn
};

}  // namespace zkm37::capture::testing
