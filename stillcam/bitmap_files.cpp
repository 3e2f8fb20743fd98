/*
 * Converts between bitmap files and packed blocks by removing or adding the 14-byte file header.
 * Reading checks the block against the bytes actually loaded before it copies them into a malloc()
 * allocation for the caller; writing relies on the block's own header for the size, so the block
 * must really be that long.
 */
#include "stillcam/bitmap_files.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/byte_io.h"
#include "platform/files/safe_file.h"

namespace zkm37::stillcam {
namespace {

constexpr size_t kFileHeaderBytes = sizeof(BitmapFileHeader);

void Explain(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

}  // namespace

uint8_t* ReadBitmapFile(const char* fileName, std::string* why) {
  if (fileName == nullptr) return nullptr;
  std::vector<uint8_t> bytes;
  if (auto read = files::ReadFile(fileName, kMaxBitmapFileBytes, bytes); !read) {
    Explain(why, read.message);
    return nullptr;
  }
  // The length test comes first, so the two letters are only looked at when they exist.
  if (bytes.size() < kFileHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') {
    Explain(why, std::string(fileName) + ": not a bitmap file (it does not start with \"BM\")");
    return nullptr;
  }
  const size_t blockBytes = bytes.size() - kFileHeaderBytes;
  const char* reason = nullptr;
  // Every refusal sets the reason, so it is not null when it is appended to the message.
  if (!InspectBitmapBlock(bytes.data() + kFileHeaderBytes, blockBytes, &reason)) {
    Explain(why, std::string(fileName) + ": " + reason);
    return nullptr;
  }
  // Keeps any bytes after the pixels as well, so the allocation can be larger than the layout's
  // total.
  auto* block = static_cast<uint8_t*>(std::malloc(blockBytes));
  if (block == nullptr) {
    Explain(why, std::string(fileName) + ": out of memory");
    return nullptr;
  }
  std::memcpy(block, bytes.data() + kFileHeaderBytes, blockBytes);
  return block;
}

bool WriteBitmapFile(uint8_t* block, const char* fileName, std::string* why) {
  if (block == nullptr || fileName == nullptr) return false;
  const auto layout = InspectOwnBitmapBlock(block);
  if (!layout) {
    Explain(why, "the bitmap's information header is not a 40-byte header of a known layout");
    return false;
  }
  // For run-length data this field is where the layout got its size, so it is left alone. The
  // change stays in the caller's block even if writing fails later.
  if (layout->header.compression == kBiRgb) {
    const auto imageSize = static_cast<uint32_t>(layout->imageBytes);
    std::memcpy(block + offsetof(BitmapInfoHeader, imageSize), &imageSize, sizeof imageSize);
  }
  const uint64_t fileSize = kFileHeaderBytes + layout->totalBytes;
  uint8_t fileHeader[kFileHeaderBytes];
  LeWriter w(fileHeader);
  w.U16(kBitmapType);
  // The cast cannot lose bits, as the layout is at most 1 GiB.
  w.U32(static_cast<uint32_t>(fileSize));
  w.U16(0);
  w.U16(0);
  w.U32(static_cast<uint32_t>(kFileHeaderBytes + layout->pixelOffset));

  files::OutputFile out;
  // Each step runs only if the one before succeeded, so Commit is never reached after a failed
  // write.
  files::FileResult result = out.Open(fileName);
  if (result) result = out.Write(fileHeader);
  if (result) result = out.Write({block, static_cast<size_t>(layout->totalBytes)});
  if (result) result = out.Commit();
  if (!result) {
    Explain(why, result.message);
    return false;
  }
  return true;
}

}  // namespace zkm37::stillcam
