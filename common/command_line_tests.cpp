#include "common/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zkm37::cli {
namespace {

// Whole text or nothing, with the range and the base as given.
TEST(CommandLine, NumbersAreWholeAndInRange) {
  struct Case {
    const char* text;
    uint64_t min, max;
    NumberBase base;
    std::optional<uint64_t> want;
  };
  constexpr auto kDec = NumberBase::kDecimal;
  constexpr auto kAny = NumberBase::kAnyBase;
  const Case cases[] = {
      {"30", 1, 30, kDec, 30},
      {"31", 1, 30, kDec, std::nullopt},
      {"0", 1, 30, kDec, std::nullopt},
      {"", 0, 30, kDec, std::nullopt},
      {"-1", 0, UINT64_MAX, kDec, std::nullopt},  // no wrap-around to a huge count
      {"+5", 0, 30, kDec, std::nullopt},
      {" 5", 0, 30, kDec, std::nullopt},
      {"5x", 0, 30, kDec, std::nullopt},
      {"0x10", 0, 30, kDec, std::nullopt},
      {"0x10", 0, 30, kAny, 16},
      {"010", 0, 30, kAny, 8},
      {"18446744073709551615", 0, UINT64_MAX, kDec, UINT64_MAX},
      {"18446744073709551616", 0, UINT64_MAX, kDec, std::nullopt},  // overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUnsigned(c.text, c.min, c.max, c.base), c.want) << c.text;
  }
  EXPECT_EQ(ParseSigned("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(ParseSigned("2147483648", INT32_MIN, INT32_MAX), std::nullopt);
  EXPECT_EQ(ParseSigned("-0x10", INT32_MIN, INT32_MAX, NumberBase::kAnyBase), -16);
  EXPECT_EQ(ParseSigned("-1", 0, 10), std::nullopt);  // no sign where none is allowed
  EXPECT_EQ(ParseSigned("-", INT32_MIN, INT32_MAX), std::nullopt);
  EXPECT_EQ(ParseSigned("", INT32_MIN, INT32_MAX), std::nullopt);
}

TEST(CommandLine, SecondsAndSizes) {
  EXPECT_EQ(ParseSeconds("2.5", 3600), 2.5);
  EXPECT_EQ(ParseSeconds(".5", 3600), 0.5);
  for (const char* bad : {"0", "-1", "", "3601", "nan", "inf", "1s"}) {
    EXPECT_EQ(ParseSeconds(bad, 3600), std::nullopt) << bad;
  }
  const auto size = ParseSize("640x480", 1, 4096);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640u);
  EXPECT_EQ(size->height, 480u);
  for (const char* bad : {"640", "640x", "x480", "0x480", "640x4097", "640x480x", "-1x480"}) {
    EXPECT_FALSE(ParseSize(bad, 1, 4096)) << bad;
  }
}

TEST(CommandLine, NamesJoinAndWrap) {
  EXPECT_EQ(JoinNames({"a", "b", "c"}), "a, b or c");
  EXPECT_EQ(JoinNames({"a", "b"}, " and "), "a and b");
  EXPECT_EQ(JoinNames({"a"}), "a");
  EXPECT_EQ(WrapWords("aaa bbb ccc  ddd", 7), "aaa bbb\nccc ddd");
  EXPECT_EQ(WrapWords("a-word-longer-than-the-line b", 5), "a-word-longer-than-the-line\nb");
}

}  // namespace
}  // namespace zkm37::cli
