/*
 * Turns a locale name into a three-letter abbreviation and uses it to pick resource and help
 * files, leaving the loading itself to the caller's tryLoad.
 */
#include "settingspages/language.h"

#include <cctype>
#include <utility>

namespace zkm37::settingspages {
namespace {

// The other platform's abbreviations of the main languages with their
// default regions.
constexpr std::pair<const char*, const char*> kAbbreviations[] = {
    {"ar", "ARA"}, {"bg", "BGR"}, {"ca", "CAT"}, {"cs", "CSY"}, {"da", "DAN"}, {"de", "DEU"},
    {"el", "ELL"}, {"en", "ENU"}, {"es", "ESP"}, {"et", "ETI"}, {"fi", "FIN"}, {"fr", "FRA"},
    {"he", "HEB"}, {"hr", "HRV"}, {"hu", "HUN"}, {"is", "ISL"}, {"it", "ITA"}, {"ja", "JPN"},
    {"ko", "KOR"}, {"lt", "LTH"}, {"lv", "LVI"}, {"nb", "NOR"}, {"nl", "NLD"}, {"no", "NOR"},
    {"pl", "PLK"}, {"pt", "PTB"}, {"ro", "ROM"}, {"ru", "RUS"}, {"sk", "SKY"}, {"sl", "SLV"},
    {"sv", "SVE"}, {"th", "THA"}, {"tr", "TRK"}, {"uk", "UKR"}, {"zh", "CHT"},
};

std::string Lower(std::string_view s) {
  std::string out;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold.
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A name without a separator is used whole. "pt_BR" is cut to "pt" and gives "PTB", while "C"
// becomes "c", has no entry and gives an empty string.
std::string LanguageAbbreviation(std::string_view isoLanguage) {
  // "de_DE.UTF-8" and "de-AT" count as "de".
  const std::string language = Lower(isoLanguage.substr(0, isoLanguage.find_first_of("_-.@")));
  for (const auto& [code, abbreviation] : kAbbreviations) {
    if (language == code) return abbreviation;
  }
  return "";
}

// Calls tryLoad at most twice and stops at the first success. With folder "/a" and "fr_CA" the
// second try is "/a/ZKM37FRA.LRC". If it fails, resourceFile stays empty and helpFile keeps the
// UNI name.
LanguageChoice ChooseLanguage(const std::string& folder, std::string_view isoLanguage,
                              const std::function<bool(const std::string& path)>& tryLoad) {
  const std::string base = folder.empty() ? kResourceBaseName : folder + "/" + kResourceBaseName;
  LanguageChoice choice;
  choice.helpFile = base + "UNI.HLP";
  if (tryLoad(base + "UNI.LRC")) {
    choice.resourceFile = base + "UNI.LRC";
    return choice;
  }
  const std::string abbreviation = LanguageAbbreviation(isoLanguage);
  if (abbreviation.empty()) return choice;
  const std::string file = base + abbreviation + ".LRC";
  if (tryLoad(file)) {
    choice.resourceFile = file;
    choice.helpFile = base + abbreviation + ".HLP";
  }
  return choice;
}

}  // namespace zkm37::settingspages
