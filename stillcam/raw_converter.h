// The raw still image converter as the storage layer calls it.
//
// Raw pictures are saved as bitmap files by the converter `VQRaw2BMP`
// (rawconv/). The storage layer reaches it through this pointer, so that it
// can be tested with a stand-in.
#pragma once

#include <cstdint>

namespace zkm37::stillcam {

// mode, selector, input path, input buffer, input length, output path;
// 1 when the bitmap file was written, 0 on failure.
using RawConverter = int32_t (*)(int32_t mode, uint32_t selector, const char* inputPath,
                                 const uint8_t* inputBuffer, int32_t inputLength,
                                 const char* outputPath);

// Raw pictures are converted with the long header of the camera's current
// generation into a 1280 x 960 bitmap.
inline constexpr int32_t kRawMode = 6;
inline constexpr uint32_t kRawSelector1280 = 3;

// The converter in use: VQRaw2BMP unless a stand-in was installed (null: raw
// pictures cannot be saved as bitmaps).
RawConverter CurrentRawConverter();
// Installs a converter; returns the previous one.
RawConverter SetRawConverter(RawConverter converter);

}  // namespace zkm37::stillcam
