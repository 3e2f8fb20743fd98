// The camera's fixed Huffman codes (the four standard tables of baseline JPEG:
// luminance and chrominance, DC and AC) and the lookups built from them.
//
// The scan decoder resolves short codes with small fixed lookups indexed by
// the next bits of the stream and long codes with a canonical search by code
// length. Two sets of lookups are built: the narrow ones the reference decoder
// walks bit group by bit group, and wider combined ones for the fast decoder
// (code and extra bits in one step).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zkm37::decoder {

// A code table as the standard lists it: the number of codes of each length
// 1..16, then the symbols in code order (ascending within each length). An AC
// symbol is run * 16 + size; a DC symbol is the size category.
struct HuffmanCode {
  std::array<uint8_t, 16> counts;  // counts[l - 1]: codes of length l
  std::span<const uint8_t> symbols;
};

const HuffmanCode& LumaDcCode();
const HuffmanCode& ChromaDcCode();
const HuffmanCode& LumaAcCode();
const HuffmanCode& ChromaAcCode();

inline constexpr uint8_t kEndOfBlockSymbol = 0x00;  // AC symbol run 0, size 0
inline constexpr uint8_t kZeroRunSymbol = 0xF0;     // AC symbol run 15, size 0 (sixteen zeros)

// Canonical rows: per code length, the first code, the number of codes and
// the symbols in code order.
struct CanonicalRows {
  std::array<uint16_t, 17> firstCode{};  // indexed by length 1..16
  std::array<uint8_t, 17> count{};
  std::array<uint8_t, 17> offset{};  // index of the length's first symbol
  std::array<uint8_t, 256> symbols{};

  // The symbol of `code` (the first `length` bits read), or -1 when no code of
  // that length has this value.
  int Find(uint32_t code, unsigned length) const {
    const uint32_t index = code - firstCode[length];
    if (count[length] == 0 || code < firstCode[length] || index >= count[length]) return -1;
    return symbols[offset[length] + index];
  }
};

// An entry of an AC lookup of the reference decoder.
struct AcLookupEntry {
  enum Kind : uint8_t {
    kSymbol,      // a code of `length` bits: `run`, `size`
    kEndOfBlock,  // the end-of-block code, `length` bits
    kLong,        // longer than the lookup: search canonically from `length` bits
  };
  Kind kind = kLong;
  uint8_t length = 0;
  uint8_t run = 0;
  uint8_t size = 0;
};

// The fast decoder's combined AC lookup, indexed by the next kFastAcBits bits:
// for each index, the bits to consume for everything the entry decodes
// (`length`, a lookup of its own so that the decoder's longest chain, from
// the bits to the length to the shift to the next bits, needs no address
// computed first) and what it decodes (`entry`). Each field of an entry sits
// in a byte (or two) of its own, so the decoder loads the one it needs
// instead of shifting and masking a packed word.
//   flags    kFastFull: a whole coefficient (code and extra bits) with its run
//            in `run` and its value in `first`; ZRL is one with value 0
//            kFastEndOfBlock: the end-of-block code alone
//            neither flag and a length > 0: the code fits but not its extra
//            bits; its run is `run`, its size `first`, its code length
//            `advance`, and `length` counts the code and the extra bits
//            (length 0: the code is longer than kFastAcBits)
//   A whole coefficient may be followed, within the same bits, by a second
//   symbol of the same block:
//            kFastPair: a second whole coefficient, value `second`
//            kFastThenEndOfBlock: the end-of-block code
//   bits 4..7 of `flags` (every whole coefficient): the bits of the first
//            coefficient alone (taken alone when the first fills the block's
//            last place)
//   advance  places from the first to the second coefficient (1 + its run;
//            0 without a second, which then stores the first again, so that
//            one path stores either); `second` is then `first`
inline constexpr unsigned kFastAcBits = 11;
inline constexpr uint8_t kFastFull = 1 << 0;
inline constexpr uint8_t kFastEndOfBlock = 1 << 1;
inline constexpr uint8_t kFastPair = 1 << 2;
inline constexpr uint8_t kFastThenEndOfBlock = 1 << 3;

struct FastAcEntry {
  uint8_t flags = 0;
  uint8_t run = 0;
  uint8_t advance = 0;
  int16_t first = 0;
  int16_t second = 0;

  unsigned firstAlone() const { return flags >> 4; }
};
static_assert(sizeof(FastAcEntry) == 8);

struct FastAcLookup {
  std::array<uint8_t, 1u << kFastAcBits> length{};
  std::array<FastAcEntry, 1u << kFastAcBits> entry{};
};

struct ScanTables {
  // Reference lookups.
  std::array<uint8_t, 256> lumaDcCategory{};  // by the top 8 bits
  std::array<uint8_t, 256> lumaDcLength{};
  std::array<uint8_t, 16> chromaDcCategory{};       // by the top 4 bits; length 0
  std::array<uint8_t, 16> chromaDcLength{};         // for 1111: search from 5 bits
  std::array<AcLookupEntry, 128> lumaAc{};          // top 7 bits (not 11111xx)
  std::array<AcLookupEntry, 32> lumaAcSecondary{};  // the 5 bits after 11111
  std::array<AcLookupEntry, 64> chromaAc{};         // top 6 bits
  CanonicalRows lumaAcRows, chromaAcRows, chromaDcRows;

  // Fast lookups.
  FastAcLookup lumaAcFast;
  FastAcLookup chromaAcFast;
  // DC by the top 8 (luma) or 11 (chroma) bits: code and extra bits together
  // in bits 0..5, the category in bits 8..11; 0 = no code.
  std::array<uint16_t, 256> lumaDcFast{};
  std::array<uint16_t, 2048> chromaDcFast{};
};

// Fills every lookup from the four code tables.
void BuildScanTables(ScanTables& tables);

// Sign extension of `size` extra bits `bits` (size 0 gives 0).
inline constexpr std::array<int32_t, 12> kExtendHalf = {0,  1,  2,   4,   8,   16,
                                                        32, 64, 128, 256, 512, 1024};
inline constexpr std::array<int32_t, 12> kExtendOffset = {0,  1,   3,   7,   15,   31,
                                                          63, 127, 255, 511, 1023, 2047};
inline int32_t Extend(uint32_t bits, unsigned size) {
  const int32_t v = static_cast<int32_t>(bits);
  return v < kExtendHalf[size] ? v - kExtendOffset[size] : v;
}

}  // namespace zkm37::decoder
