// Which language resource file and help file the pages use.
//
// Base name "ZKM37". The resource file "ZKM37UNI.LRC" beside the library comes
// first; without it, the user's language's three-letter abbreviation (the
// language with its default region: German "DEU", French "FRA") names
// "ZKM37" + abbreviation + ".LRC". Texts come from whichever file loaded, else
// from the pages' own tables. The help file is "ZKM37UNI.HLP", or the
// language's "ZKM37" + abbreviation + ".HLP" when a language file loaded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zkm37::settingspages {

inline constexpr const char* kResourceBaseName = "ZKM37";

// The abbreviation for an ISO 639-1 language code ("de" -> "DEU"); empty when
// the language is not one we know.
std::string LanguageAbbreviation(std::string_view isoLanguage);

struct LanguageChoice {
  std::string resourceFile;  // empty: the pages' own texts
  std::string helpFile;
};

// Applies the rule in `folder`; tryLoad(path) loads a resource file and says
// whether that worked.
LanguageChoice ChooseLanguage(const std::string& folder, std::string_view isoLanguage,
                              const std::function<bool(const std::string& path)>& tryLoad);

}  // namespace zkm37::settingspages
