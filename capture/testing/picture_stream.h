// The driver's pictures as an application receives them: packets go through
// the class driver's packet source, and each picture the driver delivers is
// kept with its still marker noted and cleared.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "capture/device_context.h"
#include "capture/testing/packet_source.h"
#include "platform/usb/usb_device.h"

namespace zkm37::capture::testing {

struct DeliveredPicture {
  bool still = false;
  std::vector<uint8_t> bytes;  // still marker bit cleared
  uint8_t frameNumber = 0;     // when the test notes it (see PictureStream::onPicture)
};

class PictureStream {
 public:
  // The stream must be prepared (PrepareFrameBuilder).
  explicit PictureStream(DeviceContext& ctx);

  // Starts over for the stream now prepared; the pictures so far stay.
  void Restart() { source_.Restart(); }
  void Feed(const usb::IsoPacket& packet) { source_.Feed(packet.status, packet.bytes); }

  // Called with each picture as it is kept, to note more about it.
  std::function<void(DeliveredPicture&)> onPicture;

  std::vector<DeliveredPicture> pictures;
  PacketSource& source() { return source_; }

 private:
  DeviceContext& ctx_;
  PacketSource source_;
};

}  // namespace zkm37::capture::testing
