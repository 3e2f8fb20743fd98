// Clip files from anywhere, through the walk of the camera's layout and the
// first frame's decode: a preview or a failure, never a crash.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/fuzz_target.h"
#include "stillcam/clip_frame.h"
#include "stillcam/jpeg_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::stillcam;
  MemoryClipBytes clip({data, size});
  ClipFrameLocation location;
  if (!FindFirstClipFrame(clip, &location)) return 0;
  if (location.size > kMaxClipFrameBytes || location.size < kClipFrameLeadBytes) std::abort();
  std::vector<uint8_t> frame(location.size);
  if (!clip.Read(location.position, frame)) return 0;
  const auto jpeg = CompleteClipFrame(frame);
  if (jpeg.size() != frame.size() + kStandardHuffmanSegmentBytes) std::abort();
  size_t bytes = 0;
  UniqueBitmapBlock block(DecodeJpegMemory(jpeg, &bytes));
  return 0;
}
