// The decoder's public functions over one process-wide FrameDecoder. The
// caller serialises OpenDecoder, CloseDecoder and DecodeFrame with its
// decoder lock; the current gamma curve is an atomic index, so SelectGamma
// needs no lock and a decode reads one whole curve.
#include "decoder/decoder.h"

#include <atomic>
#include <memory>

#include "decoder/frame_decoder.h"

namespace zkm37::decoder {
namespace {

std::unique_ptr<FrameDecoder>& OpenInstance() {
  static std::unique_ptr<FrameDecoder> instance;
  return instance;
}

// The curve most recently selected (0: none yet, the identity).
std::atomic<unsigned> currentCurve{0};

}  // namespace

bool OpenDecoder() {
  std::unique_ptr<FrameDecoder>& instance = OpenInstance();
  if (instance) return false;
  instance = FrameDecoder::Create(DetectPaths());
  GammaCurveFor(0);  // the curves are computed here, not in the first curved frame
  return instance != nullptr;
}

void CloseDecoder() {
  OpenInstance().reset();
}

bool DecoderIsOpen() {
  return OpenInstance() != nullptr;
}

bool SelectGamma(unsigned gammaIndex) {
  if (gammaIndex >= kGammaCurveCount) return false;
  if (gammaIndex != 0) currentCurve.store(gammaIndex, std::memory_order_relaxed);
  return true;
}

namespace {

bool DecodeWith(FailedFrame failed, const DecoderSettings& settings,
                std::span<const uint8_t> rawFrame, std::span<uint8_t> destination,
                uint32_t decodeWidth, uint32_t decodeHeight, uint32_t outputWidth,
                uint32_t outputHeight, uint32_t fourcc, uint32_t& byteCount) {
  byteCount = 0;
  FrameDecoder* decoder = OpenInstance().get();
  if (decoder == nullptr) return false;
  const GammaCurve& curve = GammaCurveFor(currentCurve.load(std::memory_order_relaxed));
  return decoder->Decode(settings, rawFrame, destination, decodeWidth, decodeHeight, outputWidth,
                         outputHeight, fourcc, byteCount, curve, failed);
}

}  // namespace

bool DecodeFrame(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                 std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                 uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc,
                 uint32_t& byteCount) {
  return DecodeWith(FailedFrame::kDestinationUntouched, settings, rawFrame, destination,
                    decodeWidth, decodeHeight, outputWidth, outputHeight, fourcc, byteCount);
}

bool DecodeFrameDirect(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                       std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                       uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc,
                       uint32_t& byteCount) {
  return DecodeWith(FailedFrame::kDestinationMayHoldPart, settings, rawFrame, destination,
                    decodeWidth, decodeHeight, outputWidth, outputHeight, fourcc, byteCount);
}

}  // namespace zkm37::decoder
