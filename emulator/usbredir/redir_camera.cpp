/*
 * Presents the emulated cameras as whole USB devices by building their descriptors and handing
 * transfers to the camera inside. Control requests go through unchanged in both modes. Data takes
 * one path in each mode: isochronous packets for video, bulk reads for still, and the other kind
 * answers with a stall. The descriptors and the transfer methods have to agree, because the host
 * uses just the interface, setting and endpoint numbers that it read from the descriptors.
 */
#include "emulator/usbredir/redir_camera.h"

#include "platform/stilldrv/still_identity.h"

namespace zkm37::emulator {
namespace {

// USB descriptors store 16-bit values low byte first, so Lo goes before Hi: 0x7F5A becomes 0x5A,
// 0x7F.
uint8_t Lo(uint16_t v) {
  return static_cast<uint8_t>(v);
}
uint8_t Hi(uint16_t v) {
  return static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::vector<uint8_t> BuildDeviceDescriptor(uint16_t vendorId, uint16_t productId,
                                           uint16_t deviceVersion) {
  // The first byte is the descriptor's own length, and 0x10, 0x01 is USB version 1.10.
  return {18,
          1,
          0x10,
          0x01,
          0,
          0,
          0,
          64,
          Lo(vendorId),
          Hi(vendorId),
          Lo(productId),
          Hi(productId),
          Lo(deviceVersion),
          Hi(deviceVersion),
          0,
          0,
          0,
          1};
}

std::vector<uint8_t> BuildStillConfigurationDescriptor() {
  // The three descriptors below add up to 25 bytes. The host reads this many, so a descriptor
  // added below must be counted here. The maximum current is in units of 2 mA: 250 is 500 mA.
  constexpr uint8_t kTotal = 9 + 9 + 7;
  return {// Configuration 1: one interface, bus powered, 500 mA.
          9, 2, kTotal, 0, 1, 1, 0, 0x80, 250,
          // Interface 0, setting 0, one endpoint, vendor class.
          9, 4, stilldrv::kStillInterfaceNumber, 0, 1, stilldrv::kStillInterfaceClassCode, 0xFF,
          0xFF, 0,
          // The bulk IN endpoint that carries the pipe.
          7, 5, kStillBulkEndpoint, 0x02, 64, 0, 0};
}

std::vector<uint8_t> RedirVideoCamera::DeviceDescriptor() const {
  return BuildDeviceDescriptor(usb::kVideoVendorId, usb::kVideoProductId, 0x0100);
}
std::vector<uint8_t> RedirVideoCamera::ConfigurationDescriptor() {
  return camera_->ConfigurationDescriptor();
}
usb::ControlResult RedirVideoCamera::Control(const usb::ControlSetup& setup,
                                             std::span<uint8_t> data) {
  return camera_->Control(setup, data);
}
bool RedirVideoCamera::SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) {
  return camera_->SelectAlternateSetting(interfaceNumber, altSetting);
}
void RedirVideoCamera::NextIsoPacket(uint8_t /*endpoint*/, usb::IsoPacket& packet) {
  camera_->NextIsoPacket(packet);
}
usb::ControlResult RedirVideoCamera::BulkIn(uint8_t /*endpoint*/, std::span<uint8_t> /*data*/) {
  return {usb::UsbStatus::kStall, 0};
}

std::vector<uint8_t> RedirStillCamera::DeviceDescriptor() const {
  return BuildDeviceDescriptor(stilldrv::kStillVendorId, stilldrv::kStillProductId, 0x0100);
}
std::vector<uint8_t> RedirStillCamera::ConfigurationDescriptor() {
  return BuildStillConfigurationDescriptor();
}
usb::ControlResult RedirStillCamera::Control(const usb::ControlSetup& setup,
                                             std::span<uint8_t> data) {
  return camera_->Control(setup, data);
}
// The still configuration describes just this one interface and setting, so others are refused
// without asking the camera.
bool RedirStillCamera::SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) {
  return interfaceNumber == stilldrv::kStillInterfaceNumber && altSetting == 0;
}
void RedirStillCamera::NextIsoPacket(uint8_t /*endpoint*/, usb::IsoPacket& packet) {
  // The caller may pass a packet that was used before, so its old bytes are dropped as well.
  packet.status = usb::UsbStatus::kStall;
  packet.bytes.clear();
}
usb::ControlResult RedirStillCamera::BulkIn(uint8_t endpoint, std::span<uint8_t> data) {
  if (endpoint != kStillBulkEndpoint) return {usb::UsbStatus::kStall, 0};
  return camera_->BulkIn(data);
}

}  // namespace zkm37::emulator
