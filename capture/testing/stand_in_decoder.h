// A stand-in for the frame decoder: paints the picture from the raw frame's
// camera header so a test can tell which frame was shown (luma = byte 0, the
// camera's frame number; chroma = byte 5), and records what it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "capture/video_decoder.h"

namespace zkm37::capture::testing {

class StandInDecoder final : public VideoDecoder {
 public:
  bool OpenDecoder() override { return true; }
  void CloseDecoder() override {}
  bool SelectGamma(unsigned gammaIndex) override {
    lastGamma = gammaIndex;
    return gammaIndex <= 9;
  }
  // Fails, touching nothing, when the frame is shorter than its header plus
  // two bytes, its budget is not the span's length, or `reject` says so.
  bool DecodeFrame(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                   std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                   uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc,
                   uint32_t& byteCount) override;

  std::function<bool(std::span<const uint8_t> rawFrame)> reject;
  uint32_t calls = 0;
  size_t lastRawSize = 0;
  uint32_t lastBudget = 0;
  uint8_t lastQuality = 0;
  unsigned lastGamma = 0;
};

}  // namespace zkm37::capture::testing
