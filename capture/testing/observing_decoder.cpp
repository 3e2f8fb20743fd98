/*
 * Forwards each call to the real decoder and returns its answer unchanged, counting on the way.
 * The counters run for the object's whole life, since nothing here resets them.
 */
#include "capture/testing/observing_decoder.h"

namespace zkm37::capture::testing {

bool ObservingDecoder::OpenDecoder() {
  // Counted before the attempt, so a failed open counts too.
  ++opens;
  return real_.OpenDecoder();
}

void ObservingDecoder::CloseDecoder() {
  ++closes;
  real_.CloseDecoder();
}

bool ObservingDecoder::SelectGamma(unsigned gammaIndex) {
  return real_.SelectGamma(gammaIndex);
}

bool ObservingDecoder::DecodeFrame(const DecoderSettings& settings,
                                   std::span<const uint8_t> rawFrame,
                                   std::span<uint8_t> destination, uint32_t decodeWidth,
                                   uint32_t decodeHeight, uint32_t outputWidth,
                                   uint32_t outputHeight, uint32_t fourcc, uint32_t& byteCount) {
  // Noted before decoding, so a frame that fails is recorded as well; an empty frame reads as 0,
  // just like frame number 0.
  lastNumber = rawFrame.empty() ? 0 : rawFrame[0];
  const bool ok = real_.DecodeFrame(settings, rawFrame, destination, decodeWidth, decodeHeight,
                                    outputWidth, outputHeight, fourcc, byteCount);
  failures += ok ? 0 : 1;
  return ok;
}

}  // namespace zkm37::capture::testing
