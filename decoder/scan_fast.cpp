// The fast scan decoder. It decodes the same codes as the reference decoder
// but with a 64-bit reader and combined lookups (code and extra bits in one
// step), and it tests the byte budget once per MCU instead of at every
// extraction. That gives the same result:
// - the reference reader has taken P = 4 + 2r bytes after C bits, where r,
//   the number of two-byte refills, is the least with 32 - C + 16r >= 16;
//   its budget test P >= L + 4 therefore fires at an extraction exactly when
//   C > B = 16 * ceil(L / 2) bits were already consumed (at once if L <= 0);
// - so when an MCU ends at or before bit B, every extraction in it began at
//   or before B and passed; a fault inside the MCU (no code, run past 63) is
//   a failure for both decoders;
// - when an MCU ends past bit B, the reference decoder takes over at the
//   start of that MCU and decides, extraction by extraction.
#include "decoder/bit_reader.h"
#include "decoder/mcu_kernels.h"
#include "decoder/scan_decoder.h"
#include "decoder/zigzag.h"

namespace zkm37::decoder {
namespace {

// The most bits one symbol takes: a 16-bit code and 10 extra bits (AC), an
// 11-bit code and 11 extra bits (DC).
constexpr unsigned kMaxSymbolBits = 26;

inline int32_t ExtendFast(uint32_t bits, unsigned size) {
  // bits < 2^(size-1): negative value bits - (2^size - 1). The sign is as
  // good as random, so the test is a mask rather than a branch.
  const int32_t v = static_cast<int32_t>(bits);
  const int32_t negative = (v >> (size - 1)) - 1;  // all ones when the top bit is clear
  return v - (negative & ((1 << size) - 1));
}

// The `size` (0..11) extra bits at the top of `x` as a signed value; 0 when
// size is 0. Without a branch, as in ExtendFast.
inline int32_t ExtendTop(uint64_t x, unsigned size) {
  const auto v = static_cast<int32_t>((x >> 1) >> (63 - size));
  const auto positive = static_cast<int32_t>(static_cast<int64_t>(x) >> 63);  // top bit set
  return v - (~positive & ((1 << size) - 1));
}

// A DC difference: one lookup gives the code's and the extra bits' length
// together, so the reader moves on in one step while the value is worked
// out beside it.
inline bool DecodeDcFast(FastBitReader& r, const uint16_t* lookup, unsigned lookupBits,
                         int32_t& predictor, int16_t* block) {
  r.EnsureBits(kMaxSymbolBits);
  const uint16_t e = lookup[r.Peek(lookupBits)];
  if (e == 0) return false;  // no code within the lookup's bits
  const unsigned total = e & 63;
  const unsigned category = e >> 8;
  predictor += ExtendTop(r.window() << (total - category), category);
  r.Consume(total);
  block[0] = static_cast<int16_t>(predictor);
  return true;
}

// Decodes the AC coefficients of one block; false on a fault. `dcOnly` is
// cleared when any AC coefficient is stored.
inline bool DecodeAcFast(FastBitReader& r, const FastAcLookup& fast, const CanonicalRows& rows,
                         int16_t* block, bool& dcOnly) {
  const uint8_t* lengths = fast.length.data();
  const FastAcEntry* entries = fast.entry.data();
  unsigned k = 1;
  for (;;) {
    r.EnsureBits(kMaxSymbolBits);
    const uint32_t index = r.Peek(kFastAcBits);
    const FastAcEntry& e = entries[index];
    const unsigned flags = e.flags;
    if (flags & kFastFull) {
      k += e.run;
      if (k >= 63) [[unlikely]] {
        // The first fills the block's last place (or runs past it, a
        // fault): a second symbol in the entry's bits is not this block's.
        if (k > 63) return false;
        block[kZigzag[63]] = e.first;
        r.Consume(e.firstAlone());
        dcOnly = false;
        return true;
      }
      // Both stores always run; without a second coefficient the second
      // stores the first again.
      block[kZigzag[k]] = e.first;
      k += e.advance;
      block[kZigzag[k]] = e.second;
      r.Consume(lengths[index]);
      if (flags & kFastThenEndOfBlock) {
        dcOnly = false;
        return true;
      }
      if (++k >= 64) break;
      continue;
    }
    if (flags & kFastEndOfBlock) {
      r.Consume(lengths[index]);
      dcOnly = k == 1;  // nothing was stored before the end of the block
      return true;
    }
    if (lengths[index] != 0) {
      // The code and then its extra bits, consumed together.
      k += e.run;
      block[kZigzag[k]] =
          static_cast<int16_t>(ExtendTop(r.window() << e.advance, static_cast<unsigned>(e.first)));
      r.Consume(lengths[index]);
    } else {
      const uint32_t bits = r.Peek(16);
      unsigned codeLength = kFastAcBits + 1;
      int symbol;
      for (;; ++codeLength) {
        if (codeLength > 16) return false;
        symbol = rows.Find(bits >> (16 - codeLength), codeLength);
        if (symbol >= 0) break;
      }
      r.Consume(codeLength);
      const unsigned size = static_cast<unsigned>(symbol) & 15;
      k += static_cast<unsigned>(symbol) >> 4;
      block[kZigzag[k]] = static_cast<int16_t>(size == 0 ? 0 : ExtendFast(r.Take(size), size));
    }
    if (++k >= 64) break;
  }
  dcOnly = false;
  return k == 64;
}

}  // namespace

bool DecodeScanFast(const ScanTables& tables, std::span<const uint8_t> data, int32_t budget,
                    unsigned width, unsigned height, McuConsumer& consumer) {
  if (budget <= 0) return false;  // the first extraction already fails
  const uint64_t budgetBits = 16 * ((uint64_t{static_cast<uint32_t>(budget)} + 1) / 2);

  const unsigned across = width / 16;
  const unsigned count = across * (height / 16);
  FastBitReader reader(data);
  DcPredictors predictors;
  alignas(32) int16_t coefficients[kMcuCoefficients] = {};

  for (unsigned m = 0; m < count; ++m) {
    const uint64_t start = reader.consumed();
    const DcPredictors before = predictors;
    bool dcOnly[kBlocksPerMcu] = {true, true, true, true, true, true};
    bool ok = true;
    for (unsigned b = 0; b < 4 && ok; ++b) {
      int16_t* block = coefficients + 64 * b;
      ok = DecodeDcFast(reader, tables.lumaDcFast.data(), 8, predictors.y, block) &&
           DecodeAcFast(reader, tables.lumaAcFast, tables.lumaAcRows, block, dcOnly[b]);
    }
    ok = ok &&
         DecodeDcFast(reader, tables.chromaDcFast.data(), 11, predictors.cb, coefficients + 256) &&
         DecodeAcFast(reader, tables.chromaAcFast, tables.chromaAcRows, coefficients + 256,
                      dcOnly[4]) &&
         DecodeDcFast(reader, tables.chromaDcFast.data(), 11, predictors.cr, coefficients + 320) &&
         DecodeAcFast(reader, tables.chromaAcFast, tables.chromaAcRows, coefficients + 320,
                      dcOnly[5]);
    if (!ok) return false;
    if (reader.consumed() > budgetBits) {
      // The budget ends inside this MCU: finish extraction by extraction.
      ReferenceBitReader exact(data, budget, start);
      predictors = before;
      return DecodeMcusReference(tables, exact, predictors, m, width, height, coefficients,
                                 consumer);
    }
    consumer.Consume(coefficients, dcOnly, (m % across) * 16, (m / across) * 16);
  }
  return true;
}

}  // namespace zkm37::decoder
