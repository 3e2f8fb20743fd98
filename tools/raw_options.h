// The --mode and --selector options that zkm37 raw2bmp and bmp2raw share:
// the converter's mode (header layout and camera generation) and selector
// (output size).
#pragma once

#include <cstdint>

#include "tools/command_args.h"

namespace zkm37::tools {

struct RawChoice {
  long mode = 6;      // the still library's
  long selector = 3;  // 1280x960
};

inline constexpr Option kRawModeOption{.name = "--mode",
                                       .kind = ValueKind::kInteger,
                                       .signedMin = INT32_MIN,
                                       .signedMax = INT32_MAX,
                                       .base = NumberBase::kAnyBase};
inline constexpr Option kRawSelectorOption{.name = "--selector",
                                           .kind = ValueKind::kInteger,
                                           .signedMin = 0,
                                           .signedMax = UINT32_MAX,
                                           .base = NumberBase::kAnyBase};

// When the option is --mode or --selector, keeps its value and returns true.
bool TakeRawOption(const Option& option, const OptionValue& value, RawChoice* choice);

}  // namespace zkm37::tools
