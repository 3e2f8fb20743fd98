// The registry entries of the three page classes, written by the library's
// self-registration and removed by its unregistration, and how a frame finds
// a class's library through them.
//
// Under \Registry\MACHINE\SOFTWARE\Classes, for each page class:
//   SourcePage.SourcePage.1          (default) "SourcePage Class", CLSID\(default) {id}
//   SourcePage.SourcePage            (default) "SourcePage Class", CLSID\(default) {id},
//                                    CurVer\(default) "SourcePage.SourcePage.1"
//   CLSID\{id}                       (default) "SourcePage Class", ProgID,
//   VersionIndependentProgID,
//                                    InprocServer32\(default) the library's path and
//                                    "ThreadingModel" "Apartment", Programmable, TypeLib
// and the type library under TypeLib\{library id}\1.0: (default) "Zkm37COM 1.0 Type
// Library", "Name" the library's name "ZKAM37COMLib", 0\linux64 the library's path,
// FLAGS, HELPDIR.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/status.h"
#include "platform/registry/registry.h"
#include "settingspages/com_interfaces.h"
#include "settingspages/dialog_tables.h"

namespace zkm37::com {

struct PageClass {
  const char* classId;
  const char* progId;  // version-independent; the current version adds ".1"
  const char* displayName;
  settingspages::DialogId dialog;
};
std::span<const PageClass> PageClasses();
const PageClass* FindPageClass(const ClassId& id);

inline constexpr const char* kTypeLibraryName = "Zkm37COM 1.0 Type Library";
inline constexpr const char* kTypeLibraryShortName = "ZKAM37COMLib";

HRESULT RegisterPages(registry::Registry& registry, const std::string& libraryPath);
HRESULT UnregisterPages(registry::Registry& registry);

struct RegisteredClass {
  ClassId id;
  std::string library;
};
// Follows a version-independent programmatic id to its class and library.
// nullopt and a reason when an entry is missing.
std::optional<RegisteredClass> FindRegisteredClass(registry::Registry& registry,
                                                   const std::string& progId, std::string* error);

}  // namespace zkm37::com
