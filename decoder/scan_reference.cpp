// The reference scan decoder: every lookup and every extraction as the
// camera's format describes them, so that the budget test fires at exactly
// the same point.
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/mcu_kernels.h"
#include "decoder/scan_decoder.h"
#include "decoder/zigzag.h"

namespace zkm37::decoder {
namespace {

// Extracts `size` extra bits and sign-extends them.
bool ExtractValue(ReferenceBitReader& r, unsigned size, int32_t& value) {
  // A size of 0 can arrive from the AC decoders (symbol 0xF0 has run 15 and size 0), whereas
  // DecodeDc skips the call for category 0.
  uint32_t bits;
  if (!r.Extract(size, bits)) return false;
  value = Extend(bits, size);
  return true;
}

// Canonical search: `value` holds the first `length` bits already extracted;
// extracts one more bit at a time until a code of `rows` matches or
// `maxLength` is passed.
bool SearchCanonical(ReferenceBitReader& r, const CanonicalRows& rows, uint32_t value,
                     unsigned length, unsigned maxLength, int& symbol) {
  for (;;) {
    symbol = rows.Find(value, length);
    if (symbol >= 0) return true;
    // The lookup comes first, so a code of exactly maxLength bits is still found and no bit beyond
    // it is extracted. Each added bit is an extraction with its own budget test: a 7-bit code
    // searched from length 5 takes two more.
    if (length == maxLength) return false;
    uint32_t bit;
    if (!r.Extract(1, bit)) return false;
    value = (value << 1) | bit;
    ++length;
  }
}

// The predictor carries over from block to block, so the caller passes the same one for the blocks
// of a component, in scan order. A failure returns before it changes.
bool DecodeDc(ReferenceBitReader& r, const ScanTables& t, bool luma, int32_t& predictor,
              int16_t* block) {
  unsigned category;
  if (luma) {
    const uint32_t top = r.Peek(8);
    category = t.lumaDcCategory[top];
    if (!r.Skip(t.lumaDcLength[top])) return false;
  } else {
    // Four peeked bits settle the short codes; a table length of 0 means the code is longer. Then
    // five bits are extracted at once and the rest singly, up to 11. Merging these steps would
    // drop budget tests and could accept a scan that has to fail.
    const uint32_t top = r.Peek(4);
    if (t.chromaDcLength[top] != 0) {
      category = t.chromaDcCategory[top];
      if (!r.Skip(t.chromaDcLength[top])) return false;
    } else {
      uint32_t value;
      int symbol;
      if (!r.Extract(5, value) || !SearchCanonical(r, t.chromaDcRows, value, 5, 11, symbol)) {
        return false;
      }
      category = static_cast<unsigned>(symbol);
    }
  }
  int32_t difference = 0;
  if (category > 0 && !ExtractValue(r, category, difference)) return false;
  predictor += difference;
  block[0] = static_cast<int16_t>(predictor);
  return true;
}

// Stores the coefficient at k and advances; false when k ran past 63.
// `done` is set when the block is complete.
bool Store(int16_t* block, unsigned& k, int32_t value, bool& done) {
  // The table is read before k is tested: a run of 15 from k = 63 gives 78, so kZigzag has to
  // cover such an index. An entry with k = 63 ends at 64 and is done; one with 70 ends at 71, a
  // fault.
  block[kZigzag[k]] = static_cast<int16_t>(value);
  ++k;
  done = k == 64;
  return k <= 64;
}

bool DecodeLumaAc(ReferenceBitReader& r, const ScanTables& t, int16_t* block) {
  unsigned k = 1;
  for (;;) {
    int32_t value;
    const uint32_t top2 = r.Peek(2);
    if (top2 == 0) {  // run 0, size 1: code and extra bit together
      // One extraction covers code and value, so there is a single budget test: 001 gives 1 and
      // 000 gives -1.
      uint32_t bits;
      if (!r.Extract(3, bits)) return false;
      value = (bits & 1) ? 1 : -1;
    } else if (top2 == 1) {  // run 0, size 2
      uint32_t bits;
      if (!r.Extract(4, bits)) return false;
      constexpr int32_t kValues[4] = {-3, -2, 2, 3};
      value = kValues[bits & 3];
    } else {
      unsigned size;
      if (r.Peek(5) != 31) {
        const AcLookupEntry& e = t.lumaAc[r.Peek(7)];
        // The end code passes the budget test too. Coefficients not stored keep the zeros from the
        // caller's memset.
        if (e.kind == AcLookupEntry::kEndOfBlock) return r.Skip(e.length);
        k += e.run;
        if (!r.Skip(e.length)) return false;
        size = e.size;
      } else {
        // The five ones just seen fill bits 31 to 27 of the 32-bit window, so this picks the next
        // five, bits 26 to 22, without consuming them.
        const AcLookupEntry& e = t.lumaAcSecondary[(r.window() >> 22) & 31];
        if (e.kind == AcLookupEntry::kSymbol) {
          k += e.run;
          if (!r.Skip(e.length)) return false;
          size = e.size;
        } else {
          uint32_t bits;
          int symbol;
          if (!r.Extract(11, bits) || !SearchCanonical(r, t.lumaAcRows, bits, 11, 16, symbol)) {
            return false;
          }
          k += static_cast<unsigned>(symbol) >> 4;
          size = static_cast<unsigned>(symbol) & 15;
        }
      }
      if (!ExtractValue(r, size, value)) return false;
    }
    bool done;
    if (!Store(block, k, value, done)) return false;
    if (done) return true;
  }
}

bool DecodeChromaAc(ReferenceBitReader& r, const ScanTables& t, int16_t* block) {
  unsigned k = 1;
  for (;;) {
    if (r.Peek(2) == 0) return r.Skip(2);  // end of block
    const AcLookupEntry& e = t.chromaAc[r.Peek(6)];
    unsigned size;
    if (e.kind == AcLookupEntry::kSymbol) {
      k += e.run;
      if (!r.Skip(e.length)) return false;
      size = e.size;
    } else {
      uint32_t bits;
      int symbol;
      // For an entry that is no symbol, the length says how many bits to extract at once before
      // the search goes on bit by bit.
      if (!r.Extract(e.length, bits) ||
          !SearchCanonical(r, t.chromaAcRows, bits, e.length, 16, symbol)) {
        return false;
      }
      k += static_cast<unsigned>(symbol) >> 4;
      size = static_cast<unsigned>(symbol) & 15;
    }
    int32_t value;
    if (!ExtractValue(r, size, value)) return false;
    bool done;
    if (!Store(block, k, value, done)) return false;
    if (done) return true;
  }
}

}  // namespace

// firstMcu, the reader's position and the predictors must describe the start of the same MCU. On a
// fault, the MCUs already passed to the consumer stay delivered.
bool DecodeMcusReference(const ScanTables& tables, ReferenceBitReader& reader,
                         DcPredictors& predictors, unsigned firstMcu, unsigned width,
                         unsigned height, int16_t* coefficients, McuConsumer& consumer) {
  const unsigned across = width / 16;
  const unsigned count = across * (height / 16);
  // All false: this path does not track which blocks hold only a DC value.
  const bool dcOnly[kBlocksPerMcu] = {};
  for (unsigned m = firstMcu; m < count; ++m) {
    // The block decoders write only the coefficients they store, and DecodeScanFast hands over a
    // buffer that still holds its own attempt at this MCU, so old values must go first.
    std::memset(coefficients, 0, kMcuCoefficients * sizeof(int16_t));
    for (unsigned b = 0; b < 4; ++b) {
      int16_t* block = coefficients + 64 * b;
      if (!DecodeDc(reader, tables, true, predictors.y, block)) return false;
      if (!DecodeLumaAc(reader, tables, block)) return false;
    }
    if (!DecodeDc(reader, tables, false, predictors.cb, coefficients + 256)) return false;
    if (!DecodeChromaAc(reader, tables, coefficients + 256)) return false;
    if (!DecodeDc(reader, tables, false, predictors.cr, coefficients + 320)) return false;
    if (!DecodeChromaAc(reader, tables, coefficients + 320)) return false;
    // With width 64 there are 4 MCUs across, so m = 5 lands at x = 16, y = 16.
    consumer.Consume(coefficients, dcOnly, (m % across) * 16, (m / across) * 16);
  }
  return true;
}

bool DecodeScanReference(const ScanTables& tables, std::span<const uint8_t> data, int32_t budget,
                         unsigned width, unsigned height, McuConsumer& consumer) {
  ReferenceBitReader reader(data, budget);
  DcPredictors predictors;
  alignas(32) int16_t coefficients[kMcuCoefficients];
  return DecodeMcusReference(tables, reader, predictors, 0, width, height, coefficients, consumer);
}

}  // namespace zkm37::decoder
