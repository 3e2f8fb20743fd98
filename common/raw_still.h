// The camera's raw still image: a short (30-byte) or long (1024-byte) header
// followed by a Bayer sample block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zkm37::rawstill {

inline constexpr size_t kShortHeaderSize = 30;
inline constexpr size_t kLongHeaderSize = 1024;

// Offset of the u32 stored size (bytes in the sample block) in each header.
inline constexpr size_t kShortStoredSizeOffset = 1;
inline constexpr size_t kLongStoredSizeOffset = 3;

// The four sample block forms.
inline constexpr uint32_t kSize640x480x8 = 307200;
inline constexpr uint32_t kSize640x480x16 = 614400;
inline constexpr uint32_t kSize1024x768x8 = 786432;
inline constexpr uint32_t kSize1024x768x16 = 1572864;

// Work storage of one conversion.
inline constexpr size_t kHeaderBufferSize = 1024;
inline constexpr size_t kSampleBufferSize = 3686400;
inline constexpr size_t kPictureBufferSize = 3686400;  // 1280 x 960 x 3

// The bitmap the library's conversion writes: 1280 x 960, 24 bits.
inline constexpr uint32_t kLibraryBitmapWidth = 1280;
inline constexpr uint32_t kLibraryBitmapHeight = 960;
inline constexpr uint32_t kLibraryBitmapFileSize = 3686454;

}  // namespace zkm37::rawstill
