// A stand-in for the class driver's packet source: keeps one raw frame buffer
// and calls the driver's three frame entries in the order the class driver
// does (NewVideoFrame for every raw frame it starts; ProcessUsbPacket per
// packet; on startsFrame, ProcessRawVideoFrame for the current raw frame, then
// a new raw frame; then the kept bytes appended).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "capture/device_context.h"
#include "platform/usb/usb_device.h"

namespace zkm37::capture::testing {

class PacketSource {
 public:
  // The stream must be prepared (PrepareFrameBuilder): the raw frame buffers
  // take the raw frame capacity and the pictures the format's image size.
  explicit PacketSource(DeviceContext& ctx);

  // Starts over for the stream now prepared, reusing the buffers.
  void Restart();

  void Feed(usb::UsbStatus status, std::span<const uint8_t> packet);

  // Called with every picture ProcessRawVideoFrame delivers (bytes != 0).
  std::function<void(std::span<const uint8_t> picture)> onPicture;

  uint32_t rawFramesHandedOver = 0;  // including empty ones
  uint32_t picturesReturned = 0;
  // Kept bytes that would not fit the raw frame buffer; the driver must never
  // ask for that.
  uint32_t overflows = 0;
  // Answers other than 0 or the whole packet, or a still flag: never expected.
  uint32_t partialKeeps = 0;
  std::vector<uint8_t>& output() { return output_; }

 private:
  void CompleteFrame();

  DeviceContext& ctx_;
  std::vector<uint8_t> raw_;
  size_t rawLength_ = 0;
  FrameContext frame_;
  std::vector<uint8_t> output_;
};

}  // namespace zkm37::capture::testing
