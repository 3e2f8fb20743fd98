// A row of a fast pipeline's plane split by column class: run j holds the
// columns kRuns x m + j, with one reflected value before its first and after
// its last, so a site's neighbours up to kRuns columns away are plain offsets
// and a kernel works with unit stride on sites of one kind.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "rawconv/reference_colour.h"

namespace zkm37::rawconv {

template <int kRuns, int kLength>
struct SplitRow {
  static_assert(std::has_single_bit(static_cast<unsigned>(kRuns)));
  static constexpr int kWidth = kRuns * kLength;
  static constexpr int kStart = 16;  // keeps runs 32-byte aligned, room for the reflection
  static constexpr int kStride = kLength + 32;  // values from one run to the next
  static constexpr size_t kValues = static_cast<size_t>(kRuns) * kStride;  // the whole row
  static constexpr int kShift = std::countr_zero(static_cast<unsigned>(kRuns));

  int16_t* base = nullptr;

  int16_t* run(int j) const { return base + j * kStride + kStart; }
  // p[m] is the value at column kRuns x m + j + dx, for -kRuns <= dx <= kRuns.
  const int16_t* at(int j, int dx) const {
    const int t = j + dx;
    return run(t & (kRuns - 1)) + (t >> kShift);
  }
  int16_t value(int x) const { return run(x & (kRuns - 1))[x >> kShift]; }
  // Fills the reflected values beyond both ends (columns -kRuns..-1 and
  // kWidth..kWidth + kRuns - 1).
  void Reflect() const {
    for (int j = 0; j < kRuns; ++j) {
      run(j)[-1] = value(reference::Mirror(j - kRuns, kWidth));
      run(j)[kLength] = value(reference::Mirror(kWidth + j, kWidth));
    }
  }
};

}  // namespace zkm37::rawconv
