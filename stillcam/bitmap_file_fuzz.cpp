// Bitmap files from anywhere: the reader must refuse what does not fit and
// hand out only blocks that the writer and the scaler can use safely.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/fuzz_target.h"
#include "platform/files/safe_file.h"
#include "stillcam/bitmap_block.h"
#include "stillcam/bitmap_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::stillcam;
  static const std::string path = "/tmp/zkm37-bitmap-fuzz-" + std::to_string(::getpid()) + ".bmp";
  if (!zkm37::files::WriteFile(path, {data, size}, {.sync = false})) return 0;
  UniqueBitmapBlock block(ReadBitmapFile(path.c_str()));
  if (block) {
    const auto layout = InspectOwnBitmapBlock(block.get());
    if (!layout || layout->totalBytes > size - 14) std::abort();
    if (layout->header.width <= 4096 && layout->rows <= 4096) {
      UniqueBitmapBlock scaled(ScaleBitmap(block.get(), 17, 13));
      (void)scaled;
    }
  }
  return 0;
}
