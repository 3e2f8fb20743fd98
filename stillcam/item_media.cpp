#include "stillcam/item_media.h"

// Placeholder until the output-file modules are in: every conversion and
// preview is "not offered".
namespace zkm37::stillcam::media {

HRESULT JpegFileToBitmapFile(const std::string&, const std::string&) {
  return DCX_E_NOT_SUPPORTED;
}
HRESULT BitmapFileToJpegFile(const std::string&, const std::string&) {
  return DCX_E_NOT_SUPPORTED;
}
HRESULT CanRecompress() {
  return E_FAIL;
}
HRESULT RecompressClipFile(const std::string&, const std::string&, Progress, void*) {
  return E_FAIL;
}
bool StopRecompression() {
  return false;
}
void* JpegFilePreview(const std::string&) {
  return nullptr;
}
void* BitmapFilePreview(const std::string&) {
  return nullptr;
}
void* ClipFirstFramePreview(const std::string&) {
  return nullptr;
}
void* SoundPreview() {
  return nullptr;
}
void* ScalePreview(const void*, int32_t, int32_t) {
  return nullptr;
}

}  // namespace zkm37::stillcam::media
