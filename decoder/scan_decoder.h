// Entropy decoding of one frame's scan into blocks of quantised coefficients,
// MCU after MCU in raster order.
//
// An MCU covers 16x16 pixels and holds six blocks: Y0 Y1 Y2 Y3 (luma, left to
// right, top to bottom), Cb, Cr. Each block is a DC difference (a size
// category and that many extra bits) and AC run/size symbols up to an
// end-of-block or the 63rd coefficient. DC prediction (one predictor for Y,
// one each for Cb and Cr) runs on across MCUs and MCU rows to the end of the
// frame.
//
// The frame fails when an extraction is due after the byte budget is spent,
// when no code matches (by 16 bits for AC, 11 bits for chroma DC), or when an
// AC run takes the coefficient index past 63. Nothing else is checked.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/huffman_tables.h"

namespace zkm37::decoder {

class McuConsumer {
 public:
  virtual ~McuConsumer() = default;
  // `coefficients`: the MCU's six blocks of 64, natural order. dcOnly[b] is
  // set when block b has no AC coefficient (a hint). (x, y) is the MCU's
  // top-left pixel. The consumer leaves `coefficients` all zero.
  virtual void Consume(int16_t* coefficients, const bool* dcOnly, unsigned x, unsigned y) = 0;
};

// The reference decoder: the lookups and bit groupings as the camera's format
// describes them. `data` is the scan (raw frame from byte 13), `budget` the
// byte budget L. Hands every MCU to `consumer`; true once the last MCU was
// handed over, false at the first fault (that MCU is not handed over).
bool DecodeScanReference(const ScanTables& tables, std::span<const uint8_t> data, int32_t budget,
                         unsigned width, unsigned height, McuConsumer& consumer);

// The fast decoder: wide combined lookups, a 64-bit reader and the budget
// checked per MCU; near the end of the budget it finishes with the reference
// decoder, so every result is the reference's.
bool DecodeScanFast(const ScanTables& tables, std::span<const uint8_t> data, int32_t budget,
                    unsigned width, unsigned height, McuConsumer& consumer);

// Shared by both: decodes MCUs from `firstMcu` on with the reference reader.
struct DcPredictors {
  int32_t y = 0;
  int32_t cb = 0;
  int32_t cr = 0;
};
class ReferenceBitReader;
bool DecodeMcusReference(const ScanTables& tables, ReferenceBitReader& reader,
                         DcPredictors& predictors, unsigned firstMcu, unsigned width,
                         unsigned height, int16_t* coefficients, McuConsumer& consumer);

}  // namespace zkm37::decoder
