/*
 * Reads a language file into a map from key to text and answers lookups from it, falling back to
 * the dialog tables. Parse checks the file line by line and gives up at the first bad one, so no
 * half-read set of texts gets out. A default-constructed PageTexts has an empty map and therefore
 * shows the tables' own texts.
 */
#include "settingspages/page_texts.h"

namespace zkm37::settingspages {
namespace {

// True when `s` is well-formed UTF-8 without control characters other than tab.
bool IsText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t') return false;
      if (c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n and must exist: a two-byte lead as the final byte
    // fails here, before the loop reads past the end.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point for each count of continuation bytes rules out overlong forms: C0 AF
    // decodes to 0x2F, which is below 0x80 and is refused.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by 'n' is special; any other backslash is copied as it is,
    // including one at the end.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string TextKey(const Dialog& dialog, size_t index) {
  const Control& c = dialog.controls[index];
  // Control 1007 of dialog 129 gives "129.1007"; a control without an id at index 3 gives "129#3".
  if (c.id != 0) return std::to_string(dialog.id) + "." + std::to_string(c.id);
  return std::to_string(dialog.id) + "#" + std::to_string(index);
}

std::optional<PageTexts> PageTexts::Parse(std::string_view file, std::string* error) {
  auto fail = [&](size_t line, const std::string& why) -> std::optional<PageTexts> {
    if (error) *error = line ? "line " + std::to_string(line) + ": " + why : why;
    return std::nullopt;
  };
  if (file.size() > kMaxTextFileSize) return fail(0, "the file is too large");
  // A byte order mark left in place would become part of the first key.
  if (file.size() >= 3 && file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);
  PageTexts texts;
  size_t lineNo = 0;
  while (!file.empty()) {
    ++lineNo;
    const size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comments are skipped before the UTF-8 check, so they may hold any bytes.
    if (Trim(line).empty() || Trim(line).front() == '#') continue;
    if (!IsText(line)) return fail(lineNo, "not UTF-8 text");
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(lineNo, "no '=' between key and text");
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) return fail(lineNo, "empty key");
    // The text starts after the first '=' and keeps its spaces and any further '=': "a = b=c"
    // gives key "a" and text " b=c".
    const std::string_view value = line.substr(eq + 1);
    if (value.size() > kMaxTextLength) return fail(lineNo, "text too long");
    // When a key is repeated, the later line wins. The length limit above was applied before
    // unescaping.
    texts.texts_[std::string(key)] = Unescape(value);
  }
  return texts;
}

std::optional<std::string> PageTexts::Find(const std::string& key) const {
  const auto it = texts_.find(key);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

std::string PageTexts::Text(const Dialog& dialog, size_t index) const {
  if (index >= dialog.controls.size()) return "";
  return Find(TextKey(dialog, index)).value_or(dialog.controls[index].text);
}

std::string PageTexts::LabelFormat(const Dialog& dialog, const Control& label) const {
  if (label.labelFormat == nullptr) return "";
  return Find(std::to_string(dialog.id) + "." + std::to_string(label.id) + ".format")
      .value_or(label.labelFormat);
}

std::string PageTexts::String(uint32_t id) const {
  if (auto s = Find("string." + std::to_string(id))) return *s;
  if (id == kStringProductName) return kProductName;
  // A dialog title is matched by its string id; an id that nothing knows gives an empty string.
  for (const Dialog* d : {&SourceDialog(), &AdvancedDialog(), &TestDialog()}) {
    if (d->title == id) return d->titleText;
  }
  return "";
}

}  // namespace zkm37::settingspages
