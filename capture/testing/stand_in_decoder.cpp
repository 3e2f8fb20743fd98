/*
 * Checks a raw frame, recording its size and header fields on the way, then paints luma and chroma
 * in two flat values.
 */
#include "capture/testing/stand_in_decoder.h"

#include <algorithm>

#include "common/byte_io.h"
#include "common/i420.h"
#include "common/stream_formats.h"

namespace zkm37::capture::testing {

bool StandInDecoder::DecodeFrame(const DecoderSettings& /*settings*/,
                                 std::span<const uint8_t> rawFrame, std::span<uint8_t> destination,
                                 uint32_t /*decodeWidth*/, uint32_t /*decodeHeight*/,
                                 uint32_t outputWidth, uint32_t outputHeight, uint32_t /*fourcc*/,
                                 uint32_t& byteCount) {
  ++calls;
  // Set before the first check, so each early return reports zero bytes.
  byteCount = 0;
  lastRawSize = rawFrame.size();
  // A frame this short leaves `lastBudget` and `lastQuality` at their previous values.
  if (rawFrame.size() < kRawHeaderSize + 2) return false;
  lastBudget = LoadLe32(rawFrame.data() + kRawBudgetOffset);
  lastQuality = rawFrame[kRawQualityOffset];
  if (lastBudget != rawFrame.size()) return false;
  if (reject && reject(rawFrame)) return false;
  const I420Layout layout{outputWidth, outputHeight};
  if (destination.size() < layout.totalSize()) return false;
  std::fill_n(destination.begin(), layout.lumaSize(), rawFrame[0]);
  // One fill covers both chroma planes, which lie back to back: at 640x480, 2 * 76800 bytes from
  // offset 307200.
  std::fill_n(destination.begin() + static_cast<ptrdiff_t>(layout.cbOffset()),
              2 * layout.chromaSize(), rawFrame[5]);
  byteCount = static_cast<uint32_t>(layout.totalSize());
  return true;
}

}  // namespace zkm37::capture::testing
