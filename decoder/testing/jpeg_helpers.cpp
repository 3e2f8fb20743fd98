/*
 * Makes test pictures and carries them through libjpeg: MakePicture draws the planes, EncodeRaw
 * compresses them without colour conversion, the scan functions cut out the entropy-coded bytes
 * and wrap them as a raw frame, and DecodeRaw turns a JPEG back into planes. Encoding and decoding
 * share BandRows, which hands libjpeg 16 lines at a time, so both need widths and heights in
 * multiples of 16. A libjpeg error jumps back into EncodeRaw or DecodeRaw, which then returns
 * false.
 */
#include "decoder/testing/jpeg_helpers.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "decoder/quant_tables.h"
#include "decoder/testing/scan_writer.h"

namespace zkm37::decoder::testing {
namespace {

// libjpeg reports errors through longjmp back to the calling function; the
// functions that set the jump point hold no objects with destructors.
struct ErrorManager {
  // Must stay the first member: the callbacks find it through cinfo->err and cast that pointer to
  // ErrorManager.
  jpeg_error_mgr base;
  // Valid only while the function that called setjmp is still running, so EncodeRaw and DecodeRaw
  // set it anew on each call.
  jmp_buf jump;
  int warnings;
};

void OnError(j_common_ptr cinfo) {
  ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  // libjpeg does not expect error_exit to return, so control has to leave by the jump.
  std::longjmp(e->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) reinterpret_cast<ErrorManager*>(cinfo->err)->warnings++;
}

void InitErrors(ErrorManager& e) {
  jpeg_std_error(&e.base);
  e.base.error_exit = OnError;
  e.base.emit_message = OnMessage;
  e.warnings = 0;
}

// Fills row pointer arrays for one 16-line band of an I420 picture.
void BandRows(uint8_t* planes, unsigned width, unsigned height, unsigned line, JSAMPROW* y,
              JSAMPROW* cb, JSAMPROW* cr) {
  uint8_t* cbPlane = planes + width * height;
  uint8_t* crPlane = cbPlane + (width / 2) * (height / 2);
  for (unsigned i = 0; i < 16; ++i) y[i] = planes + (line + i) * width;
  for (unsigned i = 0; i < 8; ++i) {
    cb[i] = cbPlane + (line / 2 + i) * (width / 2);
    cr[i] = crPlane + (line / 2 + i) * (width / 2);
  }
}

// Encodes into a malloc'd buffer; true on success.
bool EncodeRaw(uint8_t* planes, unsigned width, unsigned height, const unsigned* luma,
               const unsigned* chroma, unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  InitErrors(errors);
  // The error manager has to be in place before jpeg_create_compress, which can already report
  // errors.
  cinfo.err = &errors.base;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  // The defaults depend on the input colour space set above and overwrite coding settings, so the
  // choices below must come after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  cinfo.raw_data_in = TRUE;
  // CameraScanFromJpeg drops the headers that carry the Huffman tables, so the scan has to be
  // coded with the standard ones.
  cinfo.optimize_coding = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  // 2x2 luma against 1x1 chroma gives an MCU of 16x16 pixels: four Y blocks, one Cb and one Cr,
  // the order in which DecodeMcusReference reads them.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  cinfo.comp_info[1].h_samp_factor = 1;
  cinfo.comp_info[1].v_samp_factor = 1;
  cinfo.comp_info[2].h_samp_factor = 1;
  cinfo.comp_info[2].v_samp_factor = 1;
  // Scale 100 leaves the table values as given; the final TRUE limits them to 255, as baseline
  // requires.
  jpeg_add_quant_table(&cinfo, 0, luma, 100, TRUE);
  jpeg_add_quant_table(&cinfo, 1, chroma, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW y[16], cb[8], cr[8];
  JSAMPARRAY bands[3] = {y, cb, cr};
  while (cinfo.next_scanline < height) {
    BandRows(planes, width, height, cinfo.next_scanline, y, cb, cr);
    jpeg_write_raw_data(&cinfo, bands, 16);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

// cinfo.err points into the same object, so a State must stay at its address; it lives on the heap
// and JpegDecoder cannot be copied.
struct JpegDecoder::State {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
};

JpegDecoder::JpegDecoder() : state_(new State) {
  InitErrors(state_->errors);
  state_->cinfo.err = &state_->errors.base;
  jpeg_create_decompress(&state_->cinfo);
}

JpegDecoder::~JpegDecoder() {
  jpeg_destroy_decompress(&state_->cinfo);
  delete state_;
}

namespace {

// Decodes into `planes` (width * height * 3 / 2 bytes, already sized).
bool DecodeRaw(jpeg_decompress_struct* cinfo, ErrorManager* errors, const uint8_t* jpeg,
               size_t size, uint8_t* planes, unsigned width, unsigned height, bool fastDct) {
  errors->warnings = 0;
  if (setjmp(errors->jump)) {
    // Abort, unlike destroy, keeps the decompressor usable for the next picture.
    jpeg_abort_decompress(cinfo);
    return false;
  }
  jpeg_mem_src(cinfo, jpeg, static_cast<unsigned long>(size));
  // The planes were sized from what JpegSize found, so libjpeg has to agree on the size before any
  // row is written.
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || cinfo->image_width != width ||
      cinfo->image_height != height) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  // jpeg_read_header sets defaults, so these choices belong between it and jpeg_start_decompress.
  cinfo->raw_data_out = TRUE;
  cinfo->dct_method = fastDct ? JDCT_IFAST : JDCT_ISLOW;
  jpeg_start_decompress(cinfo);
  JSAMPROW y[16], cb[8], cr[8];
  JSAMPARRAY bands[3] = {y, cb, cr};
  while (cinfo->output_scanline < height) {
    BandRows(planes, width, height, cinfo->output_scanline, y, cb, cr);
    jpeg_read_raw_data(cinfo, bands, 16);
  }
  jpeg_finish_decompress(cinfo);
  // libjpeg carries on after damaged data with only a warning, so reaching the end is not enough
  // for success.
  return errors->warnings == 0;
}

// Reads the picture size from a JPEG's frame header; false without one.
bool JpegSize(std::span<const uint8_t> jpeg, unsigned& width, unsigned& height) {
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return false;
    const uint8_t marker = jpeg[i + 1];
    const size_t length = (size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (marker == 0xC0) {
      height = (unsigned{jpeg[i + 5]} << 8) | jpeg[i + 6];
      width = (unsigned{jpeg[i + 7]} << 8) | jpeg[i + 8];
      return true;
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 67 is
    // followed by one at 71.
    i += 2 + length;
  }
  return false;
}

}  // namespace

bool JpegDecoder::Decode(std::span<const uint8_t> jpeg, Picture& out, bool fastDct) {
  unsigned width = 0, height = 0;
  if (!JpegSize(jpeg, width, height) || width % 16 || height % 16) return false;
  out.width = width;
  out.height = height;
  // The output is resized before decoding, so when DecodeRaw fails it keeps the new size with
  // unfinished contents.
  out.bytes.resize(size_t{width} * height * 3 / 2);
  return DecodeRaw(&state_->cinfo, &state_->errors, jpeg.data(), jpeg.size(), out.bytes.data(),
                   width, height, fastDct);
}

std::vector<uint8_t> EncodeJpeg(const Picture& picture, unsigned qualityType) {
  unsigned luma[64], chroma[64];
  const QuantTable ql = BaseLumaTable(qualityType);
  const QuantTable qc = BaseChromaTable(qualityType);
  for (int i = 0; i < 64; ++i) {
    luma[i] = ql[i];
    chroma[i] = qc[i];
  }
  std::vector<uint8_t> planes = picture.bytes;  // libjpeg wants writable rows
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok =
      EncodeRaw(planes.data(), picture.width, picture.height, luma, chroma, &buffer, &size);
  std::vector<uint8_t> out;
  if (ok) out.assign(buffer, buffer + size);
  // libjpeg allocates this buffer with malloc and leaves it to the caller; a pointer that is still
  // null is fine for free.
  std::free(buffer);
  return out;
}

std::vector<uint8_t> CameraScanFromJpeg(std::span<const uint8_t> jpeg) {
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return {};
    const uint8_t marker = jpeg[i + 1];
    const size_t length = (size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    // Stepping before the marker test leaves i on the first entropy-coded byte once the scan
    // header is passed.
    i += 2 + length;
    if (marker == 0xDA) break;
  }
  std::vector<uint8_t> scan;
  for (; i < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) {
      scan.push_back(jpeg[i]);
      continue;
    }
    // For example, 12 FF 00 34 becomes 12 FF 34.
    if (i + 1 < jpeg.size() && jpeg[i + 1] == 0x00) {
      scan.push_back(0xFF);  // a stuffed zero follows a data byte 0xFF
      ++i;
      continue;
    }
    break;  // a marker (end of image)
  }
  return scan;
}

std::vector<uint8_t> CameraFrameFromJpeg(std::span<const uint8_t> jpeg, uint8_t qualityType) {
  const std::vector<uint8_t> scan = CameraScanFromJpeg(jpeg);
  return MakeRawFrame(scan, static_cast<int32_t>(scan.size()), qualityType);
}

Picture MakePicture(unsigned width, unsigned height, Pattern pattern, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bytes.resize(size_t{width} * height * 3 / 2);
  // The xorshift below cannot leave state 0, so the + 1 gives seed 0 a usable start.
  uint32_t state = seed * 2654435761u + 1;
  auto random = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  auto sample = [&](unsigned plane, unsigned x, unsigned y, unsigned w, unsigned h) -> int {
    // Positions are fractions of the plane, so the half-size chroma planes show the same shapes in
    // the same places as luma.
    const double fx = double(x) / w, fy = double(y) / h;
    switch (pattern) {
      case Pattern::kGradient:
        return plane == 0 ? int(30 + 200 * fx * (1 - fy) + 20 * fy)
                          : int(128 + (plane == 1 ? 60 : -60) * (fx - fy));
      case Pattern::kEdges: {
        // With sides in multiples of 16 even a chroma plane is at least 8 by 8, which keeps w / 8
        // and h / 6 from being 0.
        const bool box = (x / (w / 8) + y / (h / 6)) % 2 == 0;
        const bool ring = std::fabs(std::hypot(fx - 0.5, fy - 0.5) - 0.3) < 0.03;
        if (plane == 0) return ring ? 250 : box ? 200 : 40;
        return box ? (plane == 1 ? 90 : 170) : 128;
      }
      case Pattern::kNoise:
        return plane == 0 ? int(random() % 256) : int(128 + int(random() % 64) - 32);
      case Pattern::kScene: {
        // Sky gradient, a textured ground, a few objects with hard edges and a
        // little sensor noise: something like a camera picture.
        int v;
        if (fy < 0.45) {
          v = plane == 0 ? int(180 - 60 * fy) : plane == 1 ? 150 : 110;
        } else {
          const double t = std::sin(fx * 90) * std::cos(fy * 70);
          v = plane == 0 ? int(90 + 40 * t + 30 * fy) : plane == 1 ? int(110 + 10 * t) : 140;
        }
        const double d = std::hypot(fx - 0.3, fy - 0.5);
        if (d < 0.12) v = plane == 0 ? 230 : plane == 1 ? 80 : 200;
        if (fx > 0.6 && fx < 0.8 && fy > 0.3 && fy < 0.75) {
          v = plane == 0 ? int(60 + 100 * ((x / 4 + y / 4) % 2)) : plane == 1 ? 170 : 90;
        }
        return v + int(random() % 9) - 4;
      }
    }
    return 128;
  };
  const unsigned cw = width / 2, ch = height / 2;
  uint8_t* out = p.bytes.data();
  // Random values are drawn in this order, so another loop order would change the noisy patterns
  // for the same seed.
  for (unsigned plane = 0; plane < 3; ++plane) {
    const unsigned w = plane == 0 ? width : cw, h = plane == 0 ? height : ch;
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        const int v = sample(plane, x, y, w, h);
        *out++ = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return p;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  // Equal planes, or n = 0, would divide by zero below. A difference of 1 in every sample makes
  // sum equal n and gives about 48.1 dB.
  if (sum == 0) return 999;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace zkm37::decoder::testing
