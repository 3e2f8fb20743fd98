/*
 * Produces RGB scenes for a given time and converts or measures them. Both Render methods fill an
 * image the caller has sized and change no member, so times can be asked for in any order.
 * TestPattern paints its layers one over the other, while StillPictures picks a picture by time
 * and leaves the fitting to ScaleToCover. RgbTo420 turns an RGB image into luma and half-size
 * chroma planes, and MeasureScene reduces one to its mean levels. The arithmetic is all integer.
 */
#include "emulator/video/picture_source.h"

#include <algorithm>

namespace zkm37::emulator {
namespace {

// A triangle wave of period 512 between 0 and 255.
uint8_t Triangle(uint64_t v) {
  // Rises over 0-255 and falls over 256-511, so 300 gives 211. Both ends last two steps, which
  // makes the wave join without a jump.
  const uint32_t p = static_cast<uint32_t>(v % 512);
  return static_cast<uint8_t>(p < 256 ? p : 511 - p);
}

// Bounces a position of 0..span back and forth at `speed` units per second.
uint32_t Bounce(uint64_t timeMs, uint32_t span, uint32_t speed) {
  // A span of 0 would make the modulo below divide by zero.
  if (span == 0) return 0;
  // One round trip is twice the span; the second half is mirrored. With a span of 10, a travel of
  // 13 gives position 7.
  const uint64_t travel = timeMs * speed / 1000 % (2 * uint64_t{span});
  return static_cast<uint32_t>(travel <= span ? travel : 2 * uint64_t{span} - travel);
}

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                          {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

// Does no bounds check: the caller keeps x below the width and y below the height.
void Put(RgbImage& img, uint32_t x, uint32_t y, Rgb c) {
  uint8_t* p = img.rgb.data() + (size_t{y} * img.width + x) * 3;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

}  // namespace

void TestPattern::Render(uint64_t timeMs, RgbImage& out) {
  const uint32_t w = out.width;
  const uint32_t h = out.height;
  if (w == 0 || h == 0) return;
  // The product wraps at 32 bits and its top nine bits are kept, so neighbouring seeds land far
  // apart; seed 1 gives 316.
  const uint32_t shift = (seed_ * 2654435761u) >> 23;  // 0..511, per seed
  // Soft gradients drifting at different speeds.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Scaling to 0-383 shows three quarters of a wave across the frame, whatever its size.
      const uint64_t gx = uint64_t{x} * 384 / w;
      const uint64_t gy = uint64_t{y} * 384 / h;
      Put(out, x, y,
          {Triangle(gx + timeMs / 16 + shift), Triangle(gy + timeMs / 24 + 128),
           Triangle((gx + gy) / 2 + timeMs / 32 + 3 * shift)});
    }
  }
  // Colour bars across the top quarter, scrolling left.
  const uint32_t barRows = h / 4;
  // Moves one full frame width every 8 seconds. The index below stays within 0-7: in a 640 wide
  // frame, position 100 gives 800 / 640 = bar 1.
  const uint64_t scroll = timeMs * w / 8000 + shift;
  for (uint32_t y = 0; y < barRows; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      Put(out, x, y, kBars[(x + scroll) % w * 8 / w]);
    }
  }
  // Fine detail: a zone plate (rings getting finer outwards, down to a
  // period of four pixels) in the right third, drifting slowly.
  const uint32_t radius = std::max<uint32_t>(std::min(w, h) / 5, 4);
  // For 640x480 the radius is 96 and the centre (504, 218). The right edge ends w / 16 short of
  // the frame, so only the rows need a limit.
  const uint32_t cx = w - radius - w / 16;
  const uint32_t cy = barRows + radius + 2;
  for (uint32_t y = cy - radius; y < std::min(cy + radius, h); ++y) {
    for (uint32_t x = cx - radius; x < cx + radius; ++x) {
      const int64_t dx = int64_t{x} - cx;
      const int64_t dy = int64_t{y} - cy;
      const uint64_t r2 = static_cast<uint64_t>(dx * dx + dy * dy);
      if (r2 >= uint64_t{radius} * radius) continue;
      // The phase grows with the squared distance, so the rings narrow outwards. At the rim it
      // advances about 128 a pixel, a quarter of the 512 period, which gives the four pixels.
      const uint8_t v = Triangle(r2 * 256 / (4 * radius) + timeMs / 8);
      Put(out, x, y, {v, v, v});
    }
  }
  // A white box with a black rim bouncing in the middle half.
  const uint32_t bw = std::max<uint32_t>(w / 6, 8);
  const uint32_t bh = std::max<uint32_t>(h / 6, 8);
  const uint32_t top = barRows;
  // The rows between the bars and the time blocks. For a height of 480 that is 300, and a box of
  // 80 rows has 220 to travel.
  const uint32_t areaH = h - barRows - h / 8;
  const uint32_t bx = Bounce(timeMs, w > bw ? w - bw : 0, 97 + seed_ % 61);
  const uint32_t by = top + Bounce(timeMs, areaH > bh ? areaH - bh : 0, 71 + seed_ % 37);
  for (uint32_t y = by; y < std::min(by + bh, h); ++y) {
    for (uint32_t x = bx; x < std::min(bx + bw, w); ++x) {
      const bool rim = x < bx + 2 || y < by + 2 || x + 2 >= bx + bw || y + 2 >= by + bh;
      Put(out, x, y, rim ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
    }
  }
  // The time in 32 ms steps as 16 grey or black blocks along the bottom.
  const uint32_t stamp = static_cast<uint32_t>(timeMs / 32);
  const uint32_t rowTop = h - h / 8;
  for (uint32_t y = rowTop; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The highest bit is leftmost. At 96 ms the stamp is 3, which lights the two rightmost
      // blocks. Only 16 bits are shown, so the row repeats after 65536 steps, about 35 minutes.
      const uint32_t bit = 15 - std::min<uint32_t>(x * 16 / w, 15);
      Put(out, x, y, (stamp >> bit) & 1 ? Rgb{200, 200, 200} : Rgb{40, 40, 40});
    }
  }
}

// A hold time of 0 becomes 1 because Render divides by it.
StillPictures::StillPictures(std::vector<RgbImage> pictures, uint32_t holdMs)
    : pictures_(std::move(pictures)), holdMs_(holdMs == 0 ? 1 : holdMs) {}

void StillPictures::Render(uint64_t timeMs, RgbImage& out) {
  if (pictures_.empty()) {
    std::fill(out.rgb.begin(), out.rgb.end(), uint8_t{128});
    return;
  }
  ScaleToCover(pictures_[timeMs / holdMs_ % pictures_.size()], out);
}

// The sides of out are divisors here, so they must not be zero. An input that is empty or short of
// samples gives plain mid-grey.
void ScaleToCover(const RgbImage& in, RgbImage& out) {
  if (in.width == 0 || in.height == 0 || in.rgb.size() < size_t{in.width} * in.height * 3) {
    std::fill(out.rgb.begin(), out.rgb.end(), uint8_t{128});
    return;
  }
  // The largest centred crop of `in` with the aspect of `out`, in 16.16.
  uint64_t cropW = in.width;
  uint64_t cropH = in.height;
  // Compares the aspects by cross-multiplying, which avoids fractions. A 40x10 picture on a 16x16
  // frame gives 640 > 160, so the width is cropped to 10 and x0 is 15.
  if (uint64_t{in.width} * out.height > uint64_t{in.height} * out.width) {
    cropW = uint64_t{in.height} * out.width / out.height;
  } else {
    cropH = uint64_t{in.width} * out.height / out.width;
  }
  // Rounding down can leave nothing of a very long, thin picture: 5x1 onto 1x2 gives a width of 1
  // * 1 / 2 = 0.
  cropW = std::max<uint64_t>(cropW, 1);
  cropH = std::max<uint64_t>(cropH, 1);
  const uint64_t x0 = (in.width - cropW) / 2;
  const uint64_t y0 = (in.height - cropH) / 2;
  const uint64_t stepX = (cropW << 16) / out.width;
  const uint64_t stepY = (cropH << 16) / out.height;
  for (uint32_t y = 0; y < out.height; ++y) {
    // Sample centres: (y + 1/2) * step - 1/2, clamped into the crop.
    const int64_t fyRaw = static_cast<int64_t>((2 * y + 1) * stepY / 2) - 32768;
    // When enlarging, the first centre falls before the first source pixel; at a step of 0.625 it
    // is -0.1875. Clamping repeats the edge.
    const uint64_t fy = static_cast<uint64_t>(std::max<int64_t>(fyRaw, 0));
    const uint64_t sy0 = std::min<uint64_t>(y0 + (fy >> 16), in.height - 1);
    // The limit is the picture's last row, not the crop's, so a row just outside the crop can be
    // blended in.
    const uint64_t sy1 = std::min<uint64_t>(sy0 + 1, in.height - 1);
    const uint64_t wy = fy & 0xFFFF;
    for (uint32_t x = 0; x < out.width; ++x) {
      const int64_t fxRaw = static_cast<int64_t>((2 * x + 1) * stepX / 2) - 32768;
      const uint64_t fx = static_cast<uint64_t>(std::max<int64_t>(fxRaw, 0));
      const uint64_t sx0 = std::min<uint64_t>(x0 + (fx >> 16), in.width - 1);
      const uint64_t sx1 = std::min<uint64_t>(sx0 + 1, in.width - 1);
      const uint64_t wx = fx & 0xFFFF;
      const uint8_t* p00 = in.rgb.data() + (sy0 * in.width + sx0) * 3;
      const uint8_t* p01 = in.rgb.data() + (sy0 * in.width + sx1) * 3;
      const uint8_t* p10 = in.rgb.data() + (sy1 * in.width + sx0) * 3;
      const uint8_t* p11 = in.rgb.data() + (sy1 * in.width + sx1) * 3;
      uint8_t* q = out.rgb.data() + (size_t{y} * out.width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        const uint64_t top = p00[c] * (65536 - wx) + p01[c] * wx;
        const uint64_t bottom = p10[c] * (65536 - wx) + p11[c] * wx;
        // Both weights are in 65536ths, so the sum carries 32 fraction bits; adding 2^31 rounds to
        // nearest.
        q[c] = static_cast<uint8_t>((top * (65536 - wy) + bottom * wy + (1ull << 31)) >> 32);
      }
    }
  }
}

void RgbTo420(const RgbImage& rgb, Picture420& out) {
  const uint32_t w = rgb.width;
  const uint32_t h = rgb.height;
  out.Resize(w, h);
  const uint32_t cw = w / 2;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = rgb.rgb.data() + (size_t{y} * w + x) * 3;
      const int32_t r = p[0], g = p[1], b = p[2];
      // The weights add up to 65536, so white gives exactly 255 and no clamp is needed.
      out.y[size_t{y} * w + x] =
          static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    }
  }
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      int32_t r = 0, g = 0, b = 0;
      for (uint32_t dy = 0; dy < 2; ++dy) {
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const uint8_t* p = rgb.rgb.data() + (size_t{y + dy} * w + x + dx) * 3;
          r += p[0];
          g += p[1];
          b += p[2];
        }
      }
      // Sums of four: the fixed-point weights absorb the factor 4.
      const int32_t cb = (-11059 * r - 21709 * g + 32768 * b + (128 << 18) + (1 << 17)) >> 18;
      // The weights of each chroma formula add up to zero, so any grey gives 128. The shift is 18
      // instead of 16 to divide the sums by four.
      const int32_t cr = (32768 * r - 27439 * g - 5329 * b + (128 << 18) + (1 << 17)) >> 18;
      const size_t i = size_t{y / 2} * cw + x / 2;
      // Rounding can pass the top: pure blue gives a cb of 256, which would wrap to 0 without the
      // clamp.
      out.cb[i] = static_cast<uint8_t>(std::clamp(cb, 0, 255));
      out.cr[i] = static_cast<uint8_t>(std::clamp(cr, 0, 255));
    }
  }
}

SceneStats MeasureScene(const RgbImage& rgb) {
  const size_t n = size_t{rgb.width} * rgb.height;
  if (n == 0 || rgb.rgb.size() < n * 3) return {};
  uint64_t r = 0, g = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    r += rgb.rgb[i * 3];
    g += rgb.rgb[i * 3 + 1];
    b += rgb.rgb[i * 3 + 2];
  }
  SceneStats s;
  s.meanR = static_cast<uint32_t>(r / n);
  s.meanG = static_cast<uint32_t>(g / n);
  s.meanB = static_cast<uint32_t>(b / n);
  // Uses the weights of RgbTo420 on the means already rounded down, so it can differ slightly from
  // averaging the luma of each pixel.
  s.meanY = (19595 * s.meanR + 38470 * s.meanG + 7471 * s.meanB + 32768) >> 16;
  return s;
}

}  // namespace zkm37::emulator
