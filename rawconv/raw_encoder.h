// Making raw still images: a long header in the current layout and a Bayer
// mosaic taken from a picture. Used by `zkm37 bmp2raw`, the emulated camera's
// raw files, tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rawconv/pipeline_table.h"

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

// The older cameras' 640x480 raw still images.
//
// A mosaic of 8-bit levels (0..255) for the pipelines that read 8-bit
// samples: each site keeps its own colour taken back through their 8-bit
// tone table.
std::vector<uint16_t> MosaicFromRgb8(std::span<const uint8_t> rgb, int width, int height,
                                     int phase);

// A short header (unit gains, the identity matrix at 16 = 1.0, no black
// level) and a 640x480 block of the 8-bit levels: 8-bit samples with the
// pairs of every odd row exchanged, as the camera stores them, or 16-bit
// samples of 4 x each level. Padded to the in-memory length the converter
// accepts (615,424 bytes for the 16-bit block).
std::vector<uint8_t> MakeShortRawImage(std::span<const uint16_t> levels8, bool eightBit);

// A long header in the older cameras' layout (unit gains at bytes 11-14, the
// identity matrix at 16 = 1.0 in bytes 16-24, contrast and saturation 32,
// no black level) and a 640x480 block of 16-bit samples (10-bit levels), or
// 8-bit samples (each level / 4, odd rows' pairs exchanged) padded to the
// accepted length of 615,424 bytes.
std::vector<uint8_t> MakeOlderLongRawImage(std::span<const uint16_t> samples, bool eightBit);

// The raw still image that the pipeline of `row` reads, from RGB pixels of
// its sample block's size (row.sampleWidth() x row.sampleHeight()), with the
// row's header layout and mosaic phase; the levels are taken back through
// the pipeline's own tone table (the 8-bit one for 640S and 800).
std::vector<uint8_t> MakeRawImageFor(const PipelineRow& row, std::span<const uint8_t> rgb,
                                     bool eightBit);

}  // namespace zkm37::rawconv
