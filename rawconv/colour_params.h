// The colour parameters that the 1280x960 and 1024x768 (mode 6) pipelines
// read from a long header.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zkm37::rawconv {

// The four kinds of Bayer site, in the order the header stores their level
// offsets and gains.
enum SiteKind : int { kRed = 0, kGreenRed = 1, kBlue = 2, kGreenBlue = 3 };

// Which kind sits at (row, column) for a mosaic phase 0..3:
//   phase 0: Gr R / B Gb, phase 1: R Gr / Gb B, phase 2: B Gb / Gr R,
//   phase 3: Gb B / R Gr (first row / second row, repeating).
constexpr SiteKind KindAt(int phase, int row, int column) {
  constexpr SiteKind kinds[4][2][2] = {
      {{kGreenRed, kRed}, {kBlue, kGreenBlue}},
      {{kRed, kGreenRed}, {kGreenBlue, kBlue}},
      {{kBlue, kGreenBlue}, {kGreenRed, kRed}},
      {{kGreenBlue, kBlue}, {kRed, kGreenRed}},
  };
  return kinds[phase & 3][row & 1][column & 1];
}
constexpr bool IsGreen(SiteKind k) {
  return k == kGreenRed || k == kGreenBlue;
}

// The mosaic phase of the 1280x960 and mode-6 1024x768 pipelines.
inline constexpr int kLongPipelinePhase = 3;

struct LevelParams {
  int black = 0;                // 10-bit levels
  std::array<int, 4> offset{};  // by SiteKind, 10-bit levels
  std::array<int, 4> gain{};    // by SiteKind, 64 = 1.0
};

struct ColourParams {
  LevelParams level;
  std::array<int, 9> matrix{};  // rows red, green, blue; 64 = 1.0
  int highlight = 0;            // 10-bit levels
  int brightness = 0;           // 10-bit levels
  int contrast = 32;            // 32 = 1.0
  int saturation = 32;          // 32 = 1.0
  int hue = 0;                  // half degrees, 0..719
};

// Reads the parameters from a long header (at least 40 bytes are read).
//
// Ninth bits: byte 15 holds bit 8 of the four gains (bit 3 red, 2 green in red
// rows, 1 blue, 0 green in blue rows); byte 25 holds bit 8 of matrix entries
// m0..m7 and byte 26 bit 0 that of m8, each entry a 9-bit two's complement
// number. The hue angle is ten bits (byte 31 and bits 6-7 of byte 32) in half
// degrees; angles of a full turn or more (720..1023) turn on past it, so the
// index is taken modulo 720.
ColourParams ReadLongHeaderParams(std::span<const uint8_t, 1024> header);

}  // namespace zkm37::rawconv
