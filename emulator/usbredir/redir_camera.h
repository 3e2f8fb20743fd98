// A camera as a whole USB device, for serving it over a USB redirection link:
// its device and configuration descriptors, the control transfers it answers
// itself (vendor requests), its alternate settings, and its data endpoints.
// The standard requests of endpoint 0 are answered by the link from these
// descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "emulator/still/still_camera.h"
#include "emulator/video/video_camera.h"
#include "platform/usb/usb_device.h"

namespace zkm37::emulator {

class RedirCamera {
 public:
  virtual ~RedirCamera() = default;

  // The 18-byte device descriptor.
  virtual std::vector<uint8_t> DeviceDescriptor() const = 0;
  // The whole configuration descriptor (wTotalLength bytes).
  virtual std::vector<uint8_t> ConfigurationDescriptor() = 0;
  // A vendor or class control transfer, as usb::VideoDevice::Control.
  virtual usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) = 0;
  // False when the camera refuses the setting.
  virtual bool SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) = 0;
  // The next packet of an isochronous IN endpoint (one per millisecond).
  virtual void NextIsoPacket(uint8_t endpoint, usb::IsoPacket& packet) = 0;
  // One read of a bulk IN endpoint; kTimeout when the camera has nothing to
  // send yet (a real device answers NAK until it has).
  virtual usb::ControlResult BulkIn(uint8_t endpoint, std::span<uint8_t> data) = 0;
};

// A device descriptor: USB 1.1, full speed, class given by the interfaces,
// endpoint 0 of 64 bytes, no strings, one configuration.
std::vector<uint8_t> BuildDeviceDescriptor(uint16_t vendorId, uint16_t productId,
                                           uint16_t deviceVersion);

// The still-mode configuration: interface 0 of the vendor class with one bulk
// IN endpoint (0x82, 64 bytes).
inline constexpr uint8_t kStillBulkEndpoint = 0x82;
std::vector<uint8_t> BuildStillConfigurationDescriptor();

// The camera in video mode (USB 7F5A:0450).
class RedirVideoCamera final : public RedirCamera {
 public:
  explicit RedirVideoCamera(std::unique_ptr<VideoCamera> camera) : camera_(std::move(camera)) {}

  std::vector<uint8_t> DeviceDescriptor() const override;
  std::vector<uint8_t> ConfigurationDescriptor() override;
  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override;
  bool SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) override;
  void NextIsoPacket(uint8_t endpoint, usb::IsoPacket& packet) override;
  usb::ControlResult BulkIn(uint8_t endpoint, std::span<uint8_t> data) override;

  VideoCamera& camera() { return *camera_; }

 private:
  std::unique_ptr<VideoCamera> camera_;
};

// The camera in still mode (its still-mode USB identity).
class RedirStillCamera final : public RedirCamera {
 public:
  explicit RedirStillCamera(std::unique_ptr<EmulatedStillCamera> camera)
      : camera_(std::move(camera)) {}

  std::vector<uint8_t> DeviceDescriptor() const override;
  std::vector<uint8_t> ConfigurationDescriptor() override;
  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override;
  bool SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) override;
  void NextIsoPacket(uint8_t endpoint, usb::IsoPacket& packet) override;
  usb::ControlResult BulkIn(uint8_t endpoint, std::span<uint8_t> data) override;

  EmulatedStillCamera& camera() { return *camera_; }

 private:
  std::unique_ptr<EmulatedStillCamera> camera_;
};

}  // namespace zkm37::emulator
