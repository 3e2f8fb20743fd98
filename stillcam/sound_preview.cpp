#include "stillcam/sound_preview.h"

#include <cmath>
#include <cstring>

#include "stillcam/bitmap_block.h"

namespace zkm37::stillcam {
namespace {

struct Colour {
  uint8_t r, g, b;
};

// The picture, top row first, as a function of the pixel: a soft blue
// background, a dark loudspeaker (magnet and cone) at the left and three
// sound-wave arcs opening to the right.
Colour Pixel(int x, int y) {
  const double cx = 30.5;
  const double cy = 30.5;
  // Background: light blue getting lighter towards the top.
  Colour c{static_cast<uint8_t>(196 + y / 3), static_cast<uint8_t>(214 + y / 4), 240};
  const Colour ink{40, 52, 84};
  const Colour wave{30, 110, 200};
  // Rim: one pixel darker frame.
  if (x == 0 || y == 0 || x == kSoundPreviewWidth - 1 || y == kSoundPreviewHeight - 1) {
    return {120, 140, 180};
  }
  // Magnet: a box left of the cone.
  if (x >= 12 && x <= 21 && y >= 23 && y <= 38) return ink;
  // Cone: widening from the magnet to x = 33.
  if (x > 21 && x <= 33) {
    const double half = 7.5 + (x - 21) * 1.1;
    if (std::fabs(y - cy) <= half) return ink;
  }
  // Waves: rings around the cone's mouth, only to its right.
  const double dx = x - cx;
  const double dy = y - cy;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (dx > 4 && std::fabs(dy) < dx * 1.2) {
    for (const double ring : {14.0, 21.0, 28.0}) {
      if (std::fabs(r - ring) <= 1.3) return wave;
    }
  }
  return c;
}

}  // namespace

uint8_t* LoadSoundPreviewBitmap() {
  uint8_t* block = CreateBitmapBlock(kSoundPreviewWidth, kSoundPreviewHeight, 24, 0, 0);
  if (block == nullptr) return nullptr;
  const uint32_t stride = BitmapStride(kSoundPreviewWidth, 24);
  uint8_t* pixels = block + sizeof(BitmapInfoHeader);
  for (int y = 0; y < kSoundPreviewHeight; ++y) {
    uint8_t* row = pixels + size_t{stride} * (kSoundPreviewHeight - 1 - y);  // bottom-up
    for (int x = 0; x < kSoundPreviewWidth; ++x) {
      const Colour c = Pixel(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  return block;
}

}  // namespace zkm37::stillcam
