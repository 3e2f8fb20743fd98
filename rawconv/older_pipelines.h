// The older pipelines: 640S and 800 (8-bit samples, short header or, for 800,
// a long header rewritten into the short layout), 640L (long header, 640x480)
// and 1024U (a 640x480 block enlarged to 1024x768). Each has a plain
// reference and a fast version that gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawconv/long_pipelines.h"
#include "rawconv/pipeline_table.h"

namespace zkm37::rawconv {

struct OlderInput {
  Pipeline pipeline;  // k640Short, k800, k640Long or k1024U
  int phase;          // Bayer phase of the block
  bool shortHeader;
  bool fixedMatrix;  // 640L in mode 5
  std::span<const uint8_t, 1024> header;
  // 640x480 samples: 8-bit for 640S and 800, signed 16-bit otherwise.
  const void* samples;
};

OlderInput MakeOlderInput(const PipelineRow& row, int32_t mode,
                          std::span<const uint8_t, 1024> header, const void* samples);

// Fills `picture` (bottom row first, blue, green, red) and the size. Takes
// the fast path unless ZKM37_FORCE_SCALAR forces the reference. False only
// when the planes cannot be allocated.
bool RunOlderPipeline(const OlderInput& input, uint8_t* picture, PictureSize* size);
bool RunOlderPipelineReference(const OlderInput& input, uint8_t* picture, PictureSize* size);
bool RunOlderPipelineFast(const OlderInput& input, uint8_t* picture, PictureSize* size);

// Whether the fast version's 32-bit sums hold this header's coefficients;
// when not, RunOlderPipelineFast runs the reference.
bool OlderFastPathFits(const OlderInput& input);

// Bytes held for the process by each version once it has run.
size_t OlderReferencePlaneBytes();
size_t OlderFastPlaneBytes();

}  // namespace zkm37::rawconv
