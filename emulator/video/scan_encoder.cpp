#include "emulator/video/scan_encoder.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
// clang-format on

namespace zkm37::emulator {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back to the setjmp in CompressRaw with the message kept here.
struct ErrorTrap {
  jpeg_error_mgr mgr;  // first, so the library's pointer is also ours
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The coder's callbacks, C functions kept to this file.
extern "C" {

static void TrapErrorExit(j_common_ptr cinfo) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  std::longjmp(trap->jump, 1);
}

static void QuietMessage(j_common_ptr, int) {}

}  // extern "C"

// Compresses one 4:2:0 picture to a JPEG stream in memory (malloc'd, the
// caller frees *out). The body holds no object with a destructor, since a
// coder error longjmps out of the middle of it. Returns 1 on success, else 0
// with the coder's message in `message` (JMSG_LENGTH_MAX bytes).
int CompressRaw(const Picture420* pic, const QuantTablePair* tables, unsigned char** out,
                unsigned long* outSize, char* message) {
  jpeg_compress_struct cinfo;
  ErrorTrap trap;
  std::memset(&cinfo, 0, sizeof(cinfo));
  trap.message[0] = '\0';
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = TrapErrorExit;
  trap.mgr.emit_message = QuietMessage;
  *out = nullptr;
  *outSize = 0;
  if (setjmp(trap.jump)) {
    std::memcpy(message, trap.message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&cinfo);
    std::free(*out);
    *out = nullptr;
    return 0;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = pic->width;
  cinfo.image_height = pic->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  cinfo.raw_data_in = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.optimize_coding = FALSE;  // the standard tables, always
  cinfo.restart_interval = 0;
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
  for (int c = 0; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = c == 0 ? 2 : 1;
    cinfo.comp_info[c].v_samp_factor = c == 0 ? 2 : 1;
    cinfo.comp_info[c].quant_tbl_no = c == 0 ? 0 : 1;
    cinfo.comp_info[c].dc_tbl_no = c == 0 ? 0 : 1;
    cinfo.comp_info[c].ac_tbl_no = c == 0 ? 0 : 1;
  }
  unsigned int luma[64];
  unsigned int chroma[64];
  for (int i = 0; i < 64; ++i) {
    luma[i] = tables->luma[static_cast<size_t>(i)];
    chroma[i] = tables->chroma[static_cast<size_t>(i)];
  }
  jpeg_add_quant_table(&cinfo, 0, luma, 100, TRUE);
  jpeg_add_quant_table(&cinfo, 1, chroma, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  JSAMPROW yRows[16];
  JSAMPROW cbRows[8];
  JSAMPROW crRows[8];
  JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
  const size_t cw = pic->width / 2;
  while (cinfo.next_scanline < cinfo.image_height) {
    const size_t row = cinfo.next_scanline;
    for (size_t r = 0; r < 16; ++r) {
      yRows[r] = const_cast<JSAMPLE*>(pic->y.data() + (row + r) * pic->width);
    }
    for (size_t r = 0; r < 8; ++r) {
      cbRows[r] = const_cast<JSAMPLE*>(pic->cb.data() + (row / 2 + r) * cw);
      crRows[r] = const_cast<JSAMPLE*>(pic->cr.data() + (row / 2 + r) * cw);
    }
    jpeg_write_raw_data(&cinfo, planes, 16);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

}  // namespace

bool ExtractUnstuffedScan(const uint8_t* jpeg, size_t size, std::vector<uint8_t>& scan) {
  scan.clear();
  if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  size_t pos = 2;
  // Marker segments up to the start of scan.
  for (;;) {
    if (pos + 4 > size || jpeg[pos] != 0xFF) return false;
    const uint8_t marker = jpeg[pos + 1];
    const size_t length = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > size) return false;
    pos += 2 + length;
    if (marker == 0xDA) break;
    if (marker == 0xD9) return false;
  }
  // Entropy-coded data up to the end of image.
  scan.reserve(size - pos);
  while (pos < size) {
    const uint8_t b = jpeg[pos++];
    if (b != 0xFF) {
      scan.push_back(b);
      continue;
    }
    if (pos >= size) return false;
    const uint8_t next = jpeg[pos++];
    if (next == 0x00) {
      scan.push_back(0xFF);
    } else if (next == 0xD9) {
      return true;
    } else {
      return false;  // a restart or other marker: not a scan the camera sends
    }
  }
  return false;
}

bool EncodeScan(const Picture420& picture, const QuantTablePair& tables, std::vector<uint8_t>& scan,
                std::string* error) {
  if (picture.width == 0 || picture.height == 0 || picture.width % 16 != 0 ||
      picture.height % 16 != 0 || picture.width > 4096 || picture.height > 4096 ||
      picture.y.size() != size_t{picture.width} * picture.height ||
      picture.cb.size() != size_t{picture.width / 2} * (picture.height / 2) ||
      picture.cr.size() != picture.cb.size()) {
    if (error) *error = "picture geometry is not whole 16x16 blocks";
    return false;
  }
  for (size_t i = 0; i < 64; ++i) {
    if (tables.luma[i] == 0 || tables.chroma[i] == 0) {
      if (error) *error = "a quantiser is 0";
      return false;
    }
  }
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  char message[JMSG_LENGTH_MAX];
  if (!CompressRaw(&picture, &tables, &jpeg, &jpegSize, message)) {
    if (error) *error = std::string("coder failed: ") + message;
    return false;
  }
  const bool ok = ExtractUnstuffedScan(jpeg, jpegSize, scan);
  std::free(jpeg);
  if (!ok && error) *error = "coder output has no complete scan";
  return ok;
}

}  // namespace zkm37::emulator
