#include "decoder/huffman_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "decoder/zigzag.h"

namespace zkm37::decoder {
namespace {

class HuffmanTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildScanTables(t_); }
  ScanTables t_;
};

// The first code of each length, the anchor of the canonical search.
TEST_F(HuffmanTablesTest, FirstCodesOfTheCanonicalRows) {
  struct Row {
    const char* name;
    const CanonicalRows& rows;
    std::vector<int> first;  // lengths 2..16, -1 where the length has no code
  };
  const Row rows[] = {
      {"luma AC",
       t_.lumaAcRows,
       {0, 4, 10, 26, 58, 120, 248, 502, 1014, 2038, 4084, -1, -1, 32704, 65410}},
      {"chroma AC",
       t_.chromaAcRows,
       {0, 4, 10, 24, 56, 120, 246, 500, 1014, 2038, 4084, -1, 16352, 32706, 65416}},
      {"chroma DC",
       t_.chromaDcRows,
       {0, 6, 14, 30, 62, 126, 254, 510, 1022, 2046, -1, -1, -1, -1, -1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (unsigned length = 2; length <= 16; ++length) {
      const int expected = r.first[length - 2];
      if (expected < 0) {
        EXPECT_EQ(r.rows.count[length], 0) << length;
      } else {
        EXPECT_GT(r.rows.count[length], 0) << length;
        EXPECT_EQ(r.rows.firstCode[length], expected) << length;
      }
    }
  }
  EXPECT_EQ(t_.chromaDcRows.count[2], 3);
}

// Each table is a complete prefix code but for the all-ones code of its
// longest length, which must fail.
TEST_F(HuffmanTablesTest, OnlyTheAllOnesCodeIsMissing) {
  EXPECT_EQ(t_.lumaAcRows.Find(0xFFFF, 16), -1);
  EXPECT_EQ(t_.chromaAcRows.Find(0xFFFF, 16), -1);
  EXPECT_EQ(t_.chromaDcRows.Find(0x7FF, 11), -1);
  EXPECT_EQ(t_.lumaAcRows.Find(0xFFFE, 16), 0xFA);
  EXPECT_EQ(t_.chromaAcRows.Find(0xFFFE, 16), 0xFA);
  EXPECT_EQ(t_.chromaDcRows.Find(0x7FE, 11), 11);
  EXPECT_EQ(t_.chromaDcFast[0x7FF], 0);
}

TEST_F(HuffmanTablesTest, LookupsOfTheReferenceDecoder) {
  // Luminance DC: category 11 takes every byte of eight 1-bits, length 9.
  EXPECT_EQ(t_.lumaDcCategory[0xFF], 11);
  EXPECT_EQ(t_.lumaDcLength[0xFF], 9);
  EXPECT_EQ(t_.lumaDcCategory[0x00], 0);
  EXPECT_EQ(t_.lumaDcLength[0x00], 2);
  EXPECT_EQ(t_.lumaDcCategory[0xFE], 10);
  EXPECT_EQ(t_.lumaDcLength[0xFE], 8);
  // Chrominance DC: 1111 goes to the search.
  EXPECT_EQ(t_.chromaDcLength[0xF], 0);
  EXPECT_EQ(t_.chromaDcCategory[0xE], 4);
  EXPECT_EQ(t_.chromaDcLength[0xE], 4);
  // Luminance AC: 1010 is the end of block; 11111xxxxx goes to the secondary.
  EXPECT_EQ(t_.lumaAc[0b1010000].kind, AcLookupEntry::kEndOfBlock);
  EXPECT_EQ(t_.lumaAc[0b1010000].length, 4);
  EXPECT_EQ(t_.lumaAcSecondary[0b11010].kind, AcLookupEntry::kSymbol);  // 1111111010: 0xC1
  EXPECT_EQ(t_.lumaAcSecondary[0b11010].run, 12);
  EXPECT_EQ(t_.lumaAcSecondary[0b11011].kind, AcLookupEntry::kLong);
  // Chrominance AC: the four prefixes 1111xx start the search at 7, 7, 8, 9.
  for (uint32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(t_.chromaAc[0b111100 | p].kind, AcLookupEntry::kLong);
    EXPECT_EQ(t_.chromaAc[0b111100 | p].length, (std::array<int, 4>{7, 7, 8, 9}[p]));
  }
  for (uint32_t i = 0; i < 0b111100; ++i) EXPECT_NE(t_.chromaAc[i].kind, AcLookupEntry::kLong);
}

TEST(Zigzag, PermutationExtendedBy63) {
  std::set<int> seen(kZigzag.begin(), kZigzag.begin() + 64);
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(kZigzag[2], 8);
  EXPECT_EQ(kZigzag[9], 24);
  EXPECT_TRUE(std::all_of(kZigzag.begin() + 63, kZigzag.end(), [](uint8_t z) { return z == 63; }));
}

}  // namespace
}  // namespace zkm37::decoder
