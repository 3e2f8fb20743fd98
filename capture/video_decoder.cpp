#include "capture/video_decoder.h"

namespace zkm37::capture {

bool SharedVideoDecoder::OpenDecoder() {
  // The `decoder::` qualifier is needed: the bare name would find this method and call itself.
  return decoder::OpenDecoder();
}

void SharedVideoDecoder::CloseDecoder() {
  decoder::CloseDecoder();
}

bool SharedVideoDecoder::SelectGamma(unsigned gammaIndex) {
  return decoder::SelectGamma(gammaIndex);
}

bool SharedVideoDecoder::DecodeFrame(const DecoderSettings& settings,
                                     std::span<const uint8_t> rawFrame,
                                     std::span<uint8_t> destination, uint32_t decodeWidth,
                                     uint32_t decodeHeight, uint32_t outputWidth,
                                     uint32_t outputHeight, uint32_t fourcc, uint32_t& byteCount) {
  return decoder::DecodeFrame(settings, rawFrame, destination, decodeWidth, decodeHeight,
                              outputWidth, outputHeight, fourcc, byteCount);
}

bool SharedVideoDecoder::DecodeFrameDirect(const DecoderSettings& settings,
                                           std::span<const uint8_t> rawFrame,
                                           std::span<uint8_t> destination, uint32_t decodeWidth,
                                           uint32_t decodeHeight, uint32_t outputWidth,
                                           uint32_t outputHeight, uint32_t fourcc,
                                           uint32_t& byteCount) {
  return decoder::DecodeFrameDirect(settings, rawFrame, destination, decodeWidth, decodeHeight,
                                    outputWidth, outputHeight, fourcc, byteCount);
}

}  // namespace zkm37::capture
