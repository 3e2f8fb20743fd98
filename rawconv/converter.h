// The conversion behind VQRaw2BMP, with a status that says why a conversion
// failed (the exported entry reduces it to 1 or 0).
#pragma once

#include <cstdint>

namespace zkm37::rawconv {

enum class ConvertStatus {
  kOk,
  kRefusedSelector,      // selector above 3, or selector 2 with mode 0 or 4
  kBadLength,            // in-memory length not one the pipeline accepts
  kNoInputPath,          // no buffer and no input path
  kCannotOpenInput,      // input file cannot be opened
  kInputTooShort,        // input file ends inside the header or the samples
  kBadStoredSize,        // stored size not one the pipeline accepts
  kStoredSizeTooLarge,   // stored size larger than the bytes after the header
  kNoMemory,             // an allocation failed
  kPipelineUnavailable,  // this converter does not build that pipeline
  kCannotCreateOutput,   // output file cannot be created
  kWriteFailed,          // output file could not be written in full
};

const char* ConvertStatusText(ConvertStatus status);

struct ConvertRequest {
  int32_t mode = 6;
  uint32_t selector = 3;
  const char* inputPath = nullptr;
  const uint8_t* inputBuffer = nullptr;
  int32_t inputLength = 0;
  const char* outputPath = nullptr;
};

// Converts a raw still image into a bitmap file. On any failure no file is
// left at outputPath and nothing stays allocated but the pipelines'
// process-wide planes. Not re-entrant.
ConvertStatus Convert(const ConvertRequest& request);

}  // namespace zkm37::rawconv
