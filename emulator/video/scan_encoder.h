// The camera's picture coder: a baseline JPEG scan without anything around it.
//
// The camera codes each picture as one interleaved baseline scan: 4:2:0, 16x16
// MCUs of four luma blocks (top left, top right, bottom left, bottom right)
// then one Cb and one Cr block, the standard example Huffman tables, no
// restart intervals. It sends only the entropy-coded bytes: no markers, no
// table or frame headers, and no stuffed zero after a 0xFF byte. The last byte
// is padded with 1-bits.
//
// The coding itself is libjpeg-turbo's, with the quantisation tables the host
// uploaded; its headers are stripped and its byte stuffing removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/video/quant_tables.h"

namespace zkm37::emulator {

// A picture in the camera's sampling: full-resolution Y, Cb and Cr at half
// width and half height. Width and height are multiples of 16.
struct Picture420 {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> y;   // width * height
  std::vector<uint8_t> cb;  // width/2 * height/2
  std::vector<uint8_t> cr;

  void Resize(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    y.assign(size_t{w} * h, 0);
    cb.assign(size_t{w / 2} * (h / 2), 128);
    cr.assign(size_t{w / 2} * (h / 2), 128);
  }
};

// Codes `picture` with `tables` (quantisers 1-255, natural order) into `scan`.
// False with a reason on failure (bad geometry, a coder error).
bool EncodeScan(const Picture420& picture, const QuantTablePair& tables, std::vector<uint8_t>& scan,
                std::string* error = nullptr);

// Takes the entropy-coded data of the first scan out of a JPEG stream and
// removes its byte stuffing. False when the stream has no complete scan or a
// marker other than the end of image interrupts it.
bool ExtractUnstuffedScan(const uint8_t* jpeg, size_t size, std::vector<uint8_t>& scan);

}  // namespace zkm37::emulator
