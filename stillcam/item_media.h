// What saving and previewing items needs of the output files: JPEG and bitmap
// conversions, clip recompression, and preview pictures. Preview pictures
// are packed bitmaps (information header, then bottom-up rows) in one
// malloc'ed block that the receiver frees with free().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace zkm37::stillcam::media {

using Progress = void (*)(void* argument, int32_t percent);

// A JPEG file as a bitmap file; DCX_E_NOT_SUPPORTED when it does not decode,
// E_FAIL when the bitmap cannot be written.
HRESULT JpegFileToBitmapFile(const std::string& source, const std::string& target);
// A bitmap file as a JPEG file; DCX_E_NOT_SUPPORTED when it cannot be read,
// E_FAIL when the JPEG cannot be written.
HRESULT BitmapFileToJpegFile(const std::string& source, const std::string& target);

// S_OK when clips can be recompressed (the codecs are present).
HRESULT CanRecompress();
// Recompresses a clip file into `output` (the new file's bytes); progress
// 0..100. Setting `stop` ends it early with what was coded so far.
HRESULT RecompressClipFile(const std::string& source, std::vector<uint8_t>& output,
                           Progress progress, void* argument, const std::atomic<bool>& stop);

// Preview pictures; null when the file cannot be read or decoded.
void* JpegFilePreview(const std::string& path);
void* BitmapFilePreview(const std::string& path);
void* ClipFirstFramePreview(const std::string& clipPath);
void* SoundPreview();
// A new block scaled to width x height; null on failure. The source stays.
void* ScalePreview(const void* block, int32_t width, int32_t height);

}  // namespace zkm37::stillcam::media
