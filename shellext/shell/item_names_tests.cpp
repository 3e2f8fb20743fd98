#include <gtest/gtest.h>

#include "shellext/shell/shell.h"

namespace zkm37::shell {
namespace {

TEST(ItemNamesTest, NamesSurviveTheRoundTripAsUtf16) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"{F61D025E-CDA5-447A-A84D-21383275995E}\\0000"},
      {"cam:Root\\Internal\\MOVI0001.AVI", "cam:Root\\Card\\PICT0001.JPG"},
      {"Kamera \xC3\xBC \xE2\x82\xAC \xF0\x9F\x93\xB7"},  // two-, three- and four-byte characters
  };
  for (const auto& names : cases) {
    std::vector<std::string> back{"stale"};
    ASSERT_TRUE(DecodeItemNames(EncodeItemNames(names), &back));
    EXPECT_EQ(back, names);
  }
  // "A", "", laid out as the shell hands it over.
  EXPECT_EQ(EncodeItemNames({"A"}), (std::vector<uint8_t>{'A', 0, 0, 0, 0, 0}));
}

TEST(ItemNamesTest, MalformedListsAreRefusedWithoutReadingPastThem) {
  const std::vector<std::vector<uint8_t>> cases = {
      {'A', 0, 0},         // odd length
      {'A', 0},            // no terminator
      {'A', 0, 0, 0},      // a name but no empty string ending the list
      {0x00, 0xD8, 0, 0},  // a lone surrogate is kept as U+FFFD, but the list is unended
  };
  for (const auto& bytes : cases) {
    std::vector<std::string> names{"stale"};
    EXPECT_FALSE(DecodeItemNames(bytes, &names));
    EXPECT_TRUE(names.empty());
  }
  std::vector<std::string> names;
  ASSERT_TRUE(DecodeItemNames({0x00, 0xD8, 0, 0, 0, 0}, &names));
  EXPECT_EQ(names, std::vector<std::string>{"\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace zkm37::shell
