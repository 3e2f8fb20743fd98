// The six video formats the camera streams, and the raw frame they arrive in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zkm37 {

struct StreamFormat {
  uint32_t outputWidth;
  uint32_t outputHeight;
  uint32_t imageSize;    // outputWidth * outputHeight * 3 / 2 (I420)
  uint32_t decodeWidth;  // what the camera codes: whole 16x16 MCUs
  uint32_t decodeHeight;
  uint8_t sizeCode;  // sent to the camera when streaming starts
  uint32_t estimateDivisor;
  uint8_t lowestAltSetting;
};

// In the order the stream offers them.
inline constexpr std::array<StreamFormat, 6> kStreamFormats = {{
    {160, 120, 28800, 160, 128, 2, 15, 1},
    {176, 144, 38016, 176, 144, 3, 15, 1},
    {240, 180, 64800, 320, 240, 4, 15, 1},
    {320, 240, 115200, 320, 240, 5, 15, 1},
    {352, 288, 152064, 352, 288, 6, 20, 2},
    {640, 480, 460800, 640, 480, 7, 23, 4},
}};

inline constexpr size_t kStreamFormatCount = kStreamFormats.size();

// Frame-time limits of every format, 100-ns units: 30 frames a second down to one.
inline constexpr uint64_t kMinFrameTime = 333333;
inline constexpr uint64_t kMaxFrameTime = 10000000;
inline constexpr uint32_t kMaxFramesPerSecond = 30;
inline constexpr uint32_t kMinFramesPerSecond = 1;

// Index of the format with this output size, if offered.
std::optional<size_t> FindStreamFormat(uint32_t outputWidth, uint32_t outputHeight);

// Compressed-frame estimate E = decodeW * decodeH * 10 / divisor.
constexpr uint32_t FrameEstimate(const StreamFormat& f) {
  return f.decodeWidth * f.decodeHeight * 10 / f.estimateDivisor;
}

// Raw frame buffer length for packet size P: P + (3 * E) / 2 + 15.
constexpr uint32_t RawFrameCapacity(uint32_t maxPacketSize, const StreamFormat& f) {
  return maxPacketSize + (3 * FrameEstimate(f)) / 2 + 15;
}

// Isochronous packet markers (byte 0 of every non-empty packet).
inline constexpr uint8_t kMarkerHeader = 0xFE;
inline constexpr uint8_t kMarkerFiller = 0xFF;
inline constexpr uint8_t kMaxSequence = 0x7F;  // data packets carry 0..127
// Header packet bytes 4 and 5: the link indicator; both zero = blank header.
inline constexpr size_t kLinkIndicatorOffset = 4;

// The compacted raw frame handed to the decoder: the camera's 13-byte header,
// then the entropy-coded scan.
inline constexpr size_t kRawHeaderSize = 13;
inline constexpr size_t kRawBudgetOffset = 1;   // u32 LE byte budget N * (P - 1)
inline constexpr size_t kRawQualityOffset = 7;  // quality type 0..3
inline constexpr uint8_t kDriverQualityType = 3;

// The largest picture any format delivers (640x480 I420); also the size of
// the substitute frame buffer.
inline constexpr uint32_t kMaxImageSize = 640 * 480 * 3 / 2;

}  // namespace zkm37
