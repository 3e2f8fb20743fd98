#include "decoder/gamma.h"

#include <cmath>

#include "decoder/decoder.h"

namespace zkm37::decoder {

const GammaCurve& GammaCurveFor(unsigned k) {
  static const std::array<GammaCurve, kGammaCurveCount> curves = [] {
    std::array<GammaCurve, kGammaCurveCount> c{};
    for (unsigned curve = 0; curve < kGammaCurveCount; ++curve) {
      const double gamma = 1.0 + 0.2 * curve;
      for (unsigned i = 0; i < 256; ++i) {
        c[curve][i] = static_cast<uint8_t>(std::floor(255.0 * std::pow(i / 255.0, 1.0 / gamma)));
      }
    }
    return c;
  }();
  return curves[k < kGammaCurveCount ? k : 0];
}

void ApplyCurve(const GammaCurve& curve, const uint8_t* in, uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint8_t a = curve[in[i]], b = curve[in[i + 1]], c = curve[in[i + 2]],
                  d = curve[in[i + 3]];
    out[i] = a;
    out[i + 1] = b;
    out[i + 2] = c;
    out[i + 3] = d;
  }
  for (; i < n; ++i) out[i] = curve[in[i]];
}

}  // namespace zkm37::decoder
