// Fuzz target: arbitrary raw frames at every decode size. The first input
// byte picks the size (decode size and output size), the second the gamma
// curve; the rest is the raw frame (camera header, then scan). Each frame is
// decoded with the reference paths and with the fastest paths this
// processor has; the two must agree on success and on every output byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bitmap.h"
#include "common/fuzz_target.h"
#include "decoder/frame_decoder.h"

namespace {

using namespace zkm37::decoder;

struct Size {
  uint32_t dw, dh, ow, oh;
};
constexpr Size kSizes[] = {{160, 128, 160, 120}, {160, 128, 160, 128}, {176, 144, 176, 144},
                           {320, 240, 240, 180}, {320, 240, 320, 240}, {352, 288, 352, 288},
                           {640, 480, 640, 480}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<FrameDecoder> reference = FrameDecoder::Create(kReferencePaths);
  static std::unique_ptr<FrameDecoder> fast =
      FrameDecoder::Create({true, KernelLevel::kAvx2});  // or the best the processor has
  if (size < 2 || !reference || !fast) return 0;
  const Size& s = kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])];
  DecoderSettings settings;
  settings.gammaIndex = static_cast<uint8_t>(data[1] % kGammaCurveCount);
  const GammaCurve& curve = GammaCurveFor(settings.gammaIndex);

  // The raw frame in a buffer of its own exact size, so any read past it is
  // caught.
  const size_t rawSize = size - 2;
  std::unique_ptr<uint8_t[]> raw(new uint8_t[rawSize ? rawSize : 1]);
  if (rawSize) std::memcpy(raw.get(), data + 2, rawSize);
  const std::span<const uint8_t> frame(raw.get(), rawSize);

  const size_t outSize = size_t{s.ow} * s.oh * 3 / 2;
  std::vector<uint8_t> a(outSize, 0x11), b(outSize, 0x11);
  uint32_t bytesA = 1, bytesB = 1;
  const bool okA = reference->Decode(settings, frame, a, s.dw, s.dh, s.ow, s.oh, zkm37::kFourccI420,
                                     bytesA, curve);
  const bool okB =
      fast->Decode(settings, frame, b, s.dw, s.dh, s.ow, s.oh, zkm37::kFourccI420, bytesB, curve);
  if (okA != okB || bytesA != bytesB || a != b) std::abort();
  if (okA ? bytesA != outSize : bytesA != 0) std::abort();
  if (!okA && a != std::vector<uint8_t>(outSize, 0x11)) std::abort();  // destination untouched
  // The driver's direct decode: the same verdict, and the same picture.
  std::vector<uint8_t> c(outSize, 0x11);
  uint32_t bytesC = 1;
  const bool okC = fast->Decode(settings, frame, c, s.dw, s.dh, s.ow, s.oh, zkm37::kFourccI420,
                                bytesC, curve, FailedFrame::kDestinationMayHoldPart);
  if (okC != okA || bytesC != bytesA || (okA && c != a)) std::abort();
  return 0;
}
