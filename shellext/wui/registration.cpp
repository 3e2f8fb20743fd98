/*
 * Writes and removes the registry entries through which a host finds the extension's classes. One
 * table drives it: RegisterClasses and UnregisterClasses walk the same rows, so a class added
 * there is covered by both, and IsOurClass checks ids against it. Each class gets its own CLSID
 * key and program ids, plus handler entries under the still camera's user-interface class.
 */
#include "shellext/wui/registration.h"

#include <strings.h>

#include "shellext/imaging/still_imaging.h"
#include "shellext/shell/shell.h"

namespace zkm37::wui {
namespace {

std::string ClassesKey(const std::string& below) {
  return std::string(shell::kClassesKey) + "\\" + below;
}

std::string HandlerKey(const char* kind, const char* classId) {
  return ClassesKey(std::string("CLSID\\") + imaging::kStillCameraUiClass + "\\shellex\\" + kind +
                    "\\" + classId);
}

}  // namespace

const std::vector<ClassRegistration>& Classes() {
  // Built on first use and kept until the program ends, so the returned reference stays valid. The
  // values follow the field order of ClassRegistration.
  static const std::vector<ClassRegistration> kClasses = {
      {kWiaUiExtensionClass,
       "RQ450WiaUiExtension Class",
       "zkm37wui.RQ450WiaUiExtension.1",
       "zkm37wui.RQ450WiaUiExtension",
       "RQ450 WiaDialog Extension",
       {shell::kWiaDialogExtensionHandlers}},
      {kShellExtensionClass,
       "RQ450ShellExtension Class",
       "zkm37wui.RQ450ShellExtension.1",
       "zkm37wui.RQ450ShellExtension",
       "RQ450 Shell Extension",
       {shell::kContextMenuHandlers, shell::kPropertySheetHandlers}},
  };
  return kClasses;
}

bool IsOurClass(const std::string& classId) {
  for (const ClassRegistration& c : Classes()) {
    if (strcasecmp(c.classId, classId.c_str()) == 0) return true;
  }
  return false;
}

HRESULT RegisterClasses(registry::Registry& registry, const std::string& libraryPath) {
  using registry::RegResult;
  bool ok = true;
  auto put = [&](const std::string& key, const char* name, const std::string& text) {
    // After the first failure `ok` short-circuits the rest: no further writes are tried, and those
    // already made stay.
    ok = ok && registry.WriteString(key, name, text) == RegResult::kOk;
  };
  for (const ClassRegistration& c : Classes()) {
    const std::string classKey = ClassesKey(std::string("CLSID\\") + c.classId);
    put(classKey, "", c.name);
    // ExtensionLibraries::CreateObject reads this default value to learn which library to load.
    put(classKey + "\\InprocServer32", "", libraryPath);
    put(classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    put(classKey + "\\ProgID", "", c.progId);
    put(classKey + "\\VersionIndependentProgID", "", c.versionIndependentProgId);
    put(classKey + "\\Programmable", "", "");
    put(classKey + "\\TypeLib", "", kTypeLibrary);
    put(ClassesKey(c.progId), "", c.name);
    put(ClassesKey(c.progId) + "\\CLSID", "", c.classId);
    put(ClassesKey(c.versionIndependentProgId), "", c.name);
    put(ClassesKey(c.versionIndependentProgId) + "\\CLSID", "", c.classId);
    put(ClassesKey(c.versionIndependentProgId) + "\\CurVer", "", c.progId);
    // The class id is the entry's subkey name and the handler name its default value, the form
    // RegisteredHandlers reads. The shell extension class gets two entries, one per kind.
    for (const char* kind : c.handlerKinds) put(HandlerKey(kind, c.classId), "", c.handlerName);
  }
  put(ClassesKey(std::string("TypeLib\\") + kTypeLibrary + "\\1.0"), "",
      "zkm37wui 1.0 Type Library");
  return ok ? S_OK : E_FAIL;
}

HRESULT UnregisterClasses(registry::Registry& registry) {
  using registry::RegResult;
  bool ok = true;
  auto remove = [&](const std::string& key) {
    // Unlike the writes, each delete is tried even after a failure. A missing key counts as
    // removed, so a partial registration can be undone too.
    const RegResult r = registry.DeleteKey(key);
    ok = ok && (r == RegResult::kOk || r == RegResult::kNotFound);
  };
  for (const ClassRegistration& c : Classes()) {
    // These sit under the camera's class key and not the extension's own, so each entry is deleted
    // by itself.
    for (const char* kind : c.handlerKinds) remove(HandlerKey(kind, c.classId));
    remove(ClassesKey(std::string("CLSID\\") + c.classId));
    remove(ClassesKey(c.progId));
    remove(ClassesKey(c.versionIndependentProgId));
  }
  remove(ClassesKey(std::string("TypeLib\\") + kTypeLibrary));
  return ok ? S_OK : E_FAIL;
}

}  // namespace zkm37::wui
