// The conversion pipelines and the table that chooses one from the entry's
// selector and mode, with the input sizes each accepts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zkm37::rawconv {

enum class Pipeline {
  k640Short,  // 640x480 from a short header
  k640Long,   // 640x480 from a long header
  k800,       // 800x600, short or long header
  k1024N,     // 1024x768 from a 1024x768 block (mode 6)
  k1024U,     // 1024x768 from a 640x480 block (older long-header modes)
  k1280,      // 1280x960 from a 1024x768 block: the library's conversion
};

enum class HeaderLayout { kShort, kLong };

struct PipelineRow {
  Pipeline pipeline;
  HeaderLayout header;
  int phase;                            // Bayer phase of the block
  std::array<uint32_t, 2> totals;       // accepted in-memory lengths
  std::array<uint32_t, 2> storedSizes;  // accepted sample block sizes
  int width;                            // output size
  int height;

  size_t headerSize() const;
  // The size of the sample block the pipeline reads: 1024x768 or 640x480.
  int sampleWidth() const;
  int sampleHeight() const;
  bool AcceptsTotal(int64_t length) const;
  bool AcceptsStoredSize(uint32_t size) const;
};

// The row for a selector and mode, or nothing when the pair is refused
// (selector above 3, or selector 2 with a short-header mode 0 or 4).
std::optional<PipelineRow> ChoosePipeline(int32_t mode, uint32_t selector);

}  // namespace zkm37::rawconv
