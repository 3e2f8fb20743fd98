#include "rawconv/bitmap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "common/bitmap.h"
#include "common/byte_io.h"

namespace zkm37::rawconv {
namespace {

bool WriteFully(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

std::array<uint8_t, kBitmapFileHeadersSize> BitmapFileHeaders(int width, int height) {
  BitmapFileHeader file;
  BitmapInfoHeader info;
  MakeBitmap24Headers(static_cast<uint32_t>(width), static_cast<uint32_t>(height), file, info);
  std::array<uint8_t, kBitmapFileHeadersSize> out{};
  LeWriter w(out);
  w.U16(file.type);
  w.U32(file.fileSize);
  w.U16(file.reserved1);
  w.U16(file.reserved2);
  w.U32(file.pixelOffset);
  WriteBitmapInfoHeader(info, std::span<uint8_t, 40>(out.data() + 14, 40));
  return out;
}

ConvertStatus WriteBitmapFile(const char* path, int width, int height, const uint8_t* pixels) {
  if (!path) return ConvertStatus::kCannotCreateOutput;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ConvertStatus::kCannotCreateOutput;
  const auto headers = BitmapFileHeaders(width, height);
  const size_t pixelBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  bool ok = WriteFully(fd, headers.data(), headers.size()) && WriteFully(fd, pixels, pixelBytes);
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (close(fd) != 0) ok = false;
  if (ok) return ConvertStatus::kOk;
  if (regular) unlink(path);
  return ConvertStatus::kWriteFailed;
}

}  // namespace zkm37::rawconv
