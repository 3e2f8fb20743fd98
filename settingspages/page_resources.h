// A host's language resources and help file, loaded once when the host
// library loads and freed when it unloads.
//
// A resource file (.LRC) is a Qt binary resource (rcc --binary) holding
// "/zkm37/texts.txt", the page texts in the format of page_texts.h. The help
// file (.HLP) is an HTML page with an anchor per help context ("131287"),
// shown in the program's own help window.
#pragma once

#include <QByteArray>
#include <functional>
#include <string>

class QLocale;
class QWidget;

#include "settingspages/language.h"
#include "settingspages/page_texts.h"

namespace zkm37::settingspages {

inline constexpr uint64_t kMaxResourceFileSize = 4 * 1024 * 1024;
inline constexpr const char* kResourceTextsPath = "/zkm37/texts.txt";

// Installs Qt's own translations (standard buttons and dialogs) for
// `locale` in the application, in place of those of an earlier call; false
// when Qt has none for it (Qt's English texts then).
bool InstallQtTranslations(const QLocale& locale);

class PageResources {
 public:
  // Loads by the naming rule from `folder` for a language ("de_DE"; the
  // user's locale when empty).
  PageResources(const std::string& folder, const std::string& language = "");

  const PageTexts& texts() const { return texts_; }
  const LanguageChoice& choice() const { return choice_; }

  // Opens the help file at a context: through the hook when one is set (tests
  // and hosts that show help themselves), else in the help window beside
  // `from`'s window.
  void OpenHelp(uint32_t context, QWidget* from = nullptr) const;
  using HelpHook = std::function<void(const std::string& file, uint32_t context)>;
  static void SetHelpHook(HelpHook hook);

  // The folder of the shared library (or program) that holds `address`.
  static std::string FolderOf(const void* address);

  // Loads one resource file's texts; false when it is missing or malformed.
  static bool LoadTexts(const std::string& path, PageTexts& texts, std::string* error);

 private:
  PageTexts texts_;
  LanguageChoice choice_;
};

}  // namespace zkm37::settingspages
