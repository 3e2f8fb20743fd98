#include "settingspages/com_registration.h"

#include <filesystem>

namespace zkm37::com {
namespace {

constexpr PageClass kClasses[] = {
    {kSourcePageClassId, "SourcePage.SourcePage", "SourcePage Class", settingspages::kDialogSource},
    {kAdvancedPageClassId, "AdvancedPage.AdvancedPage", "AdvancedPage Class",
     settingspages::kDialogAdvanced},
    {kTestPageClassId, "TestPage.TestPage", "TestPage Class", settingspages::kDialogTest},
};

std::string Key(const std::string& sub) {
  return std::string(kClassesKey) + "\\" + sub;
}

// The key's default value as text, if it has one.
std::optional<std::string> DefaultText(registry::Registry& registry, const std::string& key) {
  std::vector<std::string> subkeys;
  std::vector<registry::Value> values;
  if (registry.ListKey(key, subkeys, values) != registry::RegResult::kOk) return std::nullopt;
  for (const auto& v : values) {
    // A key's default value is the one with an empty name; a default of another type counts as
    // absent.
    if (v.name.empty() && v.type == registry::ValueType::kString) return v.text;
  }
  return std::nullopt;
}

}  // namespace

std::span<const PageClass> PageClasses() {
  return kClasses;
}

const PageClass* FindPageClass(const ClassId& id) {
  for (const PageClass& c : kClasses) {
    // An empty optional never equals an id, so a table string that failed to parse would simply
    // match nothing.
    if (ks::ParseGuid(c.classId) == id) return &c;
  }
  return nullptr;
}

HRESULT RegisterPages(registry::Registry& registry, const std::string& libraryPath) {
  using registry::RegResult;
  const std::string folder = std::filesystem::path(libraryPath).parent_path().string();
  bool ok = true;
  auto text = [&](const std::string& key, const char* name, const std::string& value) {
    ok = registry.WriteString(key, name, value) == RegResult::kOk && ok;
  };
  for (const PageClass& c : kClasses) {
    const std::string current = std::string(c.progId) + ".1";
    text(Key(current), "", c.displayName);
    text(Key(current + "\\CLSID"), "", c.classId);
    text(Key(c.progId), "", c.displayName);
    text(Key(std::string(c.progId) + "\\CLSID"), "", c.classId);
    text(Key(std::string(c.progId) + "\\CurVer"), "", current);
    const std::string cls = Key(std::string("CLSID\\") + c.classId);
    text(cls, "", c.displayName);
    text(cls + "\\ProgID", "", current);
    text(cls + "\\VersionIndependentProgID", "", c.progId);
    text(cls + "\\InprocServer32", "", libraryPath);
    text(cls + "\\InprocServer32", "ThreadingModel", "Apartment");
    text(cls + "\\Programmable", "", "");
    text(cls + "\\TypeLib", "", kTypeLibraryId);
  }
  const std::string lib = Key(std::string("TypeLib\\") + kTypeLibraryId + "\\1.0");
  text(lib, "", kTypeLibraryName);
  text(lib, "Name", kTypeLibraryShortName);
  text(lib + "\\0\\linux64", "", libraryPath);
  text(lib + "\\FLAGS", "", "0");
  text(lib + "\\HELPDIR", "", folder);
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterPages(registry::Registry& registry) {
  using registry::RegResult;
  bool ok = true;
  auto remove = [&](const std::string& key) {
    const RegResult r = registry.DeleteKey(key);
    // A key that is already gone counts as removed, so unregistering twice still succeeds.
    ok = (r == RegResult::kOk || r == RegResult::kNotFound) && ok;
  };
  for (const PageClass& c : kClasses) {
    remove(Key(std::string(c.progId) + ".1"));
    remove(Key(c.progId));
    remove(Key(std::string("CLSID\\") + c.classId));
  }
  remove(Key(std::string("TypeLib\\") + kTypeLibraryId));
  return ok ? S_OK : SELFREG_E_CLASS;
}

std::optional<RegisteredClass> FindRegisteredClass(registry::Registry& registry,
                                                   const std::string& progId, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<RegisteredClass> {
    if (error) *error = progId + ": " + why;
    return std::nullopt;
  };
  // SourcePage.SourcePage leads to SourcePage.SourcePage.1 here, and the class is read from that
  // key, not from the CLSID under the version-independent one.
  const auto current = DefaultText(registry, Key(progId + "\\CurVer"));
  if (!current) return fail("not registered");
  const auto classText = DefaultText(registry, Key(*current + "\\CLSID"));
  const auto id = classText ? ks::ParseGuid(*classText) : std::nullopt;
  // Covers both a missing CLSID entry and text that isn't a valid identifier.
  if (!id) return fail(*current + " names no class");
  const auto library = DefaultText(registry, Key("CLSID\\" + *classText + "\\InprocServer32"));
  // An empty path is refused like a missing one, so a result always carries a library name, though
  // the file itself isn't checked.
  if (!library || library->empty()) return fail("its class has no library");
  return RegisteredClass{*id, *library};
}

}  // namespace zkm37::com
