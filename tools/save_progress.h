// The progress of a download or conversion on standard error: a bar redrawn
// in place on a terminal, a few marks on one line otherwise (logs, pipes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zkm37::tools {

class SaveProgress {
 public:
  // `label` names what is saved; `bytes` is its size (for the KiB figure);
  // `conversionFollows`: percentages up to 30 are the download, the rest the
  // conversion.
  SaveProgress(std::FILE* out, bool terminal, std::string label, uint32_t bytes,
               bool conversionFollows);
  // A new percentage (0 to 100).
  void Show(int32_t percent);
  // Ends the line (the bar stays on the screen with the result after it).
  void Finish(const char* result);

 private:
  std::FILE* out_;
  bool terminal_;
  std::string label_;
  uint32_t bytes_;
  bool conversionFollows_;
  int32_t shown_ = -1;     // last percentage drawn
  int32_t nextMark_ = 25;  // quiet form: the next mark to print
  bool started_ = false;
};

// The terminal form of one state, without the leading carriage return:
// "NAME  [######........................]  21%  downloading, 320 KiB".
std::string ProgressLine(const std::string& label, int32_t percent, uint32_t bytes,
                         bool conversionFollows);

}  // namespace zkm37::tools
