/*
 * Draws the progress of one save in two forms. Show drops percentages that do not rise, then
 * either redraws the line built by ProgressLine on a terminal or appends a mark when the next
 * multiple of 25 is reached. Finish ends the line that Show began and does nothing if none was
 * begun. The caller therefore calls Show as often as it likes, then Finish once.
 */
#include "tools/save_progress.h"

#include <algorithm>

namespace zkm37::tools {
namespace {

constexpr int kBarWidth = 30;
constexpr int32_t kDownloadShare = 30;  // with a conversion, the download takes 0-30

}  // namespace

// With a conversion to follow, the bar covers both phases while the KiB figure covers the download
// alone. At 15 percent half the download is done: for 2048 bytes the line shows 4 of 30 marks and
// "1 of 2 KiB". Above 30 percent the figure gives way to "converting".
std::string ProgressLine(const std::string& label, int32_t percent, uint32_t bytes,
                         bool conversionFollows) {
  const int32_t p = std::clamp(percent, 0, 100);
  const int filled = p * kBarWidth / 100;
  std::string line = label;
  // Pads short labels to 14 columns so that the bars of successive items line up; a longer label
  // is kept whole.
  if (line.size() < 14) line.resize(14, ' ');
  line += " [" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] ";
  char figures[64];
  std::snprintf(figures, sizeof figures, "%3d%%", p);
  line += figures;
  const bool converting = conversionFollows && p > kDownloadShare;
  if (converting) {
    line += "  converting";
  } else {
    // The share of the download that is done, in KiB.
    const int32_t downloaded = conversionFollows ? p * 100 / kDownloadShare : p;
    // The product is formed in 64 bits, as a large size times 100 would overflow 32. Adding 1023
    // rounds up, so a file of one byte counts as 1 KiB.
    std::snprintf(figures, sizeof figures, "  %u of %u KiB",
                  static_cast<unsigned>(
                      (uint64_t{bytes} * static_cast<uint32_t>(downloaded) / 100 + 1023) / 1024),
                  static_cast<unsigned>((uint64_t{bytes} + 1023) / 1024));
    line += figures;
  }
  return line;
}

SaveProgress::SaveProgress(std::FILE* out, bool terminal, std::string label, uint32_t bytes,
                           bool conversionFollows)
    : out_(out),
      terminal_(terminal),
      label_(std::move(label)),
      bytes_(bytes),
      conversionFollows_(conversionFollows) {}

void SaveProgress::Show(int32_t percent) {
  // shown_ starts at -1, so a first call with 0 percent still draws the empty bar.
  if (percent <= shown_) return;
  shown_ = percent;
  if (terminal_) {
    // Clear to the end of the line: the tail of a longer earlier line goes.
    std::fprintf(out_, "\r%s\033[K",
                 ProgressLine(label_, percent, bytes_, conversionFollows_).c_str());
    started_ = true;
  } else {
    // Calls with 10, 30 and 40 print only " 30%": 10 is below the first mark, and 30 moves the
    // next mark to 50. A jump over several marks prints one figure.
    if (percent < nextMark_) return;
    if (!started_) std::fprintf(out_, "%s:", label_.c_str());
    started_ = true;
    while (nextMark_ <= percent) nextMark_ += 25;
    std::fprintf(out_, " %d%%", percent);
  }
  std::fflush(out_);
}

void SaveProgress::Finish(const char* result) {
  if (!started_) return;
  if (result && *result) std::fprintf(out_, "  %s", result);
  std::fputc('\n', out_);
  std::fflush(out_);
  // A second Finish prints nothing.
  started_ = false;
}

}  // namespace zkm37::tools
