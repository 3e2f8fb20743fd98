/*
 * Builds entropy-coded scans for tests from plain coefficients. Block turns them into DC and AC
 * codes, Symbol looks each code up in the Huffman tables, and Bits packs the result into bytes_,
 * with bits_ as the write position. Finish then copies the bytes out, and MakeRawFrame puts a
 * header in front.
 */
#include "decoder/testing/scan_writer.h"

#include <algorithm>
#include <cstdlib>

#include "common/byte_io.h"
#include "common/stream_formats.h"
#include "decoder/huffman_tables.h"

namespace zkm37::decoder::testing {
namespace {

struct CodeWord {
  uint32_t bits = 0;
  unsigned length = 0;
};

// Code of `symbol` in `table`, assigned canonically.
CodeWord CodeOf(const HuffmanCode& table, uint8_t symbol) {
  // Codes of one length are consecutive, and each step to the next length appends a zero bit. With
  // two codes of length 2 and one of length 3, they are 00, 01 and 100.
  uint32_t code = 0;
  size_t next = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (unsigned i = 0; i < table.counts[length - 1]; ++i, ++code, ++next) {
      if (table.symbols[next] == symbol) return {code, length};
    }
    code <<= 1;
  }
  std::abort();  // not a symbol of the table: a fault in the test
}

uint32_t ExtraBits(int value, unsigned size) {
  // Negative values are offset so that their top bit is clear: at size 2, -3 gives 00, -2 gives
  // 01, 2 gives 10 and 3 gives 11.
  return static_cast<uint32_t>(value < 0 ? value + (1 << size) - 1 : value);
}

}  // namespace

unsigned Category(int value) {
  unsigned n = 0;
  for (unsigned a = static_cast<unsigned>(std::abs(value)); a != 0; a >>= 1) ++n;
  return n;
}

void ScanWriter::Bits(uint32_t value, unsigned n) {
  for (unsigned i = n; i-- > 0;) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
}

void ScanWriter::Symbol(bool dc, bool luma, uint8_t symbol) {
  const HuffmanCode& table =
      dc ? (luma ? LumaDcCode() : ChromaDcCode()) : (luma ? LumaAcCode() : ChromaAcCode());
  const CodeWord c = CodeOf(table, symbol);
  Bits(c.bits, c.length);
}

void ScanWriter::Dc(bool luma, int difference) {
  const unsigned s = Category(difference);
  Symbol(true, luma, static_cast<uint8_t>(s));
  if (s > 0) Bits(ExtraBits(difference, s), s);
}

void ScanWriter::Ac(bool luma, unsigned run, int value) {
  const unsigned s = Category(value);
  Symbol(false, luma, static_cast<uint8_t>(run * 16 + s));
  if (s > 0) Bits(ExtraBits(value, s), s);
}

void ScanWriter::EndOfBlock(bool luma) {
  Symbol(false, luma, kEndOfBlockSymbol);
}
void ScanWriter::ZeroRun(bool luma) {
  Symbol(false, luma, kZeroRunSymbol);
}

void ScanWriter::Block(bool luma, const int (&zigzag)[64], int& predictor) {
  Dc(luma, zigzag[0] - predictor);
  predictor = zigzag[0];
  unsigned run = 0;
  for (unsigned k = 1; k < 64; ++k) {
    if (zigzag[k] == 0) {
      ++run;
      continue;
    }
    // Runs are split only once a non-zero coefficient follows, so trailing zeros cost just the
    // end-of-block code. Nineteen zeros become one ZeroRun and a run of 3, which fits the four run
    // bits.
    while (run >= 16) {
      ZeroRun(luma);
      run -= 16;
    }
    Ac(luma, run, zigzag[k]);
    run = 0;
  }
  if (run > 0) EndOfBlock(luma);
}

std::vector<uint8_t> ScanWriter::Finish() const {
  std::vector<uint8_t> out = bytes_;
  // With three bits in the last byte the mask is 0x1F. Only the copy is padded, so writing can go
  // on afterwards.
  if (bits_ % 8 != 0) out.back() |= static_cast<uint8_t>(0xFF >> (bits_ % 8));
  return out;
}

std::vector<uint8_t> MakeRawFrame(std::span<const uint8_t> scan, int32_t budget,
                                  uint8_t qualityType) {
  std::vector<uint8_t> raw(kRawHeaderSize + scan.size(), 0);
  StoreLe32(raw.data() + kRawBudgetOffset, static_cast<uint32_t>(budget));
  raw[kRawQualityOffset] = qualityType;
  std::copy(scan.begin(), scan.end(), raw.begin() + kRawHeaderSize);
  return raw;
}

}  // namespace zkm37::decoder::testing
