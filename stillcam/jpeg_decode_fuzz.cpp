// JPEG bytes from anywhere, through the decoder the still library uses for
// pictures and clip frames: a block, or a failure, never a crash.
#include <cstdint>
#include <cstdlib>

#include "common/fuzz_target.h"
#include "stillcam/jpeg_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::stillcam;
  size_t bytes = 0;
  UniqueBitmapBlock block(DecodeJpegMemory({data, size}, &bytes));
  if (block) {
    const auto layout = InspectOwnBitmapBlock(block.get());
    if (!layout || layout->totalBytes != bytes || layout->header.bitCount != 24) std::abort();
  }
  return 0;
}
