#include "decoder/frame_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "common/bitmap.h"
#include "common/byte_io.h"
#include "common/cpu_dispatch.h"
#include "common/stream_formats.h"
#include "decoder/scan_decoder.h"

namespace zkm37::decoder {
namespace {

enum class Geometry { kNone, kCrop, kDecimate };

// How an output size is made from a decode size: a format's decode size gives
// itself, or the format's output size (cropped rows or decimated); nothing else.
std::optional<Geometry> GeometryOf(uint32_t dw, uint32_t dh, uint32_t ow, uint32_t oh) {
  // Finding the decode size does not end the search: several outputs can share one, as 320x240
  // gives both itself and 240x180, so a later entry may still match.
  for (const StreamFormat& f : kStreamFormats) {
    if (f.decodeWidth != dw || f.decodeHeight != dh) continue;
    if (ow == dw && oh == dh) return Geometry::kNone;
    if (ow == f.outputWidth && oh == f.outputHeight) {
      // An equal width means that only rows are dropped, as from 160x128 to 160x120. A smaller one
      // means decimation, as from 320x240 to 240x180. The functions doing the work take no size,
      // so a format with another reduced size needs more than a table entry.
      return ow == dw ? Geometry::kCrop : Geometry::kDecimate;
    }
  }
  return std::nullopt;
}

// Runs the MCU kernel on each MCU and writes it into the work picture.
class PictureWriter final : public McuConsumer {
 public:
  // Keeps pointers into the quality tables and a reference to the row layout, so it must be
  // created after both are up to date, and neither may change while the scan runs.
  PictureWriter(McuKernel kernel, const QualityTables& quality, const RowLayout& rows)
      : kernel_(kernel),
        luma_(quality.luma().data()),
        chroma_(quality.chroma().data()),
        rows_(rows) {}

  void Consume(int16_t* coefficients, const bool* dcOnly, unsigned x, unsigned y) override {
    // x and y are luma positions. Chroma has half the resolution both ways, so an MCU at x = 16, y
    // = 32 goes to chroma column 8, row 16.
    const McuPlanes planes{rows_.luma() + y, rows_.cb() + y / 2, rows_.cr() + y / 2, x, x / 2};
    kernel_(coefficients, dcOnly, luma_, chroma_, planes);
  }

 private:
  McuKernel kernel_;
  const int16_t* luma_;
  const int16_t* chroma_;
  const RowLayout& rows_;
};

}  // namespace

bool KernelSupported(KernelLevel level) {
  switch (level) {
    case KernelLevel::kScalar:
      return true;
#if ZKM37_DECODER_X86
    case KernelLevel::kSse2:
      return CpuHas(CpuFeature::kSse2);
    case KernelLevel::kAvx2:
      return CpuHas(CpuFeature::kAvx2);
#else
    default:
      return false;
#endif
  }
  return false;
}

const char* KernelLevelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::kScalar:
      return "scalar";
    case KernelLevel::kSse2:
      return "sse2";
    case KernelLevel::kAvx2:
      return "avx2";
  }
  return "?";
}

DecodePaths DetectPaths() {
  if (ScalarForced()) return kReferencePaths;
  DecodePaths p{true, KernelLevel::kScalar};
  if (KernelSupported(KernelLevel::kAvx2) && !GenericForced()) {
    p.kernel = KernelLevel::kAvx2;
  } else if (KernelSupported(KernelLevel::kSse2)) {
    p.kernel = KernelLevel::kSse2;
  }
  return p;
}

std::unique_ptr<FrameDecoder> FrameDecoder::Create(DecodePaths paths) {
  std::unique_ptr<FrameDecoder> d(new (std::nothrow) FrameDecoder);
  if (!d) return nullptr;
  d->work_.reset(new (std::nothrow) uint8_t[kWorkPictureSize]);
  d->intermediate_.reset(new (std::nothrow) uint8_t[kIntermediatePictureSize]);
  d->tables_.reset(new (std::nothrow) ScanTables);
  if (!d->work_ || !d->intermediate_ || !d->tables_) return nullptr;
  BuildScanTables(*d->tables_);

  while (!KernelSupported(paths.kernel)) {
    paths.kernel = paths.kernel == KernelLevel::kAvx2 ? KernelLevel::kSse2 : KernelLevel::kScalar;
  }
  d->paths_ = paths;
  switch (paths.kernel) {
    case KernelLevel::kScalar:
      d->kernel_ = McuKernelScalar;
      break;
#if ZKM37_DECODER_X86
    case KernelLevel::kSse2:
      d->kernel_ = McuKernelSse2;
      break;
    case KernelLevel::kAvx2:
      d->kernel_ = McuKernelAvx2;
      d->applyCurve_ =
          CpuHas(CpuFeature::kAvx512) && !Avx2Forced() ? ApplyCurveAvx512Vbmi : ApplyCurveAvx2;
      break;
#else
    default:
      d->kernel_ = McuKernelScalar;
      break;
#endif
  }
  return d;
}

bool FrameDecoder::Decode(const DecoderSettings& settings, std::span<const uint8_t> rawFrame,
                          std::span<uint8_t> destination, uint32_t decodeWidth,
                          uint32_t decodeHeight, uint32_t outputWidth, uint32_t outputHeight,
                          uint32_t fourcc, uint32_t& byteCount, const GammaCurve& currentCurve,
                          FailedFrame failed) {
  byteCount = 0;
  const std::optional<Geometry> geometry =
      GeometryOf(decodeWidth, decodeHeight, outputWidth, outputHeight);
  const size_t outputBytes = size_t{outputWidth} * outputHeight * 3 / 2;
  if (!geometry || fourcc != kFourccI420 || destination.size() < outputBytes ||
      rawFrame.size() < kRawHeaderSize) {
    return false;
  }

  // The quality type selects the dequantisation tables; the row layout
  // follows the decode size. Both are caches: only a change recomputes them.
  if (!quality_.Select(rawFrame[kRawQualityOffset])) return false;
  rows_.Build(work_.get(), decodeWidth, decodeHeight);

  // Straight into the destination where a failed frame may leave part of
  // itself there and no crop or decimation lies in between.
  const bool direct =
      failed == FailedFrame::kDestinationMayHoldPart && *geometry == Geometry::kNone;
  RowLayout destinationRows;
  if (direct) destinationRows.Build(destination.data(), decodeWidth, decodeHeight);

  const int32_t budget = static_cast<int32_t>(LoadLe32(rawFrame.data() + kRawBudgetOffset));
  const std::span<const uint8_t> scan = rawFrame.subspan(kRawHeaderSize);
  PictureWriter writer(kernel_, quality_, direct ? destinationRows : rows_);
  const bool decoded =
      paths_.fastScan
          ? DecodeScanFast(*tables_, scan, budget, decodeWidth, decodeHeight, writer)
          : DecodeScanReference(*tables_, scan, budget, decodeWidth, decodeHeight, writer);
  if (!decoded) return false;

  const size_t decodedBytes = size_t{decodeWidth} * decodeHeight * 3 / 2;
  const size_t outputLuma = size_t{outputWidth} * outputHeight;
  const bool curved = settings.gammaIndex != 0;
  uint8_t* out = destination.data();
  switch (*geometry) {
    case Geometry::kNone:
      if (direct) {
        if (curved) applyCurve_(currentCurve, out, out, outputLuma);
        break;
      }
      // One pass: the luma through the curve (when the camera has one), the
      // chroma as it is.
      if (curved) {
        applyCurve_(currentCurve, work_.get(), out, outputLuma);
      } else {
        std::memcpy(out, work_.get(), outputLuma);
      }
      std::memcpy(out + outputLuma, work_.get() + outputLuma, decodedBytes - outputLuma);
      break;
    case Geometry::kCrop:
      std::memcpy(intermediate_.get(), work_.get(), decodedBytes);
      CropTo160x120(intermediate_.get(), out);
      if (curved) applyCurve_(currentCurve, out, out, outputLuma);
      break;
    case Geometry::kDecimate:
      std::memcpy(intermediate_.get(), work_.get(), decodedBytes);
      DecimateTo240x180(intermediate_.get(), out);
      if (curved) applyCurve_(currentCurve, out, out, outputLuma);
      break;
  }
  byteCount = static_cast<uint32_t>(outputBytes);
  return true;
}

}  // namespace zkm37::decoder
