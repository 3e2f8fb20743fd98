// The --mode and --selector options that zkm37 raw2bmp and bmp2raw share:
// the converter's mode (header layout and camera generation) and selector
// (output size).
#pragma once

#include <string>

namespace zkm37::tools {

struct RawChoice {
  long mode = 6;      // the still library's
  long selector = 3;  // 1280x960
};

// When argv[*i] is --mode or --selector, takes it and its value (advancing
// *i) and returns true; a missing or bad value leaves a reason in *error.
bool TakeRawOption(int argc, char** argv, int* i, RawChoice* choice, std::string* error);

}  // namespace zkm37::tools
