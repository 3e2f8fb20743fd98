// How a host finds and loads a device's extensions: the handler entries under
// the device's user-interface class key name classes; a class's registration
// names its in-process server library, which is loaded and asked for an
// object.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "shellext/shell/shell.h"

namespace zkm37::shell {

struct HandlerEntry {
  std::string classId;
  std::string name;  // the entry's value
};

// The classes registered under "CLSID\{uiClass}\shellex\KIND" (kind one of
// kContextMenuHandlers, kPropertySheetHandlers, kWiaDialogExtensionHandlers),
// in name order.
std::vector<HandlerEntry> RegisteredHandlers(registry::Registry& registry,
                                             const std::string& uiClass, const char* kind);

// Keeps the libraries it loaded until it is destroyed (after every object
// made from them is released).
class ExtensionLibraries {
 public:
  ExtensionLibraries() = default;
  ~ExtensionLibraries();
  ExtensionLibraries(const ExtensionLibraries&) = delete;
  ExtensionLibraries& operator=(const ExtensionLibraries&) = delete;

  // An object of a registered class; a failure says why in `why`.
  HRESULT CreateObject(registry::Registry& registry, const std::string& classId,
                       const ShellPlatform& platform, ExtensionPtr* object, std::string* why);

  // Loads a server library and has it register (or unregister) its classes.
  HRESULT RegisterServer(const std::string& libraryPath, registry::Registry& registry,
                         bool unregister, std::string* why);

 private:
  void* Load(const std::string& path, std::string* why);
  std::map<std::string, void*> loaded_;
};

}  // namespace zkm37::shell
