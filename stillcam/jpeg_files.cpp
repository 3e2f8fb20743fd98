/*
 * Converts between JPEG data and packed 24-bit bitmap blocks with libjpeg-turbo. Decoding reads
 * the JPEG header, checks the size, and only then allocates a block and decompresses into the
 * bytes behind its bitmap header. DecodeJpegFile puts file reading in front of that and the file
 * name into the reason. Encoding compresses to memory first and then writes the file. Both
 * directions use a handle kept per thread, which is dropped when a library call on it fails.
 */
#include "stillcam/jpeg_files.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files/safe_file.h"

namespace zkm37::stillcam {
namespace {

struct HandleFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleFree>;

// One decoder and one encoder per thread, made on first use. A handle that
// failed is made anew: libjpeg-turbo does not always reset its state after
// an error (a damaged picture can spoil the next header read).
thread_local Handle decoder;
thread_local Handle encoder;

tjhandle Decoder() {
  if (!decoder) decoder.reset(tjInitDecompress());
  return decoder.get();
}
tjhandle Encoder() {
  if (!encoder) encoder.reset(tjInitCompress());
  return encoder.get();
}

// Callers that pass no `why` get only the null or false result.
void Explain(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

uint32_t Stride24(uint32_t width) {
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: width 101 gives 303, then
  // 306, then 304.
  return (3 * width + 3) & ~3u;
}

}  // namespace

uint8_t* DecodeJpegMemory(std::span<const uint8_t> jpeg, size_t* blockBytes, std::string* why) {
  tjhandle tj = Decoder();
  if (tj == nullptr) {
    Explain(why, "cannot start the JPEG decoder");
    return nullptr;
  }
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  const auto size = static_cast<unsigned long>(jpeg.size());
  if (jpeg.empty() || tjDecompressHeader3(tj, jpeg.data(), size, &width, &height, &subsampling,
                                          &colourspace) != 0) {
    Explain(why, std::string("not a JPEG picture: ") + tjGetErrorStr2(tj));
    // The error text is read from the handle, so the reset has to come after it. From here on `tj`
    // points to a destroyed handle and must not be used.
    decoder.reset();
    return nullptr;
  }
  // The signs are tested first so that the casts to unsigned keep their values. Both limits
  // matter: 16384 x 4096 is exactly kMaxJpegPixels and passes, while 16384 x 16384 has legal sides
  // but too many pixels.
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxJpegSide ||
      static_cast<uint32_t>(height) > kMaxJpegSide ||
      uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) > kMaxJpegPixels) {
    Explain(why, "the JPEG picture's size " + std::to_string(width) + " x " +
                     std::to_string(height) + " is out of range");
    return nullptr;
  }
  UniqueBitmapBlock block(CreateBitmapBlock(width, height, 24, 0, 0));
  if (!block) {
    Explain(why, "out of memory");
    return nullptr;
  }
  const int pitch = static_cast<int>(Stride24(static_cast<uint32_t>(width)));
  uint8_t* pixels = block.get() + sizeof(BitmapInfoHeader);
  // Stopping on warnings turns a cut-short picture into an error; the bottom-up flag gives the row
  // order that the block's header describes.
  if (tjDecompress2(tj, jpeg.data(), size, pixels, width, pitch, height, TJPF_BGR,
                    TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING) != 0) {
    Explain(why, std::string("damaged JPEG picture: ") + tjGetErrorStr2(tj));
    decoder.reset();
    return nullptr;
  }
  if (blockBytes)
    *blockBytes = sizeof(BitmapInfoHeader) + size_t{static_cast<uint32_t>(pitch)} * height;
  // Until this point the unique pointer frees the block on failure; now the caller owns it.
  return block.release();
}

uint8_t* DecodeJpegFile(const char* fileName, std::string* why) {
  if (fileName == nullptr) return nullptr;
  std::vector<uint8_t> bytes;
  if (auto read = files::ReadFile(fileName, kMaxJpegFileBytes, bytes); !read) {
    Explain(why, read.message);
    return nullptr;
  }
  // The reason is collected apart from `why` so that the file name can be put in front of it.
  std::string reason;
  uint8_t* block = DecodeJpegMemory(bytes, nullptr, &reason);
  if (block == nullptr) Explain(why, std::string(fileName) + ": " + reason);
  return block;
}

bool EncodeJpegFile(const char* fileName, int32_t width, int32_t height, const uint8_t* pixels,
                    std::string* why) {
  if (fileName == nullptr || pixels == nullptr) return false;
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxJpegSide ||
      static_cast<uint32_t>(height) > kMaxJpegSide) {
    Explain(why, "the picture's size is out of range for a JPEG file");
    return false;
  }
  tjhandle tj = Encoder();
  if (tj == nullptr) {
    Explain(why, "cannot start the JPEG encoder");
    return false;
  }
  // Starting from null lets the library allocate the output buffer, which must go back through
  // tjFree on success and failure alike.
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  const int pitch = static_cast<int>(Stride24(static_cast<uint32_t>(width)));
  if (tjCompress2(tj, pixels, width, pitch, height, TJPF_BGR, &jpeg, &jpegSize, TJSAMP_420,
                  kJpegQuality, TJFLAG_BOTTOMUP) != 0) {
    Explain(why, std::string("cannot encode the picture: ") + tjGetErrorStr2(tj));
    tjFree(jpeg);
    encoder.reset();
    return false;
  }
  // The file is first touched here, with the complete JPEG in memory, so a failed compression
  // leaves nothing on disk.
  const auto written = files::WriteFile(fileName, {jpeg, jpegSize});
  tjFree(jpeg);
  if (!written) {
    Explain(why, written.message);
    return false;
  }
  return true;
}

}  // namespace zkm37::stillcam
