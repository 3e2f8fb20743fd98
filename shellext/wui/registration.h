// The extension's two classes and their registration: the classes with their
// in-process server and program ids, and the handler entries under the still
// camera's imaging user-interface class key.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "platform/registry/registry.h"

namespace zkm37::wui {

inline constexpr const char* kWiaUiExtensionClass = "{3C9A6E41-8B2F-4D57-A1E0-5F7B2C9D4E81}";
inline constexpr const char* kShellExtensionClass = "{3C9A6E42-8B2F-4D57-A1E0-5F7B2C9D4E81}";
inline constexpr const char* kTypeLibrary = "{3C9A6E40-8B2F-4D57-A1E0-5F7B2C9D4E81}";

struct ClassRegistration {
  const char* classId;
  const char* name;
  const char* progId;
  const char* versionIndependentProgId;
  const char* handlerName;                // the value of its handler entries
  std::vector<const char*> handlerKinds;  // where it is a handler
};

// Both classes.
const std::vector<ClassRegistration>& Classes();

// Whether `classId` names one of the classes (ids compare without regard to
// case).
bool IsOurClass(const std::string& classId);

// Writes both classes with `libraryPath` as their server, and the handler
// entries. S_OK, or E_FAIL when the registry cannot be written.
HRESULT RegisterClasses(registry::Registry& registry, const std::string& libraryPath);
// Removes what RegisterClasses wrote (the user-interface class key stays).
HRESULT UnregisterClasses(registry::Registry& registry);

}  // namespace zkm37::wui
