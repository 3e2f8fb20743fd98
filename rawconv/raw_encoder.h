// Making raw still images: a long header in the current layout and a Bayer
// mosaic taken from a picture. Used by `zkm37 bmp2raw`, the emulated camera's
// raw files, tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zkm37::rawconv {

// The header fields of the current long layout, in their natural units.
struct LongHeaderFields {
  int blackByte = 0;                                        // black level / 4
  std::array<int, 4> offset{};                              // R, Gr, B, Gb; -128..127
  std::array<int, 4> gain{64, 64, 64, 64};                  // 0..511, 64 = 1.0
  std::array<int, 9> matrix{64, 0, 0, 0, 64, 0, 0, 0, 64};  // -256..255, 64 = 1.0
  int brightness = 0;                                       // -128..127, in units of 2 levels
  int contrast = 32;                                        // 0..255, 32 = 1.0
  int saturation = 32;                                      // 0..255, 32 = 1.0
  int hue = 0;                                              // 0..1023, half degrees
  int highlightByte = 255;                                  // highlight threshold / 4
};

std::array<uint8_t, 1024> MakeLongHeader(const LongHeaderFields& fields, uint32_t storedSize);

// A whole raw still image: long header, then the samples (row by row) as
// 16-bit little-endian values, or as 8-bit values (sample >> 2) when
// eightBit is set.
std::vector<uint8_t> MakeLongRawImage(const LongHeaderFields& fields,
                                      std::span<const uint16_t> samples, bool eightBit);

// The smallest 10-bit level whose tone value reaches `value` (0..1023): the
// sensor level that the pipeline's tone table turns into `value`.
int LinearLevelForTone(int value);

// A Bayer mosaic of the given phase from 8-bit RGB pixels (row by row, three
// bytes each): every site keeps its own colour, scaled to 10 bits and taken
// back through the tone table so that the pipeline's tone brings it back.
std::vector<uint16_t> MosaicFromRgb(std::span<const uint8_t> rgb, int width, int height, int phase);

}  // namespace zkm37::rawconv
