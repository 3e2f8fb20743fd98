// Test helper: writes camera scans bit by bit with the standard codes, and
// wraps them in raw frames (the 13-byte camera header, then the scan).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zkm37::decoder::testing {

class ScanWriter {
 public:
  // Appends the low n bits of value, most significant first.
  void Bits(uint32_t value, unsigned n);
  // A DC difference: its category code, then the extra bits.
  void Dc(bool luma, int difference);
  // An AC coefficient after `run` zeros: the run/size code, then the extra bits.
  void Ac(bool luma, unsigned run, int value);
  void EndOfBlock(bool luma);
  void ZeroRun(bool luma);  // sixteen zeros
  // A whole block from its 64 coefficients in zigzag order: the DC
  // difference from `predictor` (updated), the AC runs, end of block unless
  // the last coefficient is non-zero.
  void Block(bool luma, const int (&zigzag)[64], int& predictor);

  size_t bitCount() const { return bits_; }
  // The bytes written; a last partial byte is padded with 1-bits.
  std::vector<uint8_t> Finish() const;

 private:
  void Symbol(bool dc, bool luma, uint8_t symbol);

  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// Size category of a value (0 for 0, else the number of bits of |v|).
unsigned Category(int value);

// A raw frame: header with budget and quality type, then the scan.
std::vector<uint8_t> MakeRawFrame(std::span<const uint8_t> scan, int32_t budget,
                                  uint8_t qualityType = 3);

}  // namespace zkm37::decoder::testing
