// The command line of every zkm37 program: an option table (name, value
// kind, range), one parser over it, and the same words for every usage error.
//
// A usage error is one line on stderr, "PROGRAM: WHY (see --help)", and exit
// status 2. An option's value is the next argument, checked against its kind
// at once, so that "--size -640x480" is refused here and not taken apart later;
// a text value may not look like an option ("--camera --fps 5" lacks a name).
// Every number parser takes the whole text or nothing: no blanks, no sign on
// an unsigned number, nothing after the number.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/stream_formats.h"

namespace zkm37::cli {

// Exit statuses shared by every program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the operation failed
inline constexpr int kExitUsage = 2;    // the command line was wrong

struct ProgramHelp {
  const char* name;                // as it starts every message: "zkm37 capture", "zkm37d"
  const char* usage;               // what --help prints
  const char* moreHelp = nullptr;  // printed after the usage by --help
  const char* version = nullptr;   // --version prints "NAME VERSION" when set
};

// kAnyBase also takes C's 0x (hexadecimal) and 0 (octal) prefixes.
enum class NumberBase : uint8_t { kDecimal, kAnyBase };

enum class ValueKind : uint8_t {
  kNone,        // a switch
  kText,        // any text that does not look like an option
  kCount,       // an unsigned number from min to max
  kInteger,     // a signed number from signedMin to signedMax
  kSeconds,     // a time in seconds above 0 and up to max (fractions allowed)
  kSize,        // WxH, each side from min to max
  kStreamSize,  // WxH, one of the camera's stream sizes
  kChoice,      // one of the words in choices ("y4m|i420")
};

struct Option {
  std::string_view name;  // "--fps"
  ValueKind kind = ValueKind::kNone;
  uint64_t min = 0;
  uint64_t max = 0;
  std::string_view choices = {};
  std::string_view alias = {};  // a second name: "-v"
  // The value may be left out: it is then the next argument only when that
  // is not an option ("--register [LIBRARY]"), or "--name=VALUE".
  bool valueOptional = false;
  int64_t signedMin = 0;
  int64_t signedMax = 0;
  NumberBase base = NumberBase::kDecimal;
};

// The frame rate every format streams at: 1 to 30 frames a second.
constexpr Option FrameRateOption(std::string_view name, NumberBase base = NumberBase::kDecimal) {
  return {.name = name,
          .kind = ValueKind::kCount,
          .min = kMinFramesPerSecond,
          .max = kMaxFramesPerSecond,
          .base = base};
}

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// What an option was given, parsed as its kind says.
struct OptionValue {
  std::string_view text;
  uint64_t count = 0;
  int64_t integer = 0;
  double seconds = 0;
  PictureSize size;
};

// Each takes an option found (and its value) or an operand; returns "" to go
// on, else why the command line is wrong.
using OptionHandler = std::function<std::string(const Option&, const OptionValue&)>;
using OperandHandler = std::function<std::string(std::string_view)>;

// Parses `args` (the arguments after the program's name) against `options`;
// "--help"/"-h" and, with a version, "--version" are understood too, "--"
// ends the options, and "--name=VALUE" is the same as "--name VALUE". Returns the exit status when
// the program should stop now (help shown: 0; a usage error, said: 2), nothing when it should go
// on.
std::optional<int> ParseCommandLine(const ProgramHelp& program, std::span<const Option> options,
                                    std::span<char* const> args, const OptionHandler& onOption,
                                    const OperandHandler& onOperand);
// An operand handler that keeps every operand, in order.
OperandHandler KeepOperands(std::vector<std::string>& operands);
// One that takes a single operand; a second is an unexpected argument.
OperandHandler KeepOneOperand(std::string& operand);

// The arguments after argv[0].
inline std::span<char* const> ArgsAfterName(int argc, char** argv) {
  return argc > 1 ? std::span<char* const>(argv + 1, static_cast<size_t>(argc - 1))
                  : std::span<char* const>();
}

// What an option takes, in words: "--fps takes 1 to 30".
std::string WhatOptionTakes(const Option& option);
// "NAME needs a value", "unknown option NAME", "unexpected argument ARG".
std::string NeedsValue(std::string_view option);
std::string UnknownOption(std::string_view option);
std::string UnexpectedArgument(std::string_view arg);

// "--help" or "-h".
bool IsHelp(std::string_view arg);
// Whether the argument is an option ("-x", "--x"): "-" alone is a file name.
bool IsOption(std::string_view arg);

// Prints the help on stdout; returns kExitOk.
int ShowHelp(const ProgramHelp& program);
// "NAME: WHY (see --help)" on stderr; returns kExitUsage.
int UsageError(const ProgramHelp& program, std::string_view why);
// "NAME: WHAT" on stderr after what stdout holds; returns kExitFailure.
int Failure(const char* name, std::string_view what);

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max,
                                      NumberBase base = NumberBase::kDecimal);
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t min, uint64_t max,
                                      NumberBase base = NumberBase::kDecimal);
// A minus sign is taken when `min` is negative.
std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max,
                                   NumberBase base = NumberBase::kDecimal);
// A time in seconds, above 0 and up to `max` (fractions allowed).
std::optional<double> ParseSeconds(std::string_view text, double max);
// "WxH", each side from `min` to `max`.
std::optional<PictureSize> ParseSize(std::string_view text, uint32_t min, uint32_t max);
// "WxH" of one of the camera's stream sizes.
std::optional<PictureSize> ParseStreamSize(std::string_view text);
// "160x120, 176x144, ... or 640x480".
std::string StreamSizeNames();

// The words of `text`, wrapped to lines of at most `width` characters.
std::string WrapWords(std::string_view text, size_t width = 80);
// "a, b or c": `last` joins the last two, ", " the others.
std::string JoinNames(const std::vector<std::string>& names, std::string_view last = " or ");

}  // namespace zkm37::cli
