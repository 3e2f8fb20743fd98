// The inverse transform's check values, through the reference and every
// vector kernel, and the vector kernels against the reference on fuzzed
// blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/frame_decoder.h"
#include "decoder/mcu_kernels.h"
#include "decoder/transform.h"

namespace zkm37::decoder {
namespace {

// One kernel under test: `name` labels failures, and `level` is what KernelSupported is asked
// about before `run` is called.
struct Kernel {
  const char* name;
  McuKernel run;
  KernelLevel level;
};

std::vector<Kernel> Kernels() {
  std::vector<Kernel> k = {{"scalar", McuKernelScalar, KernelLevel::kScalar}};
#if ZKM37_DECODER_X86
  // Listed whenever the build has them, even if this processor cannot run them, so a test must ask
  // KernelSupported before each use.
  k.push_back({"sse2", McuKernelSse2, KernelLevel::kSse2});
  k.push_back({"avx2", McuKernelAvx2, KernelLevel::kAvx2});
#endif
  return k;
}

// A 16x16 MCU worth of planes in one buffer, with row pointers.
struct McuPicture {
  // luma, cb and cr must stay first and in one run of 384 bytes: the constructor clears them with
  // a single memset and the fuzz test compares them with a single memcmp. The row pointers stay
  // outside that run, since they differ between objects.
  uint8_t luma[16][16];
  uint8_t cb[8][8];
  uint8_t cr[8][8];
  uint8_t* lumaRows[16];
  uint8_t* cbRows[8];
  uint8_t* crRows[8];

  McuPicture() {
    std::memset(luma, 0, sizeof luma + sizeof cb + sizeof cr);
    // The rows point into this very object, so a copied picture would still refer to the
    // original's samples.
    for (int r = 0; r < 16; ++r) lumaRows[r] = luma[r];
    for (int r = 0; r < 8; ++r) {
      cbRows[r] = cb[r];
      crRows[r] = cr[r];
    }
  }
  McuPlanes planes() const { return {lumaRows, cbRows, crRows, 0, 0}; }
  // Samples of block b (Y0..Y3, Cb, Cr), row-major.
  std::vector<uint8_t> Block(int b) const {
    std::vector<uint8_t> s;
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        // b / 2 picks the upper or lower half and b % 2 the left or right: block 3 starts at
        // luma[8][8].
        s.push_back(b < 4 ? luma[(b / 2) * 8 + r][(b % 2) * 8 + c] : b == 4 ? cb[r][c] : cr[r][c]);
      }
    }
    return s;
  }
};

// Runs `kernel` on an MCU whose six blocks all hold `block`.
std::vector<uint8_t> RunOnEveryBlock(const Kernel& kernel, const int16_t (&block)[64],
                                     const int16_t (&dequant)[64], bool dcOnly) {
  alignas(32) int16_t coefficients[kMcuCoefficients];
  for (unsigned b = 0; b < kBlocksPerMcu; ++b) std::memcpy(coefficients + 64 * b, block, 128);
  const bool flags[kBlocksPerMcu] = {dcOnly, dcOnly, dcOnly, dcOnly, dcOnly, dcOnly};
  McuPicture pic;
  // Luma and chroma get the same table, so all six blocks must come out equal.
  kernel.run(coefficients, flags, dequant, dequant, pic.planes());
  for (int16_t c : coefficients) EXPECT_EQ(c, 0) << kernel.name << ": coefficients not cleared";
  const std::vector<uint8_t> first = pic.Block(0);
  for (int b = 1; b < 6; ++b) EXPECT_EQ(pic.Block(b), first) << kernel.name << " block " << b;
  return first;
}

TEST(Transform, CheckValues) {
  struct Case {
    const char* what;
    int index;  // the one non-zero coefficient (natural order)
    int16_t value;
    int16_t dequant;       // every entry of the table
    std::vector<int> row;  // every row of the block
  };
  // Each index lies in the first row of coefficients, so the column pass copies it down and all
  // eight rows come out equal. For the first horizontal frequency, 10 * 16 = 160; the row pass
  // gives 160, 135, 91, 32, -32, -91, -135, -160, and >> 5 plus 128 gives 133, 132, 130, 129, 127,
  // 125, 123, 123.
  const Case cases[] = {
      {"DC 10 x 20", 0, 10, 20, {134, 134, 134, 134, 134, 134, 134, 134}},
      {"DC -10 x 20 (shift rounds down)", 0, -10, 20, {121, 121, 121, 121, 121, 121, 121, 121}},
      {"DC 1000 x 20 (clamped)", 0, 1000, 20, {255, 255, 255, 255, 255, 255, 255, 255}},
      {"DC -1000 x 20 (clamped)", 0, -1000, 20, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"first horizontal frequency", 1, 10, 16, {133, 132, 130, 129, 127, 125, 123, 123}},
      {"horizontal frequency 5 (tells K4)", 5, 20, 16, {138, 110, 131, 143, 112, 124, 145, 118}},
  };
  for (const Kernel& kernel : Kernels()) {
    if (!KernelSupported(kernel.level)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kernel.name) + ": " + c.what);
      int16_t block[64] = {};
      int16_t dequant[64];
      block[c.index] = c.value;
      for (int16_t& d : dequant) d = c.dequant;
      std::vector<uint8_t> expected;
      for (int r = 0; r < 8; ++r) expected.insert(expected.end(), c.row.begin(), c.row.end());
      EXPECT_EQ(RunOnEveryBlock(kernel, block, dequant, false), expected);
      // Only these cases keep the promise behind the flag, so they also run through the shortcut,
      // which must agree with the full transform.
      if (c.index == 0) {
        EXPECT_EQ(RunOnEveryBlock(kernel, block, dequant, true), expected);
      }

      uint8_t reference[64];
      // block is still intact here, because RunOnEveryBlock hands the kernel copies.
      InverseTransformBlock(block, dequant, reference);
      EXPECT_EQ(std::vector<uint8_t>(reference, reference + 64), expected);
    }
  }
}

// Every vector kernel gives the reference's bytes on random blocks: small
// coefficients as real frames carry, and any 16-bit values at all (products
// and sums then wrap).
TEST(Transform, VectorKernelsMatchTheReferenceOnFuzzedBlocks) {
  // The fixed seed makes each run draw the same blocks, so a reported round can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    const int mode = round % 3;
    alignas(32) int16_t coefficients[kMcuCoefficients] = {};
    bool dcOnly[kBlocksPerMcu];
    int16_t dql[64], dqc[64];
    for (int i = 0; i < 64; ++i) {
      dql[i] = static_cast<int16_t>(mode == 2 ? rng() : rng() % 400);
      dqc[i] = static_cast<int16_t>(mode == 2 ? rng() : rng() % 400);
    }
    for (unsigned b = 0; b < kBlocksPerMcu; ++b) {
      // About one block in four is flagged, independently of its neighbours, so pairs with just
      // one flag occur too. A flagged block gets a single value at index 0; the others get up to
      // 64 draws, where a later one may overwrite an earlier one at the same index.
      dcOnly[b] = rng() % 4 == 0;
      const int count = dcOnly[b] ? 1 : static_cast<int>(rng() % 65);
      for (int n = 0; n < count; ++n) {
        const int index = n == 0 ? 0 : static_cast<int>(rng() % 64);
        coefficients[64 * b + index] = static_cast<int16_t>(mode == 0   ? int(rng() % 64) - 32
                                                            : mode == 1 ? int(rng() % 4096) - 2048
                                                                        : int(rng()));
      }
    }
    alignas(32) int16_t copy[kMcuCoefficients];
    McuPicture expected;
    std::memcpy(copy, coefficients, sizeof copy);
    McuKernelScalar(copy, dcOnly, dql, dqc, expected.planes());
    for (const Kernel& kernel : Kernels()) {
      if (kernel.level == KernelLevel::kScalar || !KernelSupported(kernel.level)) continue;
      McuPicture got;
      // The kernels zero their input, so each one needs a fresh copy.
      std::memcpy(copy, coefficients, sizeof copy);
      kernel.run(copy, dcOnly, dql, dqc, got.planes());
      ASSERT_EQ(std::memcmp(&got, &expected, sizeof got.luma + sizeof got.cb + sizeof got.cr), 0)
          << kernel.name << " round " << round;
      for (int16_t c : copy) ASSERT_EQ(c, 0);
    }
  }
}

}  // namespace
}  // namespace zkm37::decoder
