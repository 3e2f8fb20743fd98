#include "common/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What one run of the parser made of a command line.
struct Parsed {
  std::optional<int> stop;
  std::string said;               // stderr
  std::vector<std::string> seen;  // "NAME=VALUE" per option, then the operands
};

Parsed Parse(std::vector<std::string> words) {
  static constexpr Option kOptions[] = {
      {.name = "--verbose", .alias = "-v"},
      {.name = "--camera", .kind = ValueKind::kText},
      {.name = "--fps", .kind = ValueKind::kCount, .min = 1, .max = 30},
      {.name = "--offset", .kind = ValueKind::kInteger, .signedMin = -5, .signedMax = 5},
      {.name = "--size", .kind = ValueKind::kStreamSize},
      {.name = "--format", .kind = ValueKind::kChoice, .choices = "y4m|i420"},
      {.name = "--register", .kind = ValueKind::kText, .valueOptional = true},
      {.name = "--odd", .kind = ValueKind::kCount, .min = 0, .max = 9},
  };
  static constexpr ProgramHelp kProgram{"prog", "usage: prog\n", nullptr, "1.0"};
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  Parsed p;
  testing::internal::CaptureStderr();
  p.stop = ParseCommandLine(
      kProgram, kOptions, args,
      [&](const Option& o, const OptionValue& v) {
        if (o.name == "--odd" && v.count % 2 == 0) return std::string("--odd takes odd numbers");
        std::string value(v.text);
        if (o.kind == ValueKind::kStreamSize) {
          value = std::to_string(v.size.width) + "/" + std::to_string(v.size.height);
        }
        if (o.kind == ValueKind::kInteger) value = std::to_string(v.integer);
        p.seen.push_back(std::string(o.name) + "=" + value);
        return std::string();
      },
      [&](std::string_view operand) {
        if (operand == "bad") return UnexpectedArgument(operand);
        p.seen.emplace_back(operand);
        return std::string();
      });
  p.said = testing::internal::GetCapturedStderr();
  return p;
}

TEST(CommandLine, OptionsAndOperandsReachTheirHandlers) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {{"-v", "--fps", "30", "out"}, {"--verbose=", "--fps=30", "out"}},
      {{"--fps=5", "--format=i420"}, {"--fps=5", "--format=i420"}},
      {{"--size", "352x288"}, {"--size=352/288"}},
      {{"--offset", "-5"}, {"--offset=-5"}},  // a negative number is a value, not an option
      {{"-", "--", "--fps", "-v"}, {"-", "--fps", "-v"}},  // after "--" all are operands
      {{"--register", "lib.so", "x"}, {"--register=lib.so", "x"}},
      {{"--register", "-v"}, {"--register=", "--verbose="}},
      {{"--register"}, {"--register="}},
      {{"--camera="}, {"--camera="}},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.stop, std::nullopt) << c.args[0] << ": " << p.said;
    EXPECT_EQ(p.seen, c.seen) << c.args[0];
    EXPECT_EQ(p.said, "") << c.args[0];
  }
}

TEST(CommandLine, EveryMistakeIsOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"--fps"}, "prog: --fps needs a value (see --help)\n"},
      {{"--camera", "--fps", "5"}, "prog: --camera needs a value (see --help)\n"},
      {{"--fps", "31"}, "prog: --fps takes 1 to 30, not '31' (see --help)\n"},
      {{"--fps", "-1"}, "prog: --fps takes 1 to 30, not '-1' (see --help)\n"},
      {{"--offset", "6"}, "prog: --offset takes -5 to 5, not '6' (see --help)\n"},
      {{"--size", "-640x480"},
       "prog: --size takes one of 160x120, 176x144, 240x180, 320x240, 352x288 or 640x480, "
       "not '-640x480' (see --help)\n"},
      {{"--size", "640x481"},
       "prog: --size takes one of 160x120, 176x144, 240x180, 320x240, 352x288 or 640x480, "
       "not '640x481' (see --help)\n"},
      {{"--format", "png"}, "prog: --format takes y4m or i420, not 'png' (see --help)\n"},
      {{"--format", "y4"}, "prog: --format takes y4m or i420, not 'y4' (see --help)\n"},
      {{"--verbose=1"}, "prog: --verbose takes no value (see --help)\n"},
      {{"--nope"}, "prog: unknown option --nope (see --help)\n"},
      {{"--nope=1"}, "prog: unknown option --nope (see --help)\n"},
      {{"-x"}, "prog: unknown option -x (see --help)\n"},
      {{"bad"}, "prog: unexpected argument bad (see --help)\n"},
      {{"--odd", "4"}, "prog: --odd takes odd numbers (see --help)\n"},
      // The first mistake ends it: nothing after it is looked at.
      {{"--nope", "--fps"}, "prog: unknown option --nope (see --help)\n"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.stop, kExitUsage) << c.args[0];
    EXPECT_EQ(p.said, c.said) << c.args[0];
  }
}

TEST(CommandLine, HelpAndVersionStopWithStatusZero) {
  for (const char* word : {"--help", "-h", "--version"}) {
    testing::internal::CaptureStdout();
    const Parsed p = Parse({"--fps", "5", word, "--nope"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.stop, kExitOk) << word;
    EXPECT_EQ(out, std::string(word) == "--version" ? "prog 1.0\n" : "usage: prog\n") << word;
  }
}

TEST(CommandLine, FrameRatesAndSizesAreTheCamerasOwn) {
  // Literal copies: a change to the stream formats must show up here.
  const Option fps = FrameRateOption("--fps");
  EXPECT_EQ(fps.min, 1u);
  EXPECT_EQ(fps.max, 30u);
  EXPECT_EQ(StreamSizeNames(), "160x120, 176x144, 240x180, 320x240, 352x288 or 640x480");
  EXPECT_FALSE(ParseStreamSize("160x128"));  // coded size, not a picture size
  EXPECT_FALSE(ParseStreamSize("0x0"));
}

}  // namespace
}  // namespace zkm37::cli
