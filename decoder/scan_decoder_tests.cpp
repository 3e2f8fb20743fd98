// The scan decoders on crafted scans: both the reference and the fast one
// must give these results.
#include "decoder/scan_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/mcu_kernels.h"
#include "decoder/testing/scan_writer.h"
#include "decoder/zigzag.h"

namespace zkm37::decoder {
namespace {

using testing::ScanWriter;

struct Mcu {
  unsigned x, y;
  std::array<int16_t, kMcuCoefficients> c;
  // Coefficient k (zigzag order) of block b.
  int At(unsigned b, unsigned k) const { return c[64 * b + kZigzag[k]]; }
};

class Recorder : public McuConsumer {
 public:
  void Consume(int16_t* coefficients, const bool* dcOnly, unsigned x, unsigned y) override {
    Mcu m{x, y, {}};
    std::memcpy(m.c.data(), coefficients, sizeof m.c);
    for (unsigned b = 0; b < kBlocksPerMcu; ++b) {
      if (!dcOnly[b]) continue;
      for (unsigned i = 1; i < 64; ++i) EXPECT_EQ(coefficients[64 * b + i], 0) << "false dc hint";
    }
    std::memset(coefficients, 0, sizeof m.c);
    mcus.push_back(m);
  }
  std::vector<Mcu> mcus;
};

enum class Decoder { kReference, kFast };

class ScanDecoderTest : public ::testing::TestWithParam<Decoder> {
 protected:
  void SetUp() override { BuildScanTables(tables_); }

  bool Decode(std::span<const uint8_t> data, int32_t budget, unsigned width, unsigned height) {
    recorder_.mcus.clear();
    return GetParam() == Decoder::kReference
               ? DecodeScanReference(tables_, data, budget, width, height, recorder_)
               : DecodeScanFast(tables_, data, budget, width, height, recorder_);
  }
  bool Decode(const ScanWriter& w, unsigned width = 16, unsigned height = 16) {
    const std::vector<uint8_t> bytes = w.Finish();
    return Decode(bytes, static_cast<int32_t>(bytes.size()), width, height);
  }
  const std::vector<Mcu>& mcus() const { return recorder_.mcus; }

  ScanTables tables_;
  Recorder recorder_;
};

// Writes the remaining blocks of an MCU as DC difference 0 and end of block.
void EmptyBlocks(ScanWriter& w, unsigned from) {
  for (unsigned b = from; b < kBlocksPerMcu; ++b) {
    w.Dc(b < 4, 0);
    w.EndOfBlock(b < 4);
  }
}

// An all-zero payload is a valid frame: each luma block is DC 0 and 63 codes
// of run 0, size 1 with extra bit 0 (-1); each chroma block DC 0 and an end of
// block. 772 bits per MCU, 80 MCUs at 160x128: 7720 bytes, the last
// extraction (the Cr end of block) starting at bit 61758.
TEST_P(ScanDecoderTest, AllZeroPayload) {
  const std::vector<uint8_t> zeros(7720, 0);
  ASSERT_TRUE(Decode(zeros, 7720, 160, 128));
  ASSERT_EQ(mcus().size(), 80u);
  const Mcu& last = mcus().back();
  EXPECT_EQ(last.x, 144u);
  EXPECT_EQ(last.y, 112u);
  for (unsigned b = 0; b < 4; ++b) {
    EXPECT_EQ(last.At(b, 0), 0);
    for (unsigned k = 1; k < 64; ++k) ASSERT_EQ(last.At(b, k), -1);
  }
  for (unsigned i = 256; i < kMcuCoefficients; ++i) EXPECT_EQ(last.c[i], 0);
}

// The budget test: an extraction is refused once the reader has taken L + 4
// bytes, that is once more than 16 * ceil(L / 2) bits were consumed.
TEST_P(ScanDecoderTest, BudgetEndsExactlyWhereTheReaderStops) {
  const std::vector<uint8_t> zeros(7720, 0);
  struct Case {
    int32_t budget;
    bool ok;
    size_t mcus;
  };
  const Case cases[] = {
      {7720, true, 80},                  // the exact data length
      {7719, true, 80},                  // B = 61760 bits: the last extraction starts at 61758
      {7718, false, 79},                 // B = 61744: runs out inside the last MCU
      {7000, false, 72}, {1, false, 0},  // B = 16: the first block needs more
      {0, false, 0},                     // the first extraction already fails
      {-5, false, 0},    {0x7FFFFFFF, true, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(Decode(zeros, c.budget, 160, 128), c.ok);
    EXPECT_EQ(mcus().size(), c.mcus);
  }
}

// Bytes past the end of the data span read as zero; nothing outside is read.
TEST_P(ScanDecoderTest, DataPastTheBufferReadsAsZero) {
  const std::vector<uint8_t> some(100, 0);
  EXPECT_TRUE(Decode(some, 7720, 160, 128));
  EXPECT_TRUE(Decode(std::span<const uint8_t>(), 7720, 160, 128));
  EXPECT_EQ(mcus().size(), 80u);
}

TEST_P(ScanDecoderTest, LastCoefficientWithoutEndOfBlock) {
  int y0[64] = {};
  y0[0] = 5;
  y0[63] = -7;  // no end of block follows
  int y1[64] = {};
  y1[0] = 5;
  y1[1] = 3;
  ScanWriter w;
  int predictor = 0;
  w.Block(true, y0, predictor);
  w.Block(true, y1, predictor);
  EmptyBlocks(w, 2);
  ASSERT_TRUE(Decode(w));
  EXPECT_EQ(mcus()[0].At(0, 63), -7);
  EXPECT_EQ(mcus()[0].At(1, 0), 5);
  EXPECT_EQ(mcus()[0].At(1, 1), 3);
}

TEST_P(ScanDecoderTest, ZeroRunsAndRunsToTheEnd) {
  for (bool luma : {true, false}) {
    SCOPED_TRACE(luma ? "luma" : "chroma");
    const unsigned b = luma ? 0 : 4;
    {
      // ZRL, a coefficient, ZRL and end of block: sixteen zeros each.
      ScanWriter w;
      for (unsigned i = 0; i < b; ++i) {
        w.Dc(true, 0);
        w.EndOfBlock(true);
      }
      w.Dc(luma, 9);
      w.ZeroRun(luma);
      w.Ac(luma, 0, 4);
      w.ZeroRun(luma);
      w.EndOfBlock(luma);
      EmptyBlocks(w, b + 1);
      ASSERT_TRUE(Decode(w));
      EXPECT_EQ(mcus()[0].At(b, 0), 9);
      for (unsigned k = 1; k < 64; ++k) EXPECT_EQ(mcus()[0].At(b, k), k == 17 ? 4 : 0) << k;
    }
    {
      // Runs that land exactly on 63 complete the block.
      ScanWriter w;
      for (unsigned i = 0; i < b; ++i) {
        w.Dc(true, 0);
        w.EndOfBlock(true);
      }
      w.Dc(luma, 0);
      w.Ac(luma, 15, 1);   // k = 16
      w.ZeroRun(luma);     // k = 32
      w.ZeroRun(luma);     // k = 48
      w.Ac(luma, 14, -2);  // k = 63: done, no end of block
      EmptyBlocks(w, b + 1);
      ASSERT_TRUE(Decode(w));
      EXPECT_EQ(mcus()[0].At(b, 16), 1);
      EXPECT_EQ(mcus()[0].At(b, 63), -2);
    }
    {
      // A run past 63 fails the frame.
      ScanWriter w;
      for (unsigned i = 0; i < b; ++i) {
        w.Dc(true, 0);
        w.EndOfBlock(true);
      }
      w.Dc(luma, 0);
      w.ZeroRun(luma);
      w.ZeroRun(luma);
      w.ZeroRun(luma);    // k = 49
      w.Ac(luma, 15, 1);  // k = 64
      EmptyBlocks(w, b + 1);
      EXPECT_FALSE(Decode(w));
      EXPECT_TRUE(mcus().empty());
    }
  }
}

TEST_P(ScanDecoderTest, BytesFFAreData) {
  ScanWriter w;
  w.Dc(true, 2047);  // 111111110 11111111111: two 0xFF bytes
  w.Ac(true, 0, -1023);
  w.EndOfBlock(true);
  w.Dc(true, -2047);
  w.EndOfBlock(true);
  EmptyBlocks(w, 2);
  const std::vector<uint8_t> bytes = w.Finish();
  ASSERT_EQ(bytes[0], 0xFF);
  ASSERT_EQ(bytes[1], 0x7F);
  ASSERT_TRUE(Decode(w));
  EXPECT_EQ(mcus()[0].At(0, 0), 2047);
  EXPECT_EQ(mcus()[0].At(0, 1), -1023);
  EXPECT_EQ(mcus()[0].At(1, 0), 0);
}

// Prediction runs on across MCU rows: every MCU after the first codes
// difference 0 and shows the first MCU's levels.
TEST_P(ScanDecoderTest, DcPredictionCarriesAcrossMcuRows) {
  ScanWriter w;
  const int first[6] = {100, 20, -30, 7, 50, -60};
  for (unsigned b = 0; b < 6; ++b) {
    w.Dc(b < 4, b == 0 ? first[0] : b < 4 ? first[b] - first[b - 1] : first[b]);
    w.EndOfBlock(b < 4);
  }
  for (int m = 1; m < 4; ++m) EmptyBlocks(w, 0);
  ASSERT_TRUE(Decode(w, 32, 32));
  ASSERT_EQ(mcus().size(), 4u);
  EXPECT_EQ(mcus()[2].x, 0u);
  EXPECT_EQ(mcus()[2].y, 16u);
  for (const Mcu& m : mcus()) {
    for (unsigned b = 0; b < 4; ++b) EXPECT_EQ(m.At(b, 0), &m == &mcus()[0] ? first[b] : 7);
    EXPECT_EQ(m.At(4, 0), 50);
    EXPECT_EQ(m.At(5, 0), -60);
  }
}

TEST_P(ScanDecoderTest, CodesThatAreNotInTheTables) {
  struct Case {
    const char* what;
    unsigned block;
    uint32_t bits;
    unsigned length;
    bool ac;  // the code stands where an AC code is read (after a DC)
  };
  const Case cases[] = {
      {"luma AC, sixteen 1-bits", 0, 0xFFFF, 16, true},
      {"chroma AC, sixteen 1-bits", 4, 0xFFFF, 16, true},
      {"chroma DC, eleven 1-bits", 4, 0x7FF, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanWriter w;
    for (unsigned b = 0; b < c.block; ++b) {
      w.Dc(true, 0);
      w.EndOfBlock(true);
    }
    if (c.ac) w.Dc(c.block < 4, 0);
    w.Bits(c.bits, c.length);
    w.Bits(0, 32);
    EXPECT_FALSE(Decode(w));
  }
  // A luminance DC code of nine 1-bits is category 11 all the same.
  ScanWriter w;
  w.Bits(0x1FF, 9);
  w.Bits(0x400, 11);  // extra bits: +1024
  w.EndOfBlock(true);
  EmptyBlocks(w, 1);
  ASSERT_TRUE(Decode(w));
  EXPECT_EQ(mcus()[0].At(0, 0), 1024);
}

// The fast decoder's budget check per MCU must agree with the reference's
// check per extraction at every budget, on real-looking scans.
TEST_P(ScanDecoderTest, EveryBudgetGivesTheReferenceResult) {
  if (GetParam() == Decoder::kReference) GTEST_SKIP() << "compares the fast decoder";
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    ScanWriter w;
    int predictors[3] = {};
    for (unsigned m = 0; m < 4; ++m) {
      for (unsigned b = 0; b < kBlocksPerMcu; ++b) {
        int zz[64] = {};
        zz[0] = int(rng() % 200) - 100;
        for (unsigned k = 1; k < 64; ++k) {
          if (rng() % 3 == 0) zz[k] = int(rng() % 61) - 30;
        }
        if (rng() % 4 == 0) zz[63] = 0;
        w.Block(b < 4, zz, predictors[b < 4 ? 0 : b - 3]);
      }
    }
    const std::vector<uint8_t> bytes = w.Finish();
    for (int32_t budget = -1; budget <= int32_t(bytes.size()) + 2; ++budget) {
      Recorder exact;
      const bool expected = DecodeScanReference(tables_, bytes, budget, 32, 32, exact);
      ASSERT_EQ(Decode(bytes, budget, 32, 32), expected) << budget;
      ASSERT_EQ(mcus().size(), exact.mcus.size()) << budget;
      for (size_t i = 0; i < exact.mcus.size(); ++i) ASSERT_EQ(mcus()[i].c, exact.mcus[i].c);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, ScanDecoderTest,
                         ::testing::Values(Decoder::kReference, Decoder::kFast),
                         [](const auto& param) {
                           return param.param == Decoder::kReference ? "Reference" : "Fast";
                         });

}  // namespace
}  // namespace zkm37::decoder
