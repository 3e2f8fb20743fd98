// Still pictures for the camera to look at, read from PPM, PNG or JPEG files.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulator/video/picture_source.h"

namespace zkm37::emulator {

// Pictures larger than this (either side) are refused.
inline constexpr uint32_t kMaxPictureSide = 8192;

// Decodes a binary PPM (P6) or PGM (P5, shown grey), a PNG or a JPEG, chosen
// by the file's first bytes. False with a reason when the bytes are not a
// whole picture of one of these kinds.
// Pictures wider or taller than maxSide are refused before they are decoded.
bool DecodePicture(std::span<const uint8_t> bytes, RgbImage& out, std::string* error = nullptr,
                   uint32_t maxSide = kMaxPictureSide);

// Reads and decodes a picture file; the reason names the file.
bool LoadPictureFile(const std::string& path, RgbImage& out, std::string* error = nullptr);

// The pictures of these files shown one after the other, each for holdMs;
// null with the reason (naming the file) when one cannot be read.
std::shared_ptr<StillPictures> LoadStillPictures(const std::vector<std::string>& paths,
                                                 uint32_t holdMs, std::string* error = nullptr);

}  // namespace zkm37::emulator
