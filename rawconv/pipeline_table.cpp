/*
 * Maps a mode and a selector to one PipelineRow, which tells the loading and preparation steps the
 * header layout, mosaic phase, accepted lengths and output size. ChoosePipeline fills the row from
 * the constant size tables above it, and the row's member functions answer from those stored
 * values. No state is kept between calls.
 */
#include "rawconv/pipeline_table.h"

#include "common/raw_still.h"

namespace zkm37::rawconv {
namespace {

using namespace zkm37::rawstill;

// The in-memory totals are a header plus a sample block and are taken as they
// stand for either header layout.
constexpr std::array<uint32_t, 2> kTotals640{
    static_cast<uint32_t>(kShortHeaderSize) + kSize640x480x8,
    static_cast<uint32_t>(kLongHeaderSize) + kSize640x480x16};
constexpr std::array<uint32_t, 2> kSizes640{kSize640x480x8, kSize640x480x16};
constexpr std::array<uint32_t, 2> kTotals1024{
    static_cast<uint32_t>(kLongHeaderSize) + kSize1024x768x8,
    static_cast<uint32_t>(kLongHeaderSize) + kSize1024x768x16};
constexpr std::array<uint32_t, 2> kSizes1024{kSize1024x768x8, kSize1024x768x16};

// Modes 0 and 4 alone mean a short header; any other value, even a negative one, is taken as long.
bool IsShortHeaderMode(int32_t mode) {
  return mode == 0 || mode == 4;
}

}  // namespace

size_t PipelineRow::headerSize() const {
  return header == HeaderLayout::kShort ? kShortHeaderSize : kLongHeaderSize;
}

// Told from the stored sizes, not from the output size, because some rows enlarge: k1024U reports
// 640 here although its width is 1024. sampleHeight uses the same test, so the two stay a matching
// pair.
int PipelineRow::sampleWidth() const {
  return storedSizes[0] == kSize1024x768x8 ? 1024 : 640;
}

int PipelineRow::sampleHeight() const {
  return storedSizes[0] == kSize1024x768x8 ? 768 : 480;
}

bool PipelineRow::AcceptsTotal(int64_t length) const {
  return length == totals[0] || length == totals[1];
}

bool PipelineRow::AcceptsStoredSize(uint32_t size) const {
  return size == storedSizes[0] || size == storedSizes[1];
}

std::optional<PipelineRow> ChoosePipeline(int32_t mode, uint32_t selector) {
  const bool shortHeader = IsShortHeaderMode(mode);
  // Short-header mode 0 puts red first (phase 1); mode 4 and the long
  // header put green first (phase 0).
  const int phase8 = mode == 0 ? 1 : 0;
  switch (selector) {
    case 0:
      if (shortHeader) {
        return PipelineRow{
            Pipeline::k640Short, HeaderLayout::kShort, phase8, kTotals640, kSizes640, 640, 480};
      }
      return PipelineRow{
          Pipeline::k640Long, HeaderLayout::kLong, 0, kTotals640, kSizes640, 640, 480};
    case 1:
      return PipelineRow{Pipeline::k800,
                         shortHeader ? HeaderLayout::kShort : HeaderLayout::kLong,
                         phase8,
                         kTotals640,
                         kSizes640,
                         800,
                         600};
    case 2:
      // Both 1024x768 rows read a long header, so a short-header mode has no row here.
      if (shortHeader) return std::nullopt;
      if (mode == 6) {
        return PipelineRow{
            Pipeline::k1024N, HeaderLayout::kLong, 3, kTotals1024, kSizes1024, 1024, 768};
      }
      return PipelineRow{
          Pipeline::k1024U, HeaderLayout::kLong, 0, kTotals640, kSizes640, 1024, 768};
    case 3:
      // The mode plays no part for this selector: modes 0 and 4 get the long-header row too.
      return PipelineRow{
          Pipeline::k1280, HeaderLayout::kLong, 3, kTotals1024, kSizes1024, 1280, 960};
    default:
      return std::nullopt;
  }
}

}  // namespace zkm37::rawconv
