// Test and benchmark helpers around libjpeg-turbo (an encoder and decoder we
// did not write): encode an I420 picture as an ordinary baseline JPEG with a
// quality type's tables and the standard Huffman tables, turn such a JPEG
// into the camera's scan, decode it with libjpeg-turbo, and make synthetic
// pictures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zkm37::decoder::testing {

// An I420 picture: Y, Cb, Cr planes, width * height * 3 / 2 bytes.
struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> bytes;
};

enum class Pattern { kGradient, kEdges, kNoise, kScene };
// A deterministic synthetic picture (width and height multiples of 16).
Picture MakePicture(unsigned width, unsigned height, Pattern pattern, uint32_t seed = 1);

// Baseline JPEG, 4:2:0, the quality type's tables, standard Huffman tables,
// no restart markers. Empty on a libjpeg error.
std::vector<uint8_t> EncodeJpeg(const Picture& picture, unsigned qualityType);

// The entropy-coded data of a baseline JPEG's only scan, without the byte
// stuffing: the camera's scan. Empty when the JPEG has no scan.
std::vector<uint8_t> CameraScanFromJpeg(std::span<const uint8_t> jpeg);

// The raw frame the camera would send for this JPEG (budget = scan length).
std::vector<uint8_t> CameraFrameFromJpeg(std::span<const uint8_t> jpeg, uint8_t qualityType);

// Decodes a 4:2:0 JPEG to I420 with libjpeg-turbo (accurate integer
// transform unless `fastDct`). False on a libjpeg error or warning.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  bool Decode(std::span<const uint8_t> jpeg, Picture& out, bool fastDct = false);

 private:
  struct State;
  State* state_;
};

// Peak signal-to-noise ratio of two equal-size planes, in dB (999 if equal).
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace zkm37::decoder::testing
