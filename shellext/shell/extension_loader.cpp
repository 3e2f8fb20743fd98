#include "shellext/shell/extension_loader.h"

#include <dlfcn.h>

#include "platform/files/trusted_path.h"

namespace zkm37::shell {
namespace {

std::string ClassKey(const std::string& classId) {
  return std::string(kClassesKey) + "\\CLSID\\" + classId;
}

// The default value of a key, when it is a string.
bool DefaultString(registry::Registry& registry, const std::string& key, std::string* text) {
  std::vector<std::string> subkeys;
  std::vector<registry::Value> values;
  if (registry.ListKey(key, subkeys, values) != registry::RegResult::kOk) return false;
  for (const registry::Value& value : values) {
    // An empty value name stands for the key's default value; a default of another type is
    // skipped, so the caller gets false.
    if (value.name.empty() && value.type == registry::ValueType::kString) {
      *text = value.text;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<HandlerEntry> RegisteredHandlers(registry::Registry& registry,
                                             const std::string& uiClass, const char* kind) {
  std::vector<HandlerEntry> handlers;
  const std::string key = ClassKey(uiClass) + "\\shellex\\" + kind;
  std::vector<std::string> subkeys;
  std::vector<registry::Value> values;
  if (registry.ListKey(key, subkeys, values) != registry::RegResult::kOk) return handlers;
  for (const std::string& classId : subkeys) {
    HandlerEntry entry{classId, {}};
    // A handler without a default string is still listed, with an empty name, because the result
    // is not checked.
    DefaultString(registry, key + "\\" + classId, &entry.name);
    handlers.push_back(std::move(entry));
  }
  return handlers;
}

ExtensionLibraries::~ExtensionLibraries() {
  for (auto& [path, handle] : loaded_) dlclose(handle);
}

void* ExtensionLibraries::Load(const std::string& path, std::string* why) {
  if (auto it = loaded_.find(path); it != loaded_.end()) return it->second;
  // Code runs as whoever starts the host: only a library that no other user
  // can change or swap is loaded, by its real path.
  if (path.empty() || path.front() != '/') {
    if (why) *why = path + ": not an absolute path (not loaded)";
    return nullptr;
  }
  std::string real;
  if (const std::string untrusted = files::UntrustedBecause(path, &real); !untrusted.empty()) {
    if (why) *why = path + ": not loaded: " + untrusted;
    return nullptr;
  }
  void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = dlerror();
    return nullptr;
  }
  loaded_[path] = handle;
  return handle;
}

HRESULT ExtensionLibraries::CreateObject(registry::Registry& registry, const std::string& classId,
                                         const ShellPlatform& platform, ExtensionPtr* object,
                                         std::string* why) {
  // Emptied first, so every failure below leaves the caller with a null object.
  object->reset();
  std::string path;
  if (!DefaultString(registry, ClassKey(classId) + "\\InprocServer32", &path) || path.empty()) {
    if (why) *why = "class " + classId + " has no registered server";
    return E_FAIL;
  }
  void* handle = Load(path, why);
  if (!handle) return E_FAIL;
  auto create = reinterpret_cast<CreateObjectFunction>(dlsym(handle, kCreateObjectExport));
  if (!create) {
    if (why) *why = path + ": no " + kCreateObjectExport;
    return E_FAIL;
  }
  ExtensionObject* made = nullptr;
  const HRESULT hr = create(classId.c_str(), &platform, &made);
  // A success code without an object is reported as E_FAIL; a failing code from the library is
  // passed on unchanged.
  if (FAILED(hr) || !made) {
    if (why) *why = path + ": cannot create class " + classId;
    return FAILED(hr) ? hr : E_FAIL;
  }
  object->reset(made);
  return S_OK;
}

HRESULT ExtensionLibraries::RegisterServer(const std::string& libraryPath,
                                           registry::Registry& registry, bool unregister,
                                           std::string* why) {
  void* handle = Load(libraryPath, why);
  if (!handle) return E_FAIL;
  const char* symbol = unregister ? kUnregisterServerExport : kRegisterServerExport;
  auto function = reinterpret_cast<RegisterServerFunction>(dlsym(handle, symbol));
  if (!function) {
    if (why) *why = libraryPath + ": no " + symbol;
    return E_FAIL;
  }
  const HRESULT hr = function(&registry);
  if (FAILED(hr) && why)
    *why = libraryPath + ": " + symbol + " failed (the registry cannot be written)";
  return hr;
}

}  // namespace zkm37::shell
