#include "stillcam/item_media.h"

#include <cstdlib>
#include <memory>

#include "stillcam/bitmap_block.h"
#include "stillcam/bitmap_files.h"
#include "stillcam/clip_frame.h"
#include "stillcam/clip_services.h"
#include "stillcam/jpeg_files.h"
#include "stillcam/sound_preview.h"

namespace zkm37::stillcam::media {
namespace {

// The blocks are malloc'ed, so the default delete of unique_ptr would not match them.
struct FreeBlock {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

}  // namespace

HRESULT JpegFileToBitmapFile(const std::string& source, const std::string& target) {
  const Block block(DecodeJpegFile(source.c_str()));
  if (!block) return DCX_E_NOT_SUPPORTED;
  return WriteBitmapFile(block.get(), target.c_str()) ? S_OK : E_FAIL;
}

HRESULT BitmapFileToJpegFile(const std::string& source, const std::string& target) {
  const Block block(ReadBitmapFile(source.c_str()));
  if (!block) return DCX_E_NOT_SUPPORTED;
  const auto layout = InspectOwnBitmapBlock(block.get());
  // The encoder reads bottom-up rows of 3 bytes per pixel. A positive height means bottom-up in a
  // bitmap header; other depths or top-down rows would be misread, so they are refused here.
  if (!layout || layout->header.bitCount != 24 || layout->header.height <= 0) {
    return DCX_E_NOT_SUPPORTED;
  }
  return EncodeJpegFile(target.c_str(), layout->header.width, layout->header.height,
                        block.get() + layout->pixelOffset)
             ? S_OK
             : E_FAIL;
}

HRESULT CanRecompress() {
  return clips::CanRecompressVideo();
}

HRESULT RecompressClipFile(const std::string& source, std::vector<uint8_t>& output,
                           Progress progress, void* argument, const std::atomic<bool>& stop) {
  RecompressOptions options;
  options.stop = &stop;
  options.output = &output;
  options.ffmpegToTrace = true;
  return clips::RecompressClip(source.c_str(), nullptr, progress, argument, options);
}

void* JpegFilePreview(const std::string& path) {
  return DecodeJpegFile(path.c_str());
}

void* BitmapFilePreview(const std::string& path) {
  return ReadBitmapFile(path.c_str());
}

void* ClipFirstFramePreview(const std::string& clipPath) {
  uint8_t* block = nullptr;
  uint32_t size = 0;
  if (FAILED(ExtractClipFrame(clipPath.c_str(), &block, &size))) return nullptr;
  return block;
}

void* SoundPreview() {
  return LoadSoundPreviewBitmap();
}

void* ScalePreview(const void* block, int32_t width, int32_t height) {
  return ScaleBitmap(static_cast<const uint8_t*>(block), width, height);
}

}  // namespace zkm37::stillcam::media
