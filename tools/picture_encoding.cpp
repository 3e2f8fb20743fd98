/*
 * Turns one I420 picture in memory into RGB pixels, a PNG or a JPEG. Both encoders first check the
 * buffer against its layout with Fits, because the plane pointers are then taken from the layout's
 * offsets unchecked. The PNG path converts to RGB and feeds libpng row by row, collecting the
 * output through a callback; the JPEG path hands the three planes straight to TurboJPEG. The
 * encoders report failure as false with a message in error.
 */
#include "tools/picture_encoding.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>

namespace zkm37::tools {
namespace {

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Even sides are required because each chroma sample covers a 2x2 block of luma. error is written
// only on failure.
bool Fits(std::span<const uint8_t> picture, const I420Layout& layout, std::string& error) {
  if (layout.width == 0 || layout.height == 0 || layout.width % 2 != 0 || layout.height % 2 != 0 ||
      picture.size() != layout.totalSize()) {
    error = "the picture does not match its size " + std::to_string(layout.width) + "x" +
            std::to_string(layout.height);
    return false;
  }
  return true;
}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Needed although there is nothing to flush: given a null flush function, libpng would use its
// default, which treats the io pointer as a FILE*.
void NoFlush(png_structp) {}

// libpng reports errors by longjmp: nothing with a destructor lives in here.
bool WritePng(const uint8_t* rgb, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // An error raised by libpng further down jumps back here with a nonzero result and takes the
  // cleanup branch. png and info are not changed after setjmp, so both can still be destroyed.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<uint8_t> I420ToRgb(std::span<const uint8_t> picture, const I420Layout& layout) {
  std::vector<uint8_t> rgb(layout.lumaSize() * 3);
  const uint8_t* yp = picture.data();
  const uint8_t* cb = picture.data() + layout.cbOffset();
  const uint8_t* cr = picture.data() + layout.crOffset();
  for (uint32_t y = 0; y < layout.height; ++y) {
    for (uint32_t x = 0; x < layout.width; ++x) {
      // The pixels of a 2x2 block share one chroma sample: x 4 and 5 on rows 2 and 3 read index
      // chromaWidth() + 2.
      const size_t c = (y / 2) * layout.chromaWidth() + x / 2;
      const int luma = yp[size_t{y} * layout.width + x];
      const int u = cb[c] - 128;
      const int v = cr[c] - 128;
      // 16.16 fixed point of 1.402, 0.344136, 0.714136 and 1.772, rounded.
      uint8_t* p = &rgb[(size_t{y} * layout.width + x) * 3];
      // With luma 76 and cr 255, v is 127 and the shifted product 178, so red is 254.
      p[0] = Clamp(luma + ((91881 * v + 32768) >> 16));
      p[1] = Clamp(luma - ((22554 * u + 46802 * v - 32768) >> 16));
      p[2] = Clamp(luma + ((116130 * u + 32768) >> 16));
    }
  }
  return rgb;
}

bool EncodePng(std::span<const uint8_t> picture, const I420Layout& layout,
               std::vector<uint8_t>& out, std::string& error) {
  if (!Fits(picture, layout, error)) return false;
  const std::vector<uint8_t> rgb = I420ToRgb(picture, layout);
  // AppendBytes only adds to the vector, so old content must go first.
  out.clear();
  if (!WritePng(rgb.data(), layout.width, layout.height, &out)) {
    error = "the PNG encoder failed";
    return false;
  }
  return true;
}

bool EncodeJpeg(std::span<const uint8_t> picture, const I420Layout& layout, int quality,
                std::vector<uint8_t>& out, std::string& error) {
  if (!Fits(picture, layout, error)) return false;
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) {
    error = "the JPEG encoder cannot start";
    return false;
  }
  const unsigned char* planes[3] = {picture.data(), picture.data() + layout.cbOffset(),
                                    picture.data() + layout.crOffset()};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Null strides mean that each plane's rows are packed at the plane's width. jpeg starts null so
  // that the library allocates the buffer, which tjFree releases on both outcomes.
  const int rc = tjCompressFromYUVPlanes(tj, planes, static_cast<int>(layout.width), nullptr,
                                         static_cast<int>(layout.height), TJSAMP_420, &jpeg, &size,
                                         quality, 0);
  if (rc != 0) {
    error = std::string("the JPEG encoder failed: ") + tjGetErrorStr2(tj);
  } else {
    out.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(tj);
  return rc == 0;
}

}  // namespace zkm37::tools
