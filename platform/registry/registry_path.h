// Registry paths: "\Registry\MACHINE\SOFTWARE\Halvex\ZKM37" and the like.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkm37::registry {

inline constexpr size_t kMaxNameLength = 255;   // one key component or one value name
inline constexpr size_t kMaxPathLength = 1024;  // a whole key path

struct KeyPath {
  std::vector<std::string> components;  // "Registry", "MACHINE", ...

  // The canonical text: "\" + components joined by "\".
  std::string ToString() const;
  // The same text folded to lower case: what keys are compared by.
  std::string FoldedString() const;
};

// Parses an absolute key path. It must start with "\Registry\MACHINE" or
// "\Registry\USER" (in any case); components are separated by single
// backslashes, are non-empty, at most kMaxNameLength characters of printable
// ASCII (blanks allowed, backslash not). A trailing backslash is allowed.
// On failure returns nullopt and, if error is given, says why.
std::optional<KeyPath> ParseKeyPath(std::string_view text, std::string* error = nullptr);

// A value name: 0..kMaxNameLength printable ASCII characters, backslashes
// allowed (as the registry allows them); the empty name is the key's default.
bool IsValidValueName(std::string_view name, std::string* error = nullptr);

// ASCII lower-casing, for case-blind comparison of names.
std::string FoldCase(std::string_view text);

}  // namespace zkm37::registry
