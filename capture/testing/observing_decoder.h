// The real frame decoder, noting how the driver uses it: opens and closes,
// failed decodes, and the camera's frame number (raw frame byte 0) of the
// last frame it was given.
#pragma once

#include <cstdint>
#include <span>

#include "capture/video_decoder.h"

namespace zkm37::capture::testing {

class ObservingDecoder final : public VideoDecoder {
 public:
  bool OpenDecoder() override;
  void CloseDecoder() override;
  bool SelectGamma(unsigned gammaIndex) override;
  bool DecodeFrame(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                   std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                   uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc,
                   uint32_t& byteCount) override;

  int opens = 0;
  int closes = 0;
  uint32_t failures = 0;
  uint8_t lastNumber = 0;

 private:
  SharedVideoDecoder real_;
};

}  // namespace zkm37::capture::testing
