// The two pipelines that read a 1024x768 block under a long header in its
// current layout: 1280 (enlarged by 5/4 to 1280x960, the library's
// conversion) and 1024N (mode 6, selector 2: the same without the
// enlargement and with gentler sharpening).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zkm37::rawconv {

enum class LongPipeline { k1280, k1024N };

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Runs the pipeline on `samples` (1024x768 signed 16-bit samples in the
// sample buffer, which the pipeline may use as work space up to its full
// 3,686,400 bytes) and fills `picture` (bottom row first, blue, green, red).
// Takes the fast path unless ZKM37_FORCE_SCALAR forces the reference.
// False only when the process-wide planes cannot be allocated.
bool RunLongPipeline(LongPipeline which, std::span<const uint8_t, 1024> header, int16_t* samples,
                     uint8_t* picture, PictureSize* size);

// The plain reference: one pass per step over process-wide planes.
bool RunLongPipelineReference(LongPipeline which, std::span<const uint8_t, 1024> header,
                              int16_t* samples, uint8_t* picture, PictureSize* size);

// The fast version: the same steps fused row by row, vectorised, on two
// threads; gives the same bytes. Reads `samples` only.
bool RunLongPipelineFast(LongPipeline which, std::span<const uint8_t, 1024> header,
                         const int16_t* samples, uint8_t* picture, PictureSize* size);

// Bytes held for the process by each version once it has run.
size_t ReferencePlaneBytes();
size_t FastPlaneBytes();

}  // namespace zkm37::rawconv
