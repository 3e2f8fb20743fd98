#include "shellext/browser/item_files.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>

#include "common/bitmap.h"
#include "stillcam/item_media.h"
#include "stillcam/raw_converter.h"

namespace zkm37::browser {
namespace {

namespace fs = std::filesystem;

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, FreeBlock>;

// The information header of a preview block, when it is one this window
// shows: 24 bits a pixel, at most 4096 pixels each way.
std::optional<BitmapInfoHeader> PreviewHeader(const void* block) {
  if (!block) return std::nullopt;
  const auto info = ReadBitmapInfoHeader(std::span(static_cast<const uint8_t*>(block), 40));
  if (!info || info->headerSize != 40 || info->bitCount != 24 || info->width <= 0 ||
      info->width > 4096 || info->height == 0 || info->height > 4096 || info->height < -4096) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

bool IsRawPicture(const imaging::Item& item) {
  // The camera lists its raw pictures under the name of the bitmap they
  // become (".BMP"), or as stored (".BAY").
  return (item.Type() & imaging::item_type::kImage) != 0 &&
         (item.Name().ends_with(".BMP") || item.Name().ends_with(".BAY"));
}

namespace {

// Whether a file begins as a bitmap file does.
bool IsBitmapFile(const std::string& path) {
  char magic[2] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(magic, 2) && magic[0] == 'B' && magic[1] == 'M';
}

}  // namespace

std::string FetchedName(const imaging::Item& item) {
  std::string name = item.Name();
  if (IsRawPicture(item)) name = fs::path(name).replace_extension(".BMP").string();
  return name;
}

bool FetchItem(imaging::Item& item, const std::string& target, std::string* why) {
  imaging::StorageMedium medium;
  if (FAILED(item.TransferToFile(nullptr, &medium)) || medium.fileName().empty()) {
    *why = "the camera did not send " + item.Name();
    return false;
  }
  const std::string part = target + ".part";
  std::error_code ec;
  if (IsRawPicture(item) && !IsBitmapFile(medium.fileName())) {
    const stillcam::RawConverter convert = stillcam::CurrentRawConverter();
    if (!convert || convert(stillcam::kRawMode, stillcam::kRawSelector1280,
                            medium.fileName().c_str(), nullptr, 0, part.c_str()) != 1) {
      fs::remove(part, ec);
      *why = item.Name() + ": the raw picture cannot be converted to a bitmap";
      return false;
    }
  } else if (!fs::copy_file(medium.fileName(), part, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(part, ec);
    *why = target + " cannot be written: " + ec.message();
    return false;
  }
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    *why = target + " cannot be written: " + ec.message();
    return false;
  }
  return true;
}

QImage ImageOfBitmapBlock(const void* block) {
  const auto info = PreviewHeader(block);
  if (!info) return {};
  const auto* bytes = static_cast<const uint8_t*>(block);
  const int32_t width = info->width, height = info->height;
  const int rows = height < 0 ? -height : height;
  const size_t stride = BitmapStride(static_cast<uint32_t>(width), 24);
  QImage image(width, rows, QImage::Format_RGB888);
  for (int y = 0; y < rows; ++y) {
    // Bottom-up unless the height is negative; pixels are blue, green, red.
    const uint8_t* row = bytes + 40 + stride * static_cast<size_t>(height < 0 ? y : rows - 1 - y);
    uchar* out = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  return image;
}

QImage ItemThumbnail(uint32_t type, const std::string& fetched, int width, int height) {
  namespace media = stillcam::media;
  Block natural;
  if (type & imaging::item_type::kAudio) {
    natural.reset(media::SoundPreview());
  } else if (type & imaging::item_type::kVideo) {
    natural.reset(media::ClipFirstFramePreview(fetched));
  } else if (type & imaging::item_type::kImage) {
    natural.reset(fetched.ends_with(".BMP") ? media::BitmapFilePreview(fetched)
                                            : media::JpegFilePreview(fetched));
  }
  const auto info = PreviewHeader(natural.get());
  if (!info) return {};
  const int64_t fullWidth = info->width,
                fullHeight = info->height < 0 ? -info->height : info->height;
  // The library scales to the size asked for: ask for the size that keeps
  // the picture's proportions inside the box.
  int w = width;
  int h = static_cast<int>(int64_t{width} * fullHeight / fullWidth);
  if (h > height) {
    h = height;
    w = static_cast<int>(int64_t{height} * fullWidth / fullHeight);
  }
  const Block scaled(media::ScalePreview(natural.get(), w < 1 ? 1 : w, h < 1 ? 1 : h));
  return ImageOfBitmapBlock(scaled.get());
}

}  // namespace zkm37::browser
