// Planar 4:2:0 pictures: Y, then Cb, then Cr; W * H * 3 / 2 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zkm37 {

struct I420Layout {
  uint32_t width = 0;
  uint32_t height = 0;

  constexpr size_t lumaSize() const { return size_t{width} * height; }
  constexpr size_t chromaWidth() const { return width / 2; }
  constexpr size_t chromaHeight() const { return height / 2; }
  constexpr size_t chromaSize() const { return chromaWidth() * chromaHeight(); }
  constexpr size_t cbOffset() const { return lumaSize(); }
  constexpr size_t crOffset() const { return lumaSize() + chromaSize(); }
  constexpr size_t totalSize() const { return lumaSize() + 2 * chromaSize(); }
  // The still marker is bit 0 of the last luma byte.
  constexpr size_t stillMarkerOffset() const { return lumaSize() - 1; }
};

inline bool StillMarker(std::span<const uint8_t> picture, const I420Layout& layout) {
  return picture.size() >= layout.lumaSize() && layout.lumaSize() > 0 &&
         (picture[layout.stillMarkerOffset()] & 1) != 0;
}

}  // namespace zkm37
