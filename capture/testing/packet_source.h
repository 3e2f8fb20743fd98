// The class-driver layer's packet source (platform/usbcam) in one thread, for
// tests, fuzzing and benchmarks: every packet through Feed, every completed raw
// frame through the driver at once, counters as public fields.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "capture/device_context.h"
#include "platform/usb/usb_device.h"
#include "platform/usbcam/packet_source.h"

namespace zkm37::capture::testing {

class PacketSource {
 public:
  // The stream must be prepared (PrepareFrameBuilder): the raw frame buffers
  // take the raw frame capacity and the pictures the format's image size.
  explicit PacketSource(DeviceContext& ctx);

  // Starts over for the stream now prepared.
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

  usbcam::PacketSource& source() { return source_; }

 private:
  DeviceContext& ctx_;
  usbcam::PacketSource source_;
};

}  // namespace zkm37::capture::testing
