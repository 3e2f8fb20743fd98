// What the camera's sensor sees: a moving test pattern or still pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/video/scan_encoder.h"

namespace zkm37::emulator {

// 8-bit RGB, rows top to bottom, 3 bytes a pixel.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;

  void Resize(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    rgb.assign(size_t{w} * h * 3, 0);
  }
};

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // Fills `out` (already sized by the caller) with the scene at timeMs.
  virtual void Render(uint64_t timeMs, RgbImage& out) = 0;
};

// Colour bars scrolling over soft gradients, a bouncing box and a row of
// blocks showing the time in 32 ms steps as a binary number. Exactly a
// function of (time, size, seed).
class TestPattern final : public PictureSource {
 public:
  explicit TestPattern(uint32_t seed = 1) : seed_(seed) {}
  void Render(uint64_t timeMs, RgbImage& out) override;

 private:
  uint32_t seed_;
};

// Pictures shown one after the other, each for holdMs; each is scaled to
// cover the frame (keeping its aspect, cropping the middle).
class StillPictures final : public PictureSource {
 public:
  StillPictures(std::vector<RgbImage> pictures, uint32_t holdMs);
  void Render(uint64_t timeMs, RgbImage& out) override;

 private:
  std::vector<RgbImage> pictures_;
  uint32_t holdMs_;
};

// JFIF (full-range BT.601) colour conversion and 2x2 chroma averaging.
// `rgb` has even width and height.
void RgbTo420(const RgbImage& rgb, Picture420& out);

// Scales `in` to cover out.width x out.height, cropping the middle, bilinear.
void ScaleToCover(const RgbImage& in, RgbImage& out);

struct SceneStats {
  uint32_t meanR = 0;
  uint32_t meanG = 0;
  uint32_t meanB = 0;
  uint32_t meanY = 0;
};
SceneStats MeasureScene(const RgbImage& rgb);

}  // namespace zkm37::emulator
