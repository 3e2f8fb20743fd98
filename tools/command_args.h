// What the zkm37 commands share on their command lines: --help and usage
// errors, numbers and sizes with range checks, and reading an input file.
//
// Every parser takes the whole text or nothing: no blanks, no sign on an
// unsigned number, nothing after the number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkm37::tools {

// How a command points at its help after a usage error.
enum class UsageHint : uint8_t {
  kFullUsage,    // the whole usage text follows the message
  kSeeHelpLine,  // "(see 'zkm37 NAME --help')" on a line of its own
  kSeeHelp,      // " (see --help)" at the end of the message
};

struct CommandHelp {
  const char* name;   // the subcommand, as in "zkm37 NAME"
  const char* usage;  // what --help prints
  UsageHint hint = UsageHint::kFullUsage;
  const char* moreHelp = nullptr;  // printed after the usage by --help
};

// "--help" or "-h".
bool IsHelp(std::string_view arg);
// Whether the argument is an option ("-x", "--x"): "-" alone is a file name.
bool IsOption(std::string_view arg);

// Prints the help on stdout; returns kExitOk.
int ShowHelp(const CommandHelp& help);
// "zkm37 NAME: WHY" on stderr with the command's hint; an empty WHY prints the
// whole usage alone. Returns kExitUsage.
int UsageError(const CommandHelp& help, std::string_view why);
// "zkm37 NAME: WHY" alone on stderr; returns kExitUsage.
int UsageMessage(const char* name, std::string_view why);
// "zkm37 NAME: WHAT" on stderr after what stdout holds; returns kExitFailure.
int Failure(const char* name, std::string_view what);

// kAnyBase also takes C's 0x (hexadecimal) and 0 (octal) prefixes.
enum class NumberBase : uint8_t { kDecimal, kAnyBase };

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max,
                                      NumberBase base = NumberBase::kDecimal);
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t min, uint64_t max,
                                      NumberBase base = NumberBase::kDecimal);
// A minus sign is taken when `min` is negative.
std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max,
                                   NumberBase base = NumberBase::kDecimal);
// A time in seconds, above 0 and up to `max` (fractions allowed).
std::optional<double> ParseSeconds(std::string_view text, double max);

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
// "WxH", each side from `min` to `max`.
std::optional<PictureSize> ParseSize(std::string_view text, uint32_t min, uint32_t max);

// The words of `text`, wrapped to lines of at most `width` characters.
std::string WrapWords(std::string_view text, size_t width = 80);
// "a, b or c": `last` joins the last two, ", " the others.
std::string JoinNames(const std::vector<std::string>& names, std::string_view last = " or ");

// Reads a whole input file of at most `maxBytes`; on failure says why as
// "zkm37 NAME: ..." and returns false.
bool ReadInputFile(const char* name, const std::string& path, uint64_t maxBytes,
                   std::vector<uint8_t>& bytes);

}  // namespace zkm37::tools
