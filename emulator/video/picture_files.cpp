/*
 * Turns picture bytes into packed 8-bit RGB, picking one of three decoders by the leading bytes.
 * The file loaders read a whole file into memory, hand it to DecodePicture and put the path in
 * front of its reason. Each decoder learns width and height first and checks them against the
 * limit before it sizes the output. Failures travel up as false plus a text, and the PNG and JPEG
 * paths hold library state that has to be released on the way out.
 */
#include "emulator/video/picture_files.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

#include "platform/files/safe_file.h"

namespace zkm37::emulator {
namespace {

// Returns false so that a caller can report and leave in one statement; a null error drops the
// text.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool IsSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next decimal header field of a PPM/PGM, skipping blanks and comments.
bool PnmField(std::span<const uint8_t> b, size_t& pos, uint32_t& out) {
  // A comment ends at its newline, which the next round skips as a blank, so several comments in a
  // row are handled.
  for (;;) {
    while (pos < b.size() && IsSpace(b[pos])) ++pos;
    if (pos < b.size() && b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  uint64_t v = 0;
  size_t digits = 0;
  while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
    v = v * 10 + (b[pos] - '0');
    // Checked after each digit, so v is below 2^32 before it is multiplied by ten and the 64-bit
    // sum cannot wrap.
    if (v > 0xFFFFFFFFu) return false;
    ++pos;
    ++digits;
  }
  out = static_cast<uint32_t>(v);
  return digits > 0;
}

bool DecodePnm(std::span<const uint8_t> b, RgbImage& out, std::string* error, uint32_t maxSide) {
  const bool colour = b[1] == '6';
  size_t pos = 2;
  uint32_t w, h, maxval;
  if (!PnmField(b, pos, w) || !PnmField(b, pos, h) || !PnmField(b, pos, maxval)) {
    return Fail(error, "PPM header is incomplete");
  }
  if (w == 0 || h == 0 || w > maxSide || h > maxSide) {
    return Fail(error, "PPM size " + std::to_string(w) + "x" + std::to_string(h) +
                           " is empty or too large");
  }
  if (maxval == 0 || maxval > 65535) return Fail(error, "PPM maximum value must be 1-65535");
  // Only this one byte is skipped, since the first sample may itself have the value of a blank,
  // such as 10 or 32.
  if (pos >= b.size() || !IsSpace(b[pos])) return Fail(error, "PPM header is incomplete");
  ++pos;  // exactly one blank before the samples
  const size_t channels = colour ? 3 : 1;
  const size_t sampleBytes = maxval > 255 ? 2 : 1;
  const size_t need = size_t{w} * h * channels * sampleBytes;
  // pos is at most b.size() here, so the subtraction cannot wrap. A P6 of 3x2 with maxval 255
  // needs 18 bytes.
  if (b.size() - pos < need) return Fail(error, "PPM samples are cut short");
  out.Resize(w, h);
  const size_t n = size_t{w} * h;
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t s = i * channels + (colour ? c : 0);
      uint32_t v =
          sampleBytes == 2 ? (uint32_t{b[pos + 2 * s]} << 8) | b[pos + 2 * s + 1] : b[pos + s];
      // Capping at maxval keeps the scaled value within a byte. Adding half of maxval rounds to
      // nearest: 3 of 15 gives (765 + 7) / 15 = 51.
      v = std::min(v, maxval);
      out.rgb[i * 3 + c] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
  }
  return true;
}

bool DecodePng(std::span<const uint8_t> b, RgbImage& out, std::string* error, uint32_t maxSide) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) {
    return Fail(error, std::string("PNG: ") + image.message);
  }
  if (image.width == 0 || image.height == 0 || image.width > maxSide || image.height > maxSide) {
    png_image_free(&image);
    return Fail(error, "PNG size is empty or too large");
  }
  // Beginning the read filled in the file's own format; this asks libpng to convert to RGB. With
  // no background colour given, transparent parts are blended onto the zeros from Resize and come
  // out black.
  image.format = PNG_FORMAT_RGB;
  out.Resize(image.width, image.height);
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    const std::string why = image.message;
    png_image_free(&image);
    return Fail(error, "PNG: " + why);
  }
  png_image_free(&image);
  return true;
}

bool DecodeJpeg(std::span<const uint8_t> b, RgbImage& out, std::string* error, uint32_t maxSide) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return Fail(error, "JPEG: cannot start the decoder");
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  auto* data = const_cast<unsigned char*>(b.data());
  const unsigned long size = static_cast<unsigned long>(b.size());
  bool ok = tjDecompressHeader3(tj, data, size, &w, &h, &subsamp, &colorspace) == 0;
  // The text is copied now because it belongs to the handle, which is destroyed below.
  std::string why = ok ? "" : std::string("JPEG: ") + tjGetErrorStr2(tj);
  if (ok && (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > maxSide ||
             static_cast<uint32_t>(h) > maxSide)) {
    ok = false;
    why = "JPEG size is empty or too large";
  }
  if (ok) {
    // The pitch of 0 below means rows without padding, as RgbImage stores them.
    out.Resize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    // Warnings (a cut-short file decoded with grey fill) count as failure too.
    ok = tjDecompress2(tj, data, size, out.rgb.data(), w, 0, h, TJPF_RGB, 0) == 0;
    if (!ok) why = std::string("JPEG: ") + tjGetErrorStr2(tj);
  }
  tjDestroy(tj);
  if (!ok) {
    out = RgbImage{};
    return Fail(error, why);
  }
  return true;
}

}  // namespace

bool DecodePicture(std::span<const uint8_t> bytes, RgbImage& out, std::string* error,
                   uint32_t maxSide) {
  // Cleared first, so bytes of no known kind do not leave the caller's previous picture behind.
  out = RgbImage{};
  if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '6' || bytes[1] == '5')) {
    return DecodePnm(bytes, out, error, maxSide);
  }
  if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) {
    return DecodePng(bytes, out, error, maxSide);
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return DecodeJpeg(bytes, out, error, maxSide);
  }
  return Fail(error, "not a PPM (P6), PGM (P5), PNG or JPEG picture");
}

bool LoadPictureFile(const std::string& path, RgbImage& out, std::string* error) {
  // The largest picture worth decoding, compressed or not.
  constexpr uint64_t kMaxPictureFileBytes = 256u << 20;
  std::vector<uint8_t> bytes;
  if (const files::FileResult r = files::ReadFile(path, kMaxPictureFileBytes, bytes); !r) {
    return Fail(error, "cannot read " + r.message);
  }
  std::string why;
  if (!DecodePicture(bytes, out, &why)) return Fail(error, path + ": " + why);
  return true;
}

// The first file that fails ends the loading. An empty list of paths still gives a source, which
// renders plain grey.
std::shared_ptr<StillPictures> LoadStillPictures(const std::vector<std::string>& paths,
                                                 uint32_t holdMs, std::string* error) {
  std::vector<RgbImage> pictures;
  for (const std::string& path : paths) {
    RgbImage image;
    if (!LoadPictureFile(path, image, error)) return nullptr;
    pictures.push_back(std::move(image));
  }
  return std::make_shared<StillPictures>(std::move(pictures), holdMs);
}

}  // namespace zkm37::emulator
