// Acquiring and preparing a raw still image: the work buffers of one
// conversion, reading the header and sample block from memory or a file with
// every size check, and preparing header and samples for the pipeline.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "rawconv/converter.h"
#include "rawconv/pipeline_table.h"

namespace zkm37::rawconv {

// The three buffers of one conversion: a 1024-byte header (zero past a short
// header), the sample buffer (3,686,400 bytes, held as 16-bit samples; the
// pipelines also use it as work space) and the picture buffer (1280 x 960 x 3
// bytes).
struct WorkBuffers {
  std::unique_ptr<uint8_t[]> header;
  std::unique_ptr<int16_t[]> samples;
  std::unique_ptr<uint8_t[]> picture;

  // All three, or false (and nothing allocated) when memory runs short.
  bool Allocate();
  uint8_t* sampleBytes() { return reinterpret_cast<uint8_t*>(samples.get()); }
  std::span<const uint8_t, 1024> headerBytes() const {
    return std::span<const uint8_t, 1024>(header.get(), 1024);
  }
};

// Copies header and sample block from memory. The length must be one of the
// row's totals; the stored size must be one of the row's sizes and fit in the
// bytes after the header. Nothing past input.size() is read.
ConvertStatus LoadFromMemory(const PipelineRow& row, std::span<const uint8_t> input,
                             WorkBuffers& work, uint32_t* storedSize);

// Reads header and sample block from a file, with the same stored size checks;
// bytes after the sample block are ignored.
ConvertStatus LoadFromFile(const PipelineRow& row, const char* path, WorkBuffers& work,
                           uint32_t* storedSize);

// Settles the header for the 800x600 pipeline: a short header gets contrast
// 1.0 and no saturation, hue or tone curve; a long header is rewritten into
// the short layout in place. Other rows are left as they are.
void PrepareHeader(const PipelineRow& row, uint8_t* header);

// Brings the sample block into the form its pipeline reads: a 1024x768 8-bit
// block is widened to 16-bit samples (4 x each sample, from the last sample
// back so nothing is overwritten before it is read); the 8-bit pipelines get
// 640x480 8-bit samples (an 8-bit block has the pairs of its odd rows
// exchanged back, a 16-bit block is shifted right by 2 bits); the 10-bit
// 640x480 pipelines get an 8-bit block with its pairs exchanged back and
// widened to 4 x each sample.
void PrepareSamples(const PipelineRow& row, uint32_t storedSize, WorkBuffers& work);

}  // namespace zkm37::rawconv
