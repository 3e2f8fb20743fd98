// One I420 picture as a PNG or JPEG file's bytes (what zkm37 snap writes).
// Pure computation: the caller writes the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/i420.h"

namespace zkm37::tools {

// The camera's pictures are full-range YCbCr (as in JPEG): the usual
// conversion to 8-bit RGB, 3 bytes a pixel, rows top to bottom.
std::vector<uint8_t> I420ToRgb(std::span<const uint8_t> picture, const I420Layout& layout);

// False with a message when the picture does not fit its layout or the
// encoder fails.
bool EncodePng(std::span<const uint8_t> picture, const I420Layout& layout,
               std::vector<uint8_t>& out, std::string& error);
// Encoded from the planes as they are (no colour conversion), 4:2:0.
bool EncodeJpeg(std::span<const uint8_t> picture, const I420Layout& layout, int quality,
                std::vector<uint8_t>& out, std::string& error);

}  // namespace zkm37::tools
