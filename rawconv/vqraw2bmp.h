// The raw still image converter's entry: turns a raw still image (a short or
// long header and a Bayer sample block, from memory or from a file) into a
// 24-bit bitmap file.
#pragma once

#include <cstdint>

extern "C" {

// mode: header layout and camera generation. 0 and 4: short header (selectors
//   0 and 1 only); 5: long header, the 640x480 long-header pipeline uses its
//   fixed colour matrix; 6: long header, selector 2 runs the 1024x768 pipeline
//   on a 1024x768 block; any other value: long header.
// selector: output size. 0: 640x480, 1: 800x600, 2: 1024x768, 3: 1280x960.
// inputPath: file holding the raw still image; read only when inputBuffer is
//   null or inputLength is 0 or less.
// inputBuffer, inputLength: the raw still image in memory (header and sample
//   block); only read, never kept.
// outputPath: the bitmap file to create; an existing file is replaced.
//
// Returns 1 when the bitmap file was written, 0 on any failure (then no file
// is written and nothing stays allocated). Not re-entrant: the pipelines'
// planes are process-wide, so callers serialise their calls.
int32_t VQRaw2BMP(int32_t mode, uint32_t selector, const char* inputPath,
                  const uint8_t* inputBuffer, int32_t inputLength, const char* outputPath);

}  // extern "C"
