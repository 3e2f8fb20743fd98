#include "decoder/huffman_tables.h"

#include <algorithm>

namespace zkm37::decoder {
namespace {

constexpr uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The high half of a symbol is the number of zero coefficients to skip, the low half the number of
// extra bits. 0x00 ends the block and 0xf0 stands for sixteen zeros. The order is that of the
// codes, shortest first, so entries cannot be rearranged.
constexpr uint8_t kLumaAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr uint8_t kChromaAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Entry i counts the codes of i + 1 bits: here one of 2 bits, five of 3, then one for each length
// from 4 to 9. The counts must add up to the number of symbols, 12 for DC and 162 for AC.
const HuffmanCode kLumaDc{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcSymbols};
const HuffmanCode kChromaDc{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcSymbols};
const HuffmanCode kLumaAc{{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}, kLumaAcSymbols};
const HuffmanCode kChromaAc{{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119}, kChromaAcSymbols};

// One code of a table: its bits, length and symbol.
struct Code {
  uint32_t bits;
  unsigned length;
  uint8_t symbol;
};

// Assigns the canonical codes: consecutive values within a length, doubled
// (plus one) from one length to the next.
template <typename Visit>
void ForEachCode(const HuffmanCode& table, Visit visit) {
  // For the luminance DC code this gives 00, then 010 to 110, then 1110, and at last 111111110.
  uint32_t code = 0;
  size_t next = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (unsigned i = 0; i < table.counts[length - 1]; ++i) {
      visit(Code{code, length, table.symbols[next]});
      ++code;
      ++next;
    }
    // Also runs for lengths without codes, since each further bit doubles the value all the same.
    code <<= 1;
  }
}

// Prepares the search by length: a code of that length is valid when code - firstCode is below
// count, and its symbol is at offset plus that difference. For chrominance AC, length 3 has
// firstCode 4, count 1 and offset 2, so 100 gives symbol 0x02.
CanonicalRows BuildRows(const HuffmanCode& table) {
  CanonicalRows rows;
  uint32_t code = 0;
  unsigned next = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    rows.firstCode[length] = static_cast<uint16_t>(code);
    rows.count[length] = table.counts[length - 1];
    rows.offset[length] = static_cast<uint8_t>(next);
    for (unsigned i = 0; i < table.counts[length - 1]; ++i)
      rows.symbols[next + i] = table.symbols[next + i];
    next += table.counts[length - 1];
    code = (code + table.counts[length - 1]) << 1;
  }
  return rows;
}

// Fills the entries of a `width`-bit lookup whose index starts with `code`.
template <typename Array, typename Value>
void FillPrefix(Array& lookup, unsigned width, uint32_t code, unsigned length, Value value) {
  // The code must not be longer than the index. Code 00 in an 8-bit table leaves 6 spare bits and
  // fills entries 0 to 63.
  const unsigned spare = width - length;
  const uint32_t first = code << spare;
  for (uint32_t i = 0; i < (1u << spare); ++i) lookup[first + i] = value;
}

AcLookupEntry SymbolEntry(const Code& c) {
  AcLookupEntry e;
  // Only symbol 0x00 ends a block. 0xf0 also has size 0, but remains an ordinary symbol with run
  // 15.
  e.kind = c.symbol == kEndOfBlockSymbol ? AcLookupEntry::kEndOfBlock : AcLookupEntry::kSymbol;
  e.length = static_cast<uint8_t>(c.length);
  e.run = c.symbol >> 4;
  e.size = c.symbol & 15;
  return e;
}

void BuildFastAc(const HuffmanCode& table, FastAcLookup& fast) {
  fast = FastAcLookup{};
  ForEachCode(table, [&](const Code& c) {
    if (c.length > kFastAcBits) return;
    const unsigned run = c.symbol >> 4;
    const unsigned size = c.symbol & 15;
    const unsigned spare = kFastAcBits - c.length;
    for (uint32_t rest = 0; rest < (1u << spare); ++rest) {
      const uint32_t index = (c.bits << spare) | rest;
      FastAcEntry entry;
      unsigned length = c.length;
      entry.run = static_cast<uint8_t>(run);
      if (c.symbol == kEndOfBlockSymbol) {
        entry.flags = kFastEndOfBlock;
      } else if (c.length + size <= kFastAcBits) {
        const uint32_t extra = size == 0 ? 0 : rest >> (spare - size);
        const auto value = static_cast<int16_t>(Extend(extra, size));
        length = c.length + size;
        entry.flags = static_cast<uint8_t>(kFastFull | length << 4);
        entry.first = value;
        entry.second = value;
      } else {
        length = c.length + size;
        entry.advance = static_cast<uint8_t>(c.length);
        entry.first = static_cast<int16_t>(size);
      }
      fast.length[index] = static_cast<uint8_t>(length);
      fast.entry[index] = entry;
    }
  });
  // A whole coefficient leaves bits over: where they hold a whole second
  // coefficient or the end-of-block code, the entry decodes both.
  const uint32_t mask = (1u << kFastAcBits) - 1;
  const FastAcLookup single = fast;
  for (uint32_t index = 0; index <= mask; ++index) {
    FastAcEntry& entry = fast.entry[index];
    if (!(entry.flags & kFastFull)) continue;
    const unsigned first = single.length[index];
    const uint32_t after = (index << first) & mask;
    const FastAcEntry& next = single.entry[after];
    const unsigned both = first + single.length[after];
    if (both > kFastAcBits) continue;  // the second needs bits not in the index
    if (next.flags & kFastFull) {
      entry.flags = static_cast<uint8_t>(kFastFull | kFastPair | first << 4);
      entry.advance = static_cast<uint8_t>(1 + next.run);
      entry.second = next.first;
    } else if (next.flags & kFastEndOfBlock) {
      entry.flags = static_cast<uint8_t>(kFastFull | kFastThenEndOfBlock | first << 4);
    } else {
      continue;
    }
    fast.length[index] = static_cast<uint8_t>(both);
  }
}

}  // namespace

const HuffmanCode& LumaDcCode() {
  return kLumaDc;
}
const HuffmanCode& ChromaDcCode() {
  return kChromaDc;
}
const HuffmanCode& LumaAcCode() {
  return kLumaAc;
}
const HuffmanCode& ChromaAcCode() {
  return kChromaAc;
}

void BuildScanTables(ScanTables& t) {
  // Luminance DC: every code is resolved by its first 8 bits; the 9-bit code
  // of category 11 takes all of 11111111x.
  ForEachCode(kLumaDc, [&](const Code& c) {
    if (c.length <= 8) {
      FillPrefix(t.lumaDcCategory, 8, c.bits, c.length, c.symbol);
      FillPrefix(t.lumaDcLength, 8, c.bits, c.length, static_cast<uint8_t>(c.length));
    } else {
      FillPrefix(t.lumaDcCategory, 8, c.bits >> (c.length - 8), 8, c.symbol);
      FillPrefix(t.lumaDcLength, 8, c.bits >> (c.length - 8), 8, static_cast<uint8_t>(c.length));
    }
  });

  // Chrominance DC: codes of 2..4 bits by the top 4 bits; 1111 searches.
  t.chromaDcCategory.fill(0);
  t.chromaDcLength.fill(0);
  ForEachCode(kChromaDc, [&](const Code& c) {
    if (c.length <= 4) {
      FillPrefix(t.chromaDcCategory, 4, c.bits, c.length, c.symbol);
      FillPrefix(t.chromaDcLength, 4, c.bits, c.length, static_cast<uint8_t>(c.length));
    }
  });

  // Luminance AC: codes of 3..7 bits by the top 7 bits, codes of 8..10 bits by
  // the five bits after five 1-bits; the rest search from 11 bits. The two
  // 2-bit codes (00, 01) are taken with their extra bits before any lookup.
  t.lumaAc.fill(AcLookupEntry{AcLookupEntry::kLong, 11, 0, 0});
  t.lumaAcSecondary.fill(AcLookupEntry{AcLookupEntry::kLong, 11, 0, 0});
  ForEachCode(kLumaAc, [&](const Code& c) {
    if (c.length <= 7) {
      FillPrefix(t.lumaAc, 7, c.bits, c.length, SymbolEntry(c));
    } else if (c.length <= 10) {
      const uint32_t after = c.bits & ((1u << (c.length - 5)) - 1);
      FillPrefix(t.lumaAcSecondary, 5, after, c.length - 5, SymbolEntry(c));
    }
  });

  // Chrominance AC: codes of 2..6 bits by the top 6 bits; a 6-bit prefix with
  // only longer codes under it gives the shortest of their lengths, where the
  // search starts.
  t.chromaAc.fill(AcLookupEntry{AcLookupEntry::kLong, 17, 0, 0});
  ForEachCode(kChromaAc, [&](const Code& c) {
    if (c.length <= 6) {
      FillPrefix(t.chromaAc, 6, c.bits, c.length, SymbolEntry(c));
    } else {
      AcLookupEntry& e = t.chromaAc[c.bits >> (c.length - 6)];
      e.length = std::min<uint8_t>(e.length, static_cast<uint8_t>(c.length));
    }
  });

  t.lumaAcRows = BuildRows(kLumaAc);
  t.chromaAcRows = BuildRows(kChromaAc);
  t.chromaDcRows = BuildRows(kChromaDc);

  BuildFastAc(kLumaAc, t.lumaAcFast);
  BuildFastAc(kChromaAc, t.chromaAcFast);
  const auto dcEntry = [](unsigned length, unsigned category) {
    return static_cast<uint16_t>((length + category) | category << 8);
  };
  for (unsigned top = 0; top < 256; ++top) {
    t.lumaDcFast[top] = dcEntry(t.lumaDcLength[top], t.lumaDcCategory[top]);
  }
  t.chromaDcFast.fill(0);
  ForEachCode(kChromaDc, [&](const Code& c) {
    FillPrefix(t.chromaDcFast, 11, c.bits, c.length, dcEntry(c.length, c.symbol));
  });
}

}  // namespace zkm37::decoder
