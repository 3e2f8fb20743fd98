#include "shellext/browser/item_files.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "stillcam/item_media.h"
#include "stillcam/raw_converter.h"

namespace zkm37::browser {
namespace {

namespace fs = std::filesystem;

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, FreeBlock>;

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

int32_t Le32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 |
                              static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

bool IsRawPicture(const imaging::Item& item) {
  // The camera lists its raw pictures under the name of the bitmap they
  // become (".BMP"), or as stored (".BAY").
  return (item.Type() & imaging::item_type::kImage) != 0 &&
         (EndsWith(item.Name(), ".BMP") || EndsWith(item.Name(), ".BAY"));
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
  if (!block) return {};
  const auto* bytes = static_cast<const uint8_t*>(block);
  const int32_t width = Le32(bytes + 4);
  const int32_t height = Le32(bytes + 8);
  const int bits = bytes[14] | bytes[15] << 8;
  if (Le32(bytes) != 40 || bits != 24 || width <= 0 || width > 4096 || height == 0 ||
      height > 4096 || height < -4096) {
    return {};
  }
  const int rows = height < 0 ? -height : height;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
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
    natural.reset(EndsWith(fetched, ".BMP") ? media::BitmapFilePreview(fetched)
                                            : media::JpegFilePreview(fetched));
  }
  const QImage full = ImageOfBitmapBlock(natural.get());
  if (full.isNull()) return {};
  // The library scales to the size asked for: ask for the size that keeps
  // the picture's proportions inside the box.
  int w = width;
  int h = static_cast<int>(int64_t{width} * full.height() / full.width());
  if (h > height) {
    h = height;
    w = static_cast<int>(int64_t{height} * full.width() / full.height());
  }
  const Block scaled(media::ScalePreview(natural.get(), w < 1 ? 1 : w, h < 1 ? 1 : h));
  return ImageOfBitmapBlock(scaled.get());
}

}  // namespace zkm37::browser
