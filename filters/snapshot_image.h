// Turning a snapshot from zkm37snapshot (a 44-byte header, then 24-bit BGR
// rows padded to 4 bytes) into image files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zkm37::filters {

struct SnapshotImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool topDown = false;           // the header's height was negative
  std::span<const uint8_t> rows;  // height rows of `stride` bytes, in stored order
  uint32_t stride = 0;
};

// Reads the header and checks that the picture bytes are all there. nullopt
// and a reason when the snapshot is not one of 24-bit pixels or is short.
std::optional<SnapshotImage> ReadSnapshot(std::span<const uint8_t> snapshot, std::string& why);

// A PNG file of the picture (8-bit RGB), in memory. Empty on failure.
std::vector<uint8_t> EncodePng(const SnapshotImage& image);
// A bitmap file: the file header, then the snapshot's information header and
// rows (a top-down snapshot stays top-down, as its negative height says).
std::vector<uint8_t> EncodeBitmap(const SnapshotImage& image);

}  // namespace zkm37::filters
