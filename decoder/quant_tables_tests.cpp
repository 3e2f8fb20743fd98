/*
 * Pins the base tables, the fixed-point scaling and the caching of the selected quality type to
 * known values.
 */
#include "decoder/quant_tables.h"

#include <gtest/gtest.h>

namespace zkm37::decoder {
namespace {

// Compares the first eight entries only, the row where the vertical scale factor is exactly 1.
template <typename Table>
std::vector<int> FirstRow(const Table& t) {
  return std::vector<int>(t.begin(), t.begin() + 8);
}

TEST(QuantTables, BaseTablesOfEveryQualityType) {
  struct Row {
    unsigned type;
    std::vector<int> luma, chroma;
  };
  const Row rows[] = {
      {0, {2, 1, 1, 2, 2, 4, 5, 6}, {2, 2, 2, 5, 10, 10, 10, 10}},
      {1, {3, 2, 2, 3, 5, 8, 10, 12}, {3, 4, 5, 9, 20, 20, 20, 20}},
      {2, {6, 4, 4, 6, 10, 16, 20, 24}, {7, 7, 10, 19, 40, 40, 40, 40}},
      {3, {5, 3, 3, 5, 7, 12, 15, 18}, {5, 5, 7, 14, 30, 30, 30, 30}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(FirstRow(BaseLumaTable(r.type)), r.luma);
    EXPECT_EQ(FirstRow(BaseChromaTable(r.type)), r.chroma);
  }
  // An exact half rounds up: 55 / 10 gives 6 (second row, last column).
  EXPECT_EQ(BaseLumaTable(0)[15], 6);
}

TEST(QuantTables, DequantisationOfQualityType3) {
  const DequantTable l = DequantFromBase(BaseLumaTable(3));
  const DequantTable c = DequantFromBase(BaseChromaTable(3));
  // The last value shows the truncation: 4 * 18 * 18081 / 65536 is 19.86, stored as 19.
  EXPECT_EQ(FirstRow(l), (std::vector<int>{20, 16, 15, 23, 28, 37, 32, 19}));
  EXPECT_EQ(FirstRow(c), (std::vector<int>{20, 27, 36, 65, 120, 94, 64, 33}));
  // Both scale factors are 65536 at index 0, so only the factor 4 of the two fraction bits
  // remains.
  for (unsigned t = 0; t < kQualityTypeCount; ++t) {
    EXPECT_EQ(DequantFromBase(BaseLumaTable(t))[0], 4 * BaseLumaTable(t)[0]);
    EXPECT_EQ(DequantFromBase(BaseChromaTable(t))[0], 4 * BaseChromaTable(t)[0]);
  }
}

TEST(QuantTables, RecomputedOnlyWhenTheQualityTypeChanges) {
  QualityTables q;
  EXPECT_EQ(q.current(), -1);
  EXPECT_TRUE(q.Select(3));
  EXPECT_TRUE(q.Select(3));
  EXPECT_EQ(q.computeCount(), 1u);
  EXPECT_TRUE(q.Select(1));
  EXPECT_EQ(q.luma(), DequantFromBase(BaseLumaTable(1)));
  // Only one pair of tables is kept, so returning to type 3 computes it again: 3, 1, 3 makes three
  // computations.
  EXPECT_TRUE(q.Select(3));
  EXPECT_EQ(q.computeCount(), 3u);
  EXPECT_EQ(q.chroma(), DequantFromBase(BaseChromaTable(3)));

  EXPECT_FALSE(q.Select(4));  // refused; the tables stay
  EXPECT_EQ(q.current(), 3);
  EXPECT_EQ(q.computeCount(), 3u);

  // After a reset even the type used last is computed afresh, while the count runs on from 3 to 4.
  q.Reset();
  EXPECT_TRUE(q.Select(3));
  EXPECT_EQ(q.computeCount(), 4u);
}

}  // namespace
}  // namespace zkm37::decoder
