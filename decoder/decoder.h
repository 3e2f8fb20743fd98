// The video frame decoder: turns the camera's compressed frames into I420
// pictures.
//
// A raw frame is the compacted frame the capture driver hands over: the
// camera's 13-byte header (byte budget L as signed 32-bit little-endian at
// bytes 1..4, quality type 0..3 at byte 7), then a headerless baseline-JPEG
// scan (4:2:0, 16x16 MCUs, the standard Huffman tables, no markers, no byte
// stuffing). The decoder turns it into an I420 picture at one of six output
// sizes, cropping 160x128 to 160x120 and decimating 320x240 to 240x180, and
// brightens the luma with the selected gamma curve.
//
// Sharing and locking. The decoder's tables, buffers and caches are shared by
// every camera of the process and exist while the decoder is open. The decoder
// takes no lock itself: the caller (the capture driver) owns the driver-wide
// decoder lock, a kernel::Mutex on the platform clock, and holds it around
// every OpenDecoder, CloseDecoder and DecodeFrame call. The caller also counts
// the cameras that hold the decoder under that lock: it calls OpenDecoder when
// the count goes from 0 to 1 and CloseDecoder when it returns to 0.
// SelectGamma needs no lock: it may run on the property path while another
// thread decodes (a decode applies either the old or the new curve, whole).
//
// Bad input. DecodeFrame never reads outside the raw frame span it is given:
// scan bytes past its end read as zero, so a frame whose scan lies inside the
// span decodes exactly; a frame that fails leaves the destination untouched.
// Nothing is allocated per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zkm37::decoder {

// Per-camera decoder settings, part of the camera's context and zero-filled
// when the camera initialises. The driver writes the gamma index when the
// gamma setting changes (and calls SelectGamma with the same value); the rest
// is reserved and left zero.
struct DecoderSettings {
  uint8_t gammaIndex = 0;  // 0..9; 0 = no gamma curve
  uint8_t reserved[139] = {};
};
static_assert(sizeof(DecoderSettings) == 140);

inline constexpr unsigned kGammaCurveCount = 10;

// Allocates the shared buffers (about 3.3 MB) and builds the decoding tables;
// the current quality is none and the row layout is built for no size.
// False (with nothing left allocated) when memory runs out. Opening an open
// decoder is refused (false) and leaves it as it was.
bool OpenDecoder();

// Frees the buffers and tables. Nothing happens when the decoder is closed.
void CloseDecoder();

// True between a successful OpenDecoder and CloseDecoder.
bool DecoderIsOpen();

// Index 1..9 makes that gamma curve the current one, shared by every camera;
// 0 changes nothing (a camera with gamma index 0 is simply not curved).
// False for an index above 9. Works whether the decoder is open or not; the
// current curve lives as long as the process.
bool SelectGamma(unsigned gammaIndex);

// Decodes one raw frame into `destination` as an I420 picture of
// outputWidth x outputHeight. The decode size is what the camera codes:
// 160x128, 176x144, 320x240, 352x288 or 640x480; the output size is the
// decode size or, for 160x128, 160x120 (crop) and, for 320x240, 240x180
// (decimation). `fourcc` must be I420 (kFourccI420 of common/bitmap.h).
//
// On success returns true and sets byteCount to W x H x 3/2 of the output
// size. Returns false and sets byteCount to 0, touching nothing in
// `destination`, when the decoder is not open, the sizes or format are not
// ones above, the destination is too small, the raw frame is shorter than its
// 13-byte header, its quality type is not 0..3, or its scan is short or
// corrupt. The caller holds the decoder lock.
bool DecodeFrame(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                 std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                 uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc, uint32_t& byteCount);

// As DecodeFrame, for a caller that discards the destination of a frame that
// fails (the capture driver delivers nothing then): a picture at its decode
// size is decoded straight into the destination, without the copy out of the
// work picture, so a frame that fails may leave part of itself there. The
// picture of a frame that decodes is the same.
bool DecodeFrameDirect(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                       std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
                       uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc,
                       uint32_t& byteCount);

}  // namespace zkm37::decoder
