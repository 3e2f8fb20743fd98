#include "stillcam/camera_icon.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/bitmap.h"
#include "common/byte_io.h"

namespace zkm37::stillcam {
namespace {

constexpr uint32_t kInfoHeaderSize = 40;

struct Colour {
  uint8_t b, g, r, a;
};

// The drawing in unit coordinates (x to the right, y downwards, 0..1): a dark
// camera body with a lighter top plate, a viewfinder bump, a blue lens with
// a highlight, and a red recording light.
Colour Sample(double x, double y) {
  const Colour clear{0, 0, 0, 0};
  const bool body = x >= 0.06 && x <= 0.94 && y >= 0.28 && y <= 0.86;
  const bool bump = x >= 0.30 && x <= 0.56 && y >= 0.16 && y <= 0.30;
  const double dx = x - 0.50, dy = y - 0.58;
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r <= 0.22) {
    const double hx = x - 0.44, hy = y - 0.52;
    if (std::sqrt(hx * hx + hy * hy) <= 0.05) return {250, 240, 230, 255};
    if (r <= 0.15) return {120, 60, 30, 255};
    return {70, 70, 70, 255};
  }
  const double lx = x - 0.82, ly = y - 0.38;
  if (std::sqrt(lx * lx + ly * ly) <= 0.04) return {40, 40, 220, 255};
  if (bump) return {90, 90, 90, 255};
  if (body) return y < 0.40 ? Colour{150, 150, 150, 255} : Colour{60, 60, 60, 255};
  return clear;
}

}  // namespace

void* MakeCameraIcon(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > 256 || height > 256) return nullptr;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto* block = static_cast<uint8_t*>(std::calloc(1, kInfoHeaderSize + pixels * 4));
  if (!block) return nullptr;
  StoreLe32(block + 0, kInfoHeaderSize);
  StoreLe32(block + 4, static_cast<uint32_t>(width));
  StoreLe32(block + 8, static_cast<uint32_t>(height));
  StoreLe16(block + 12, 1);
  StoreLe16(block + 14, 32);
  StoreLe32(block + 20, static_cast<uint32_t>(pixels * 4));
  uint8_t* out = block + kInfoHeaderSize;
  for (int32_t row = 0; row < height; ++row) {
    // Bottom-up: the first stored row is the bottom of the picture.
    const double y = (height - 1 - row + 0.5) / height;
    for (int32_t col = 0; col < width; ++col) {
      const Colour c = Sample((col + 0.5) / width, y);
      uint8_t* p = out + (static_cast<size_t>(row) * static_cast<size_t>(width) + col) * 4;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = c.a;
    }
  }
  return block;
}

}  // namespace zkm37::stillcam
