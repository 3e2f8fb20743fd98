// The decoder behind the public functions of decoder.h: one open decoder's
// buffers, tables and caches, with the decoding paths chosen explicitly (so
// tests can run the fast paths against the reference in one process).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decoder/decoder.h"
#include "decoder/gamma.h"
#include "decoder/huffman_tables.h"
#include "decoder/mcu_kernels.h"
#include "decoder/placement.h"
#include "decoder/quant_tables.h"

namespace zkm37::decoder {

enum class KernelLevel { kScalar, kSse2, kAvx2 };

struct DecodePaths {
  bool fastScan = false;
  KernelLevel kernel = KernelLevel::kScalar;
};

// The reference everywhere: the reference scan decoder and scalar kernel.
inline constexpr DecodePaths kReferencePaths{false, KernelLevel::kScalar};

// The fastest paths this processor runs, or the reference when the
// environment variable ZKM37_FORCE_SCALAR is set to anything but "0"; with
// ZKM37_FORCE_GENERIC, the fast paths without AVX2.
DecodePaths DetectPaths();
// Whether the processor can run `level`.
bool KernelSupported(KernelLevel level);
const char* KernelLevelName(KernelLevel level);

// Buffer sizes: the work picture (decoded at decode size) and the
// intermediate picture (the source of crop and decimation).
inline constexpr size_t kWorkPictureSize = 2360320;
inline constexpr size_t kIntermediatePictureSize = 921600;

// What a frame that fails may do to the destination: nothing (DecodeFrame),
// or leave part of itself there (DecodeFrameDirect), when a picture at its
// decode size is decoded straight into the destination, with no pass through
// the work picture.
enum class FailedFrame { kDestinationUntouched, kDestinationMayHoldPart };

class FrameDecoder {
 public:
  // Allocates the buffers and builds the tables; null when memory runs out.
  // A level the processor lacks falls back to the best one it has.
  static std::unique_ptr<FrameDecoder> Create(DecodePaths paths);

  // DecodeFrame of decoder.h with the given current gamma curve (or, with
  // kDestinationMayHoldPart, DecodeFrameDirect).
  bool Decode(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
              std::span<uint8_t> destination, uint32_t decodeWidth, uint32_t decodeHeight,
              uint32_t outputWidth, uint32_t outputHeight, uint32_t fourcc, uint32_t& byteCount,
              const GammaCurve& currentCurve,
              FailedFrame failed = FailedFrame::kDestinationUntouched);

  const QualityTables& quality() const { return quality_; }
  const RowLayout& rowLayout() const { return rows_; }
  DecodePaths paths() const { return paths_; }

 private:
  FrameDecoder() = default;

  DecodePaths paths_;
  McuKernel kernel_ = McuKernelScalar;
  CurveFunction applyCurve_ = ApplyCurve;
  std::unique_ptr<uint8_t[]> work_;
  std::unique_ptr<uint8_t[]> intermediate_;
  std::unique_ptr<ScanTables> tables_;
  QualityTables quality_;
  RowLayout rows_;
};

}  // namespace zkm37::decoder
