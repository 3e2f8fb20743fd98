// The camera's icon, drawn at any size: a packed bitmap block (40-byte
// information header, 32 bits per pixel, bottom-up rows of blue, green, red,
// alpha) in one malloc'ed block that the receiver frees with free().
#pragma once

#include <cstdint>

namespace zkm37::stillcam {

// Null when width or height is not 1 to 256, or memory runs out.
void* MakeCameraIcon(int32_t width, int32_t height);

}  // namespace zkm37::stillcam
