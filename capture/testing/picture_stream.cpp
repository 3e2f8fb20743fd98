/*
 * Turns each span from the packet source into a copy the test owns, locating the still marker by
 * the format set at that moment.
 */
#include "capture/testing/picture_stream.h"

#include "common/i420.h"

namespace zkm37::capture::testing {

PictureStream::PictureStream(DeviceContext& ctx) : ctx_(ctx), source_(ctx) {
  source_.onPicture = [this](std::span<const uint8_t> picture) {
    const StreamFormat& f = *ctx_.stream.format;
    const I420Layout layout{f.outputWidth, f.outputHeight};
    DeliveredPicture p{StillMarker(picture, layout), {picture.begin(), picture.end()}};
    p.bytes[layout.stillMarkerOffset()] &= 0xFE;
    // The hook runs before the push, so what it changes in `p` is kept.
    if (onPicture) onPicture(p);
    pictures.push_back(std::move(p));
  };
}

}  // namespace zkm37::capture::testing
