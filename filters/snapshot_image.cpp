/*
 * Parses a snapshot's header into a view of its pixel rows, then encodes that view in memory as a
 * PNG or a bitmap. ReadSnapshot comes first, since its checks give the encoders a nonzero size and
 * a row span that matches the stride. That span points into the caller's snapshot, so those bytes
 * must outlive the SnapshotImage. Neither encoder reorders the rows; topDown alone carries the
 * orientation into the output.
 */
#include "filters/snapshot_image.h"

#include <png.h>

#include <cstring>

#include "common/bitmap.h"
#include "filters/snapshot_grabber.h"

namespace zkm37::filters {

std::optional<SnapshotImage> ReadSnapshot(std::span<const uint8_t> snapshot, std::string& why) {
  if (snapshot.size() < static_cast<size_t>(kSnapshotHeaderSize)) {
    why = "the snapshot is shorter than its header";
    return std::nullopt;
  }
  const auto info = ReadBitmapInfoHeader(snapshot);
  // The lower bound on height also keeps the negation below from overflowing at the smallest
  // int32_t.
  if (!info || info->headerSize != 40 || info->bitCount != 24 || info->compression != kBiRgb ||
      info->width <= 0 || info->height == 0 || info->width > 65536 || info->height > 65536 ||
      info->height < -65536) {
    why = "the snapshot's header is not one of 24-bit pixels";
    return std::nullopt;
  }
  SnapshotImage image;
  image.width = static_cast<uint32_t>(info->width);
  image.topDown = info->height < 0;
  image.height = static_cast<uint32_t>(image.topDown ? -info->height : info->height);
  image.stride = BitmapStride(image.width, 24);
  // 64 bits, since 65536 x 65536 pixels take 196608 x 65536 bytes. A 6x2 picture takes 20 x 2 =
  // 40.
  const uint64_t bytes = uint64_t{image.stride} * image.height;
  if (snapshot.size() - kSnapshotHeaderSize < bytes) {
    why = "the snapshot's picture is cut short";
    return std::nullopt;
  }
  image.rows = snapshot.subspan(kSnapshotHeaderSize, static_cast<size_t>(bytes));
  return image;
}

std::vector<uint8_t> EncodePng(const SnapshotImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_BGR;
  // A negative row stride tells libpng the rows run from the bottom.
  const png_int_32 stride = image.topDown ? static_cast<png_int_32>(image.stride)
                                          : -static_cast<png_int_32>(image.stride);
  png_alloc_size_t size = 0;
  // Without a buffer libpng only computes the size; the second call writes the file.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rows.data(), stride, nullptr)) {
    return {};
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rows.data(), stride, nullptr)) {
    return {};
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> EncodeBitmap(const SnapshotImage& image) {
  BitmapFileHeader file{};
  BitmapInfoHeader info{};
  MakeBitmap24Headers(image.width, image.height, file, info);
  // The headers are made from the unsigned height, so the sign is put back here.
  if (image.topDown) info.height = -info.height;
  std::vector<uint8_t> out(kBitmapHeadersSize + image.rows.size());
  std::memcpy(out.data(), &file, sizeof file);
  WriteBitmapInfoHeader(info, std::span<uint8_t, 40>(out.data() + sizeof file, 40));
  std::memcpy(out.data() + kBitmapHeadersSize, image.rows.data(), image.rows.size());
  return out;
}

}  // namespace zkm37::filters
