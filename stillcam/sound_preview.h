// The picture shown as the preview of a sound file: a loudspeaker with sound
// waves, 82 x 62 pixels at 24 bits, drawn by the library itself.
#pragma once

#include <cstdint>

namespace zkm37::stillcam {

inline constexpr int32_t kSoundPreviewWidth = 82;
inline constexpr int32_t kSoundPreviewHeight = 62;

// A new 24-bit packed bitmap block (no colour table) holding the picture;
// freed with free(). None when out of memory.
uint8_t* LoadSoundPreviewBitmap();

}  // namespace zkm37::stillcam
