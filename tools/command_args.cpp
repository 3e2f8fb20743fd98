/*
 * Turns command-line text into checked values and prints the messages the commands share. The
 * number parsers look at the first character themselves, hand a terminated copy to the C library,
 * and accept the result only if the whole text was used and the value is in range. They print
 * nothing, so the caller words the complaint. The reporting functions return the exit status that
 * fits, which lets a command report and return in one statement.
 */
#include "tools/command_args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/files/safe_file.h"
#include "tools/command.h"

namespace zkm37::tools {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Base 0 makes strtoull and strtoll choose by prefix: "0x10" is 16 and "010" is 8. In base 10,
// "0x10" stops at the x and is refused as not fully read.
int Base(NumberBase base) {
  return base == NumberBase::kAnyBase ? 0 : 10;
}

// "zkm37 NAME: TEXT" on stderr.
void Say(const char* name, std::string_view text) {
  // A string_view need not end in a zero byte, so the length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "zkm37 %s: %.*s\n", name, static_cast<int>(text.size()), text.data());
}

}  // namespace

bool IsHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

bool IsOption(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

int ShowHelp(const CommandHelp& help) {
  std::fputs(help.usage, stdout);
  if (help.moreHelp != nullptr) std::fputs(help.moreHelp, stdout);
  return kExitOk;
}

int UsageError(const CommandHelp& help, std::string_view why) {
  if (why.empty()) {
    std::fputs(help.usage, stderr);
  } else if (help.hint == UsageHint::kSeeHelp) {
    Say(help.name, std::string(why) + " (see --help)");
  } else {
    Say(help.name, why);
    if (help.hint == UsageHint::kFullUsage) {
      std::fputs(help.usage, stderr);
    } else {
      std::fprintf(stderr, "(see 'zkm37 %s --help')\n", help.name);
    }
  }
  return kExitUsage;
}

int UsageMessage(const char* name, std::string_view why) {
  Say(name, why);
  return kExitUsage;
}

int Failure(const char* name, std::string_view what) {
  // stdout may be buffered where stderr is not; without the flush the message could appear ahead
  // of earlier output.
  std::fflush(stdout);
  Say(name, what);
  return kExitFailure;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, NumberBase base) {
  return ParseUnsigned(text, 0, max, base);
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t min, uint64_t max,
                                      NumberBase base) {
  // strtoull skips leading blanks and takes a sign, and it would turn "-1" into the largest 64-bit
  // value. Requiring a digit first rules out all of these.
  if (text.empty() || !IsDigit(text[0])) return std::nullopt;
  const std::string whole(text);
  // On overflow strtoull returns the largest value, which is also a valid input. Only errno tells
  // 18446744073709551615 from 18446744073709551616, and it must be cleared because success leaves
  // it alone.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(whole.c_str(), &end, Base(base));
  if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max,
                                   NumberBase base) {
  // The sign is set aside only to check that a digit follows it, which refuses "-" and "--5". The
  // conversion below gets the text with its sign, so the lowest 64-bit value can be read too.
  const bool negative = !text.empty() && text[0] == '-' && min < 0;
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || !IsDigit(digits[0])) return std::nullopt;
  const std::string whole(text);
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(whole.c_str(), &end, Base(base));
  if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(std::string_view text, double max) {
  // strtod would also take "nan", "inf", signs and blanks; the first character rules them out. A
  // lone "." passes here but converts nothing, so the end check refuses it.
  if (text.empty() || !(IsDigit(text[0]) || text[0] == '.')) return std::nullopt;
  const std::string whole(text);
  char* end = nullptr;
  const double seconds = std::strtod(whole.c_str(), &end);
  // Written as !(seconds > 0) so that a value that is not a number would fail as well. A number
  // too large for a double becomes infinity and is over max.
  if (*end != '\0' || !(seconds > 0) || seconds > max) return std::nullopt;
  return seconds;
}

std::optional<PictureSize> ParseSize(std::string_view text, uint32_t min, uint32_t max) {
  // Splits at the first x: "640x480x" leaves "480x" as the height, which is refused. "0x480" is a
  // width of 0, not a hexadecimal number.
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = ParseUnsigned(text.substr(0, x), min, max);
  const auto height = ParseUnsigned(text.substr(x + 1), min, max);
  if (!width || !height) return std::nullopt;
  return PictureSize{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
}

// Words are taken one by one and runs of blanks shrink to a single separator. A word longer than
// width is not cut; it stands on a line of its own and exceeds the limit.
std::string WrapWords(std::string_view text, size_t width) {
  std::string out;
  size_t lineLength = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // The last word has no blank after it; find then gives npos, which min turns into the end of
    // the text.
    const size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    // The 1 is the joining blank. At width 7, "aaa" and "bbb" make 3 + 1 + 3 = 7 and fit; "ccc"
    // would make 11 and starts a new line.
    if (lineLength > 0 && lineLength + 1 + word.size() > width) {
      out += '\n';
      lineLength = 0;
    } else if (lineLength > 0) {
      out += ' ';
      ++lineLength;
    }
    out += word;
    lineLength += word.size();
    i = end;
  }
  return out;
}

std::string JoinNames(const std::vector<std::string>& names, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // With two names only `last` is used; a single name gets no separator.
    if (i > 0) out += i + 1 == names.size() ? last : std::string_view(", ");
    out += names[i];
  }
  return out;
}

bool ReadInputFile(const char* name, const std::string& path, uint64_t maxBytes,
                   std::vector<uint8_t>& bytes) {
  if (const files::FileResult r = files::ReadFile(path, maxBytes, bytes); !r) {
    Say(name, r.message);
    return false;
  }
  return true;
}

}  // namespace zkm37::tools
