// The video frame decoder as the driver reaches it.
//
// The decoder's tables and buffers are shared by every camera of the process;
// the driver serialises OpenDecoder, CloseDecoder and every DecodeFrame with
// its driver-wide decoder lock (DriverContext::decoderLock) and counts the
// cameras holding the decoder. The interface lets frame assembly be tested with
// a stand-in decoder; SharedVideoDecoder is the real one.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/decoder.h"

namespace zkm37::capture {

// The camera's decoder settings block (part of its context, zero-filled when
// the camera initialises). The driver writes only the gamma index.
using DecoderSettings = decoder::DecoderSettings;

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  // Builds the shared tables and buffers; false when memory runs out.
  virtual bool OpenDecoder() = 0;
  virtual void CloseDecoder() = 0;
  // Makes gamma curve 1..9 the current one for every camera; 0 changes nothing.
  virtual bool SelectGamma(unsigned gammaIndex) = 0;
  // Decodes one compacted raw frame into an I420 picture at the output size.
  // Reads nothing outside `rawFrame`; on failure leaves `destination` alone
  // and sets byteCount to 0.
  virtual bool DecodeFrame(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                           std::span<uint8_t> destination, uint32_t decodeWidth,
                           uint32_t decodeHeight, uint32_t outputWidth, uint32_t outputHeight,
                           uint32_t fourcc, uint32_t& byteCount) = 0;
  // As DecodeFrame, but a frame that fails may leave part of itself in
  // `destination` (the decoder may write the picture straight into it). By
  // default DecodeFrame.
  virtual bool DecodeFrameDirect(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                                 std::span<uint8_t> destination, uint32_t decodeWidth,
                                 uint32_t decodeHeight, uint32_t outputWidth, uint32_t outputHeight,
                                 uint32_t fourcc, uint32_t& byteCount) {
    return DecodeFrame(settings, rawFrame, destination, decodeWidth, decodeHeight, outputWidth,
                       outputHeight, fourcc, byteCount);
  }
};

// The decoder of this process (decoder/decoder.h), shared by every camera.
class SharedVideoDecoder final : public VideoDecoder {
 public:
  bool OpenDecoder() override;
  void CloseDecoder() override;
  bool SelectGamma(unsigned gammaIndex) override;
  bool DecodeFrame(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                   std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                   uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc,
                   uint32_t& byteCount) override;
  bool DecodeFrameDirect(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                         std::span<uint8_t> destination, uint32_t decodeWidth,
                         uint32_t decodeHeight, uint32_t outputWidth, uint32_t outputHeight,
                         uint32_t fourcc, uint32_t& byteCount) override;
};

}  // namespace zkm37::capture
