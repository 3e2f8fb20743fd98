#include "common/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zkm37::cli {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int Base(NumberBase base) {
  return base == NumberBase::kAnyBase ? 0 : 10;
}

// "NAME: TEXT" on stderr.
void Say(const char* name, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", name, static_cast<int>(text.size()), text.data());
}

std::vector<std::string> ChoiceNames(std::string_view choices) {
  std::vector<std::string> names;
  while (!choices.empty()) {
    const size_t bar = std::min(choices.find('|'), choices.size());
    names.emplace_back(choices.substr(0, bar));
    choices.remove_prefix(std::min(bar + 1, choices.size()));
  }
  return names;
}

bool IsChoice(std::string_view choices, std::string_view word) {
  const std::vector<std::string> names = ChoiceNames(choices);
  return std::find(names.begin(), names.end(), word) != names.end();
}

// The value parsed as the option's kind, or nothing when it does not fit.
std::optional<OptionValue> ParseValue(const Option& option, std::string_view text) {
  OptionValue value;
  value.text = text;
  switch (option.kind) {
    case ValueKind::kNone:
      return value;
    case ValueKind::kText:
      if (IsOption(text)) return std::nullopt;
      return value;
    case ValueKind::kCount: {
      const auto n = ParseUnsigned(text, option.min, option.max, option.base);
      if (!n) return std::nullopt;
      value.count = *n;
      return value;
    }
    case ValueKind::kInteger: {
      const auto n = ParseSigned(text, option.signedMin, option.signedMax, option.base);
      if (!n) return std::nullopt;
      value.integer = *n;
      return value;
    }
    case ValueKind::kSeconds: {
      const auto s = ParseSeconds(text, static_cast<double>(option.max));
      if (!s) return std::nullopt;
      value.seconds = *s;
      return value;
    }
    case ValueKind::kSize: {
      const auto size =
          ParseSize(text, static_cast<uint32_t>(option.min),
                    static_cast<uint32_t>(std::min<uint64_t>(option.max, UINT32_MAX)));
      if (!size) return std::nullopt;
      value.size = *size;
      return value;
    }
    case ValueKind::kStreamSize: {
      const auto size = ParseStreamSize(text);
      if (!size) return std::nullopt;
      value.size = *size;
      return value;
    }
    case ValueKind::kChoice:
      if (!IsChoice(option.choices, text)) return std::nullopt;
      return value;
  }
  return std::nullopt;
}

// The option's value parsed and handed on, or why it does not fit.
std::string TakeValue(const Option& option, std::string_view text, const OptionHandler& onOption) {
  const auto value = ParseValue(option, text);
  if (!value) return WhatOptionTakes(option) + ", not '" + std::string(text) + "'";
  return onOption(option, *value);
}

const Option* FindOption(std::span<const Option> options, std::string_view arg) {
  for (const Option& option : options) {
    if (option.name == arg || (!option.alias.empty() && option.alias == arg)) return &option;
  }
  return nullptr;
}

}  // namespace

std::optional<int> ParseCommandLine(const ProgramHelp& program, std::span<const Option> options,
                                    std::span<char* const> args, const OptionHandler& onOption,
                                    const OperandHandler& onOperand) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string why;
    if (optionsEnded || !IsOption(arg)) {
      why = onOperand(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (const size_t equals = arg.find('=');
               arg.starts_with("--") && equals != std::string_view::npos) {
      // "--name=VALUE"
      const std::string_view name = arg.substr(0, equals);
      const Option* option = FindOption(options, name);
      if (option == nullptr) {
        why = UnknownOption(name);
      } else if (option->kind == ValueKind::kNone) {
        why = WhatOptionTakes(*option);
      } else {
        why = TakeValue(*option, arg.substr(equals + 1), onOption);
      }
    } else if (const Option* option = FindOption(options, arg)) {
      const bool valueFollows = i + 1 < args.size() && !IsOption(args[i + 1]);
      if (option->kind == ValueKind::kNone || (option->valueOptional && !valueFollows)) {
        why = onOption(*option, OptionValue{.text = {}});
      } else if (i + 1 == args.size() ||
                 (option->kind == ValueKind::kText && IsOption(args[i + 1]))) {
        why = NeedsValue(arg);
      } else {
        why = TakeValue(*option, args[++i], onOption);
      }
    } else if (IsHelp(arg)) {
      return ShowHelp(program);
    } else if (arg == "--version" && program.version != nullptr) {
      std::printf("%s %s\n", program.name, program.version);
      return kExitOk;
    } else {
      why = UnknownOption(arg);
    }
    if (!why.empty()) return UsageError(program, why);
  }
  return std::nullopt;
}

OperandHandler KeepOperands(std::vector<std::string>& operands) {
  return [&operands](std::string_view operand) {
    operands.emplace_back(operand);
    return std::string();
  };
}

OperandHandler KeepOneOperand(std::string& operand) {
  return [&operand](std::string_view given) {
    if (!operand.empty()) return UnexpectedArgument(given);
    operand = given;
    return std::string();
  };
}

std::string WhatOptionTakes(const Option& option) {
  const std::string name(option.name);
  switch (option.kind) {
    case ValueKind::kNone:
      return name + " takes no value";
    case ValueKind::kText:
      return NeedsValue(option.name);
    case ValueKind::kCount:
      if (option.max == UINT64_MAX) {
        return name + " takes a whole number" +
               (option.min == 0 ? "" : " from " + std::to_string(option.min));
      }
      return name + " takes " + std::to_string(option.min) + " to " + std::to_string(option.max);
    case ValueKind::kInteger:
      return name + " takes " + std::to_string(option.signedMin) + " to " +
             std::to_string(option.signedMax);
    case ValueKind::kSeconds:
      return name + " takes a time in seconds above 0, up to " + std::to_string(option.max);
    case ValueKind::kSize:
      return name + " takes WxH, each side " + std::to_string(option.min) + " to " +
             std::to_string(option.max);
    case ValueKind::kStreamSize:
      return name + " takes one of " + StreamSizeNames();
    case ValueKind::kChoice:
      return name + " takes " + JoinNames(ChoiceNames(option.choices));
  }
  return name;
}

std::string NeedsValue(std::string_view option) {
  return std::string(option) + " needs a value";
}

std::string UnknownOption(std::string_view option) {
  return "unknown option " + std::string(option);
}

std::string UnexpectedArgument(std::string_view arg) {
  return "unexpected argument " + std::string(arg);
}

bool IsHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

bool IsOption(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

int ShowHelp(const ProgramHelp& program) {
  std::fputs(program.usage, stdout);
  if (program.moreHelp != nullptr) std::fputs(program.moreHelp, stdout);
  return kExitOk;
}

int UsageError(const ProgramHelp& program, std::string_view why) {
  Say(program.name, std::string(why) + " (see --help)");
  return kExitUsage;
}

int Failure(const char* name, std::string_view what) {
  std::fflush(stdout);
  Say(name, what);
  return kExitFailure;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, NumberBase base) {
  return ParseUnsigned(text, 0, max, base);
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t min, uint64_t max,
                                      NumberBase base) {
  if (text.empty() || !IsDigit(text[0])) return std::nullopt;
  const std::string whole(text);
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(whole.c_str(), &end, Base(base));
  if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseSigned(std::string_view text, int64_t min, int64_t max,
                                   NumberBase base) {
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
  if (text.empty() || !(IsDigit(text[0]) || text[0] == '.')) return std::nullopt;
  const std::string whole(text);
  char* end = nullptr;
  const double seconds = std::strtod(whole.c_str(), &end);
  if (*end != '\0' || !(seconds > 0) || seconds > max) return std::nullopt;
  return seconds;
}

std::optional<PictureSize> ParseSize(std::string_view text, uint32_t min, uint32_t max) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = ParseUnsigned(text.substr(0, x), min, max);
  const auto height = ParseUnsigned(text.substr(x + 1), min, max);
  if (!width || !height) return std::nullopt;
  return PictureSize{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
}

std::optional<PictureSize> ParseStreamSize(std::string_view text) {
  const auto size = ParseSize(text, 1, UINT32_MAX);
  if (!size || !FindStreamFormat(size->width, size->height)) return std::nullopt;
  return size;
}

std::string StreamSizeNames() {
  std::vector<std::string> names;
  for (const StreamFormat& f : kStreamFormats) {
    names.push_back(std::to_string(f.outputWidth) + "x" + std::to_string(f.outputHeight));
  }
  return JoinNames(names);
}

std::string WrapWords(std::string_view text, size_t width) {
  std::string out;
  size_t lineLength = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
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
    if (i > 0) out += i + 1 == names.size() ? last : std::string_view(", ");
    out += names[i];
  }
  return out;
}

}  // namespace zkm37::cli
