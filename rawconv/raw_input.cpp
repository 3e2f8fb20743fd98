#include "rawconv/raw_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "common/byte_io.h"
#include "common/raw_still.h"

namespace zkm37::rawconv {
namespace {

using namespace zkm37::rawstill;

static_assert(kSampleBufferSize % 2 == 0);
static_assert(kSize1024x768x16 <= kSampleBufferSize);

uint32_t StoredSizeOf(const PipelineRow& row, const uint8_t* header) {
  return LoadLe32(header + (row.header == HeaderLayout::kShort ? kShortStoredSizeOffset
                                                               : kLongStoredSizeOffset));
}

// Reads up to n bytes; returns how many arrived (short only at end of file or
// on an error).
size_t ReadFully(int fd, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = read(fd, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

bool WorkBuffers::Allocate() {
  header.reset(new (std::nothrow) uint8_t[kHeaderBufferSize]());
  samples.reset(new (std::nothrow) int16_t[kSampleBufferSize / 2]);
  picture.reset(new (std::nothrow) uint8_t[kPictureBufferSize]);
  if (header && samples && picture) return true;
  header.reset();
  samples.reset();
  picture.reset();
  return false;
}

ConvertStatus LoadFromMemory(const PipelineRow& row, std::span<const uint8_t> input,
                             WorkBuffers& work, uint32_t* storedSize) {
  if (!row.AcceptsTotal(static_cast<int64_t>(input.size()))) return ConvertStatus::kBadLength;
  const size_t headerSize = row.headerSize();  // every accepted total exceeds it
  std::memcpy(work.header.get(), input.data(), headerSize);
  const uint32_t size = StoredSizeOf(row, work.header.get());
  if (!row.AcceptsStoredSize(size)) return ConvertStatus::kBadStoredSize;
  if (size > input.size() - headerSize) return ConvertStatus::kStoredSizeTooLarge;
  std::memcpy(work.sampleBytes(), input.data() + headerSize, size);
  *storedSize = size;
  return ConvertStatus::kOk;
}

ConvertStatus LoadFromFile(const PipelineRow& row, const char* path, WorkBuffers& work,
                           uint32_t* storedSize) {
  if (!path) return ConvertStatus::kNoInputPath;
  // Non-blocking, so that a named pipe nobody writes cannot hang the open.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ConvertStatus::kCannotOpenInput;
  FileCloser closer(fd);
  // Only a regular file is a raw image; a device or a pipe never ends.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ConvertStatus::kCannotOpenInput;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const size_t headerSize = row.headerSize();
  if (ReadFully(fd, work.header.get(), headerSize) != headerSize) {
    return ConvertStatus::kInputTooShort;
  }
  const uint32_t size = StoredSizeOf(row, work.header.get());
  if (!row.AcceptsStoredSize(size)) return ConvertStatus::kBadStoredSize;
  if (ReadFully(fd, work.sampleBytes(), size) != size) return ConvertStatus::kStoredSizeTooLarge;
  *storedSize = size;
  return ConvertStatus::kOk;
}

void PrepareHeader(const PipelineRow& row, uint8_t* header) {
  if (row.pipeline != Pipeline::k800) return;
  if (row.header == HeaderLayout::kShort) {
    header[27] = 32;  // contrast 1.0
    header[28] = 0;   // no saturation, hue or tone curve setting
    header[29] = 0;
    header[35] = 0;
    return;
  }
  // Long header into the short layout: offsets and the first three gains
  // move down two bytes, the matrix three; byte 12 keeps its own value.
  std::memmove(header + 5, header + 7, 7);
  std::memmove(header + 13, header + 16, 9);
}

void PrepareSamples(const PipelineRow& row, uint32_t storedSize, WorkBuffers& work) {
  uint8_t* bytes = work.sampleBytes();
  int16_t* samples = work.samples.get();
  if (storedSize == kSize1024x768x8) {
    for (size_t i = storedSize; i-- > 0;) samples[i] = static_cast<int16_t>(4 * bytes[i]);
    return;
  }
  constexpr size_t kWidth = 640, kHeight = 480;
  const bool eightBitPipeline =
      row.pipeline == Pipeline::k640Short || row.pipeline == Pipeline::k800;
  if (storedSize == kSize640x480x8) {
    for (size_t r = 1; r < kHeight; r += 2) {
      uint8_t* line = bytes + r * kWidth;
      for (size_t c = 0; c < kWidth; c += 2) std::swap(line[c], line[c + 1]);
    }
    // The 10-bit pipelines (640L, 1024U) read it as the 1024x768 8-bit block
    // is read: each sample times 4, from the last one back.
    if (!eightBitPipeline) {
      for (size_t i = storedSize; i-- > 0;) samples[i] = static_cast<int16_t>(4 * bytes[i]);
    }
    return;
  }
  if (!eightBitPipeline) return;
  // 16-bit samples to 8 bits, front to back (each byte lands at or before the
  // sample it comes from).
  for (size_t i = 0; i < kWidth * kHeight; ++i) {
    bytes[i] = static_cast<uint8_t>(LoadLe16(bytes + 2 * i) >> 2);
  }
}

}  // namespace zkm37::rawconv
