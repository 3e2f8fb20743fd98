// The texts the pages show: the dialog tables' own, or those of a language
// resource file. A language file is a list of lines "KEY=text":
//   string.ID            a string (100 "Settings", 101, 102, 103 the product name)
//   DIALOG.CONTROL       a control's text, by control id ("129.1007=&Saturation")
//   DIALOG#INDEX         a text without an id, by its place in the dialog
//   DIALOG.CONTROL.format  a test page label's format ("%d" for the value)
// Blank lines and lines starting with '#' are skipped; "\n" in a text is a
// line break. Unknown keys are ignored, so a file written for a newer set of
// pages still loads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settingspages/dialog_tables.h"

namespace zkm37::settingspages {

inline constexpr size_t kMaxTextFileSize = 256 * 1024;
inline constexpr size_t kMaxTextLength = 1024;

class PageTexts {
 public:
  // The dialog tables' own texts.
  PageTexts() = default;
  // Parses a language file. nullopt and a reason (with the line number) when
  // the file is malformed: too large, a line without '=', an empty key, a text
  // over kMaxTextLength bytes, or bytes that are not UTF-8 text.
  static std::optional<PageTexts> Parse(std::string_view file, std::string* error);

  std::string Text(const Dialog& dialog, size_t index) const;
  std::string LabelFormat(const Dialog& dialog, const Control& label) const;
  std::string String(uint32_t id) const;
  std::string Title(const Dialog& dialog) const { return String(dialog.title); }

  size_t size() const { return texts_.size(); }

 private:
  std::optional<std::string> Find(const std::string& key) const;
  std::map<std::string, std::string> texts_;
};

// The key of a dialog's control text.
std::string TextKey(const Dialog& dialog, size_t index);

}  // namespace zkm37::settingspages
