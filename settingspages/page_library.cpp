#include "settingspages/page_library.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/files/trusted_path.h"

namespace zkm37::com {

std::unique_ptr<PageLibrary> PageLibrary::Load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<PageLibrary> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::path(path).is_absolute()) return fail("not an absolute path");
  if (!fs::is_regular_file(path, ec)) return fail("no such library");
  // The pages' code runs as whoever opens them: only a library that no other
  // user can change or swap is loaded, by its real path.
  std::string real;
  if (const std::string why = files::UntrustedBecause(path, &real); !why.empty()) {
    return fail("not loaded: " + why);
  }
  std::unique_ptr<PageLibrary> lib(new PageLibrary());
  lib->path_ = path;
  lib->handle_ = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle_ == nullptr) {
    const char* why = dlerror();
    return fail(why ? why : "cannot be loaded");
  }
  lib->getClassObject_ =
      reinterpret_cast<GetClassObjectFunction>(dlsym(lib->handle_, "DllGetClassObject"));
  lib->canUnload_ = reinterpret_cast<CanUnloadNowFunction>(dlsym(lib->handle_, "DllCanUnloadNow"));
  lib->register_ =
      reinterpret_cast<RegisterServerFunction>(dlsym(lib->handle_, "DllRegisterServer"));
  lib->unregister_ =
      reinterpret_cast<RegisterServerFunction>(dlsym(lib->handle_, "DllUnregisterServer"));
  if (!lib->getClassObject_ || !lib->canUnload_ || !lib->register_ || !lib->unregister_) {
    return fail("not a page library (its exports are missing)");
  }
  return lib;
}

PageLibrary::~PageLibrary() {
  // A library with live pages stays loaded: their code is still in use.
  if (handle_ != nullptr && canUnload_ && canUnload_() == S_OK) dlclose(handle_);
}

// The factory is needed only for this one call and is released whether or not it succeeds. A
// returned page carries a reference that the caller must release; on failure the result is null
// and the code goes to result, if given.
PropertyPage* PageLibrary::Create(const ClassId& id, HRESULT* result) {
  ClassFactory* factory = nullptr;
  HRESULT hr = getClassObject_(&id, &factory);
  PropertyPage* page = nullptr;
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, &page);
    factory->Release();
  }
  if (result) *result = hr;
  return SUCCEEDED(hr) ? page : nullptr;
}

}  // namespace zkm37::com
