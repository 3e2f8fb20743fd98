/*
 * Checks key paths and value names and turns them into the forms the store uses. ParseKeyPath
 * splits a path into components and keeps their spelling; KeyPath joins them again, as written or
 * lower-cased through FoldCase. Refusals leave a reason in the optional error string.
 */
#include "platform/registry/registry_path.h"

namespace zkm37::registry {
namespace {

bool IsPrintable(char c) {
  // Bytes above 0x7F fail whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
  return c >= 0x20 && c <= 0x7E;
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, whatever the locale, so folded text stored by one process matches that
    // of another.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string KeyPath::ToString() const {
  std::string out;
  for (const auto& c : components) {
    out += '\\';
    out += c;
  }
  return out;
}

std::string KeyPath::FoldedString() const {
  return FoldCase(ToString());
}

std::optional<KeyPath> ParseKeyPath(std::string_view text, std::string* error) {
  if (text.size() > kMaxPathLength) {
    SetError(error, "key path longer than " + std::to_string(kMaxPathLength) + " characters");
    return std::nullopt;
  }
  // The test for empty text must come first, as it guards text[0].
  if (text.empty() || text[0] != '\\') {
    SetError(error,
             "key path must be absolute, starting with \\Registry\\MACHINE or "
             "\\Registry\\USER");
    return std::nullopt;
  }
  KeyPath path;
  size_t pos = 1;
  while (pos < text.size()) {
    size_t end = text.find('\\', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view component = text.substr(pos, end - pos);
    // In \Registry\\MACHINE the second component starts and ends at offset 10, so it is empty.
    if (component.empty()) {
      SetError(error, "empty key name (doubled backslash) at offset " + std::to_string(pos));
      return std::nullopt;
    }
    if (component.size() > kMaxNameLength) {
      SetError(error, "key name longer than " + std::to_string(kMaxNameLength) + " characters");
      return std::nullopt;
    }
    for (char c : component) {
      if (!IsPrintable(c)) {
        SetError(error, "key name contains a control or non-ASCII character");
        return std::nullopt;
      }
    }
    path.components.emplace_back(component);
    // After a trailing backslash pos equals the size and the loop ends, with no empty component
    // added.
    pos = end + 1;
  }
  // The count is tested first, since components[1] exists only from two on.
  if (path.components.size() < 2 || FoldCase(path.components[0]) != "registry" ||
      (FoldCase(path.components[1]) != "machine" && FoldCase(path.components[1]) != "user")) {
    SetError(error, "key path must start with \\Registry\\MACHINE or \\Registry\\USER");
    return std::nullopt;
  }
  return path;
}

bool IsValidValueName(std::string_view name, std::string* error) {
  if (name.size() > kMaxNameLength) {
    SetError(error, "value name longer than " + std::to_string(kMaxNameLength) + " characters");
    return false;
  }
  for (char c : name) {
    if (!IsPrintable(c)) {
      SetError(error, "value name contains a control or non-ASCII character");
      return false;
    }
  }
  return true;
}

}  // namespace zkm37::registry
