/*
 * Feeds packets through the class-driver layer's source and mirrors its statistics into public
 * fields after each one.
 */
#include "capture/testing/packet_source.h"

#include "capture/lifecycle.h"

namespace zkm37::capture::testing {

PacketSource::PacketSource(DeviceContext& ctx) : ctx_(ctx), source_(CallbackTable(), ctx) {
  source_.onPicture = [this](std::span<const uint8_t> picture, const usbcam::RawFrameReport&) {
    // Looked up at each picture, so a test may set onPicture after construction or leave it empty.
    if (onPicture) onPicture(picture);
  };
  Restart();
}

void PacketSource::Restart() {
  // The capacity is read afresh because another format may have been prepared since.
  source_.Start(ctx_.stream.rawFrameCapacity);
  rawFramesHandedOver = picturesReturned = overflows = partialKeeps = 0;
}

void PacketSource::Feed(usb::UsbStatus status, std::span<const uint8_t> packet) {
  source_.Feed(status, packet);
  const usbcam::PacketSourceStats stats = source_.stats();
  // Running totals overwrite the fields, so a value a test writes there lasts only until the next
  // packet.
  rawFramesHandedOver = static_cast<uint32_t>(stats.rawFramesCompleted);
  picturesReturned = static_cast<uint32_t>(stats.picturesReturned);
  overflows = static_cast<uint32_t>(stats.overflows);
  partialKeeps = static_cast<uint32_t>(stats.oddAnswers);
}

}  // namespace zkm37::capture::testing
