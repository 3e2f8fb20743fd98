/*
 * Turns the bytes of a bitmap or JPEG file into an RGB picture, and crops and scales such a
 * picture to a wanted size. ReadPhoto chooses the reader by the first bytes; both readers check
 * the size from the header against the same limits before they allocate pixels. Rows are stored
 * top first with three bytes a pixel and no padding, which the indexing in FitPicture depends on.
 */
#include "tools/photo_reader.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

#include "common/bitmap.h"
#include "common/byte_io.h"

namespace zkm37::tools {
namespace {

constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = 50'000'000;

// The side limits are tested before the product, which therefore stays small. 16384 x 3000 is
// 49152000 pixels and passes; 16384 x 4000 is 65536000 and does not.
bool SizeInRange(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         width * height <= kMaxPixels;
}

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

bool ReadBitmap(std::span<const uint8_t> bytes, RgbPicture* out, std::string* why) {
  const auto offset = ReadLe32At(bytes, 10);
  // The info header follows the 14-byte file header. Shorter input is passed on as an empty span,
  // because a subspan starting past the end is undefined.
  const auto info =
      ReadBitmapInfoHeader(bytes.size() > 14 ? bytes.subspan(14) : bytes.subspan(0, 0));
  if (!offset || !info || info->headerSize < 40) return Fail(why, "damaged bitmap header");
  if (info->compression != kBiRgb && info->compression != 3 /* bit fields */) {
    return Fail(why, "compressed bitmaps are not supported");
  }
  if (info->bitCount != 24 && info->bitCount != 32) {
    return Fail(why, "only 24- and 32-bit bitmaps are supported");
  }
  const int64_t width = info->width;
  // Widened before the sign change, since the lowest 32-bit value has no positive counterpart in
  // 32 bits.
  const int64_t height = info->height < 0 ? -static_cast<int64_t>(info->height) : info->height;
  if (!SizeInRange(width, height)) {
    return Fail(why, "bitmap size out of range");
  }
  // Bitmap rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and are
  // stored in 16.
  const size_t stride = BitmapStride(static_cast<uint32_t>(width), info->bitCount);
  const size_t need = static_cast<size_t>(height) * stride;
  // The offset is compared first so that the unsigned subtraction cannot wrap around.
  if (*offset > bytes.size() || bytes.size() - *offset < need) {
    return Fail(why, "bitmap pixels cut short");
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->rgb.assign(static_cast<size_t>(width * height * 3), 0);
  const size_t step = info->bitCount / 8;
  for (int64_t r = 0; r < height; ++r) {
    const int64_t stored = info->height < 0 ? r : height - 1 - r;  // bottom-up unless negative
    const uint8_t* line = bytes.data() + *offset + static_cast<size_t>(stored) * stride;
    uint8_t* o = out->rgb.data() + static_cast<size_t>(r * width * 3);
    for (int64_t c = 0; c < width; ++c) {
      // Pixels are stored blue, green, red, so they are read backwards. With 32 bits the step of 4
      // passes over the fourth byte.
      const uint8_t* px = line + static_cast<size_t>(c) * step;
      *o++ = px[2];
      *o++ = px[1];
      *o++ = px[0];
    }
  }
  return true;
}

bool ReadJpeg(std::span<const uint8_t> bytes, RgbPicture* out, std::string* why) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return Fail(why, "cannot start the JPEG decoder");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  bool ok = tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                                &height, &subsampling, &colourspace) == 0;
  if (ok && !SizeInRange(width, height)) {
    tjDestroy(tj);
    return Fail(why, "JPEG size out of range");
  }
  if (ok) {
    // The picture is sized before the pixels are decoded, so after a damaged JPEG out may hold
    // part of a picture and only the result tells whether to use it.
    out->width = width;
    out->height = height;
    out->rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    // A damaged picture is refused rather than filled in grey.
    ok = tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), out->rgb.data(),
                       width, 0, height, TJPF_RGB, TJFLAG_STOPONWARNING) == 0;
  }
  // The message is fetched through the handle, so this has to come before tjDestroy.
  if (!ok && why) *why = std::string("damaged JPEG: ") + tjGetErrorStr2(tj);
  tjDestroy(tj);
  return ok;
}

}  // namespace

bool ReadPhoto(std::span<const uint8_t> bytes, RgbPicture* out, std::string* why) {
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return ReadBitmap(bytes, out, why);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return ReadJpeg(bytes, out, why);
  }
  return Fail(why, "not a bitmap or JPEG file");
}

// The input must hold at least one pixel, and width and height must be positive, since both are
// divided by.
RgbPicture FitPicture(const RgbPicture& in, int width, int height) {
  // The largest centred region with the target's aspect ratio.
  int cw = in.width, ch = in.height;
  // Cross-multiplied to compare the ratios without rounding. For 640x480 into 160x160, 640 * 160
  // is more than 480 * 160, so the width is cut to 480 and x0 becomes 80.
  if (static_cast<int64_t>(cw) * height > static_cast<int64_t>(ch) * width) {
    cw = static_cast<int>(static_cast<int64_t>(ch) * width / height);
  } else {
    ch = static_cast<int>(static_cast<int64_t>(cw) * height / width);
  }
  // A very long, thin picture can round to 0: 100x1 into 1x2 gives 1 * 1 / 2 = 0.
  cw = std::max(cw, 1);
  ch = std::max(ch, 1);
  const int x0 = (in.width - cw) / 2, y0 = (in.height - ch) / 2;
  RgbPicture out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const double sx = static_cast<double>(cw) / width, sy = static_cast<double>(ch) / height;
  // Clamps to the cropped region, not to the whole input, so pixels that were cut away do not
  // bleed into the edges.
  auto src = [&](int x, int y, int k) {
    x = std::clamp(x, 0, cw - 1);
    y = std::clamp(y, 0, ch - 1);
    return in.rgb[(static_cast<size_t>(y0 + y) * static_cast<size_t>(in.width) +
                   static_cast<size_t>(x0 + x)) *
                      3 +
                  static_cast<size_t>(k)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        double v;
        // Averaging is for sizes that shrink or stay equal on both axes. At a scale of 1.5, output
        // pixel 0 takes source pixel 0 and output pixel 1 takes 1 and 2; the max keeps at least
        // one pixel in the range.
        if (sx >= 1.0 && sy >= 1.0) {
          // The source pixels the output pixel covers, averaged.
          const int ax = static_cast<int>(x * sx),
                    bx = std::max(ax + 1, static_cast<int>((x + 1) * sx));
          const int ay = static_cast<int>(y * sy),
                    by = std::max(ay + 1, static_cast<int>((y + 1) * sy));
          double sum = 0;
          for (int yy = ay; yy < by; ++yy) {
            for (int xx = ax; xx < bx; ++xx) sum += src(xx, yy, k);
          }
          v = sum / ((bx - ax) * (by - ay));
        } else {
          // Blends the four nearest pixels, measured between pixel centres. When doubling, x = 0
          // gives fx = -0.25; floor makes that -1 with a weight of 0.75 for the next pixel, and
          // src clamps -1 to the edge.
          const double fx = (x + 0.5) * sx - 0.5, fy = (y + 0.5) * sy - 0.5;
          const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
          const double tx = fx - ix, ty = fy - iy;
          v = (src(ix, iy, k) * (1 - tx) + src(ix + 1, iy, k) * tx) * (1 - ty) +
              (src(ix, iy + 1, k) * (1 - tx) + src(ix + 1, iy + 1, k) * tx) * ty;
        }
        out.rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
                static_cast<size_t>(k)] =
            static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

}  // namespace zkm37::tools
