// The exports of libzkm37wui.so, the in-process server of the extension's two
// classes.
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "platform/registry/registry.h"
#include "shellext/shell/shell.h"
#include "shellext/wui/registration.h"
#include "shellext/wui/shell_extension.h"
#include "shellext/wui/wui_exports.h"

namespace {

// The class is not one this library serves.
constexpr zkm37::HRESULT kClassNotAvailable = static_cast<zkm37::HRESULT>(0x80040111u);

}  // namespace

extern "C" zkm37::HRESULT DllCreateObject(const char* classId,
                                          const zkm37::shell::ShellPlatform* platform,
                                          zkm37::shell::ExtensionObject** object) {
  if (!object) return zkm37::E_POINTER;
  *object = nullptr;
  if (!classId || !platform || !platform->shell || !platform->devices) return zkm37::E_INVALIDARG;
  if (!zkm37::wui::IsOurClass(classId)) return kClassNotAvailable;
  *object = new zkm37::wui::ShellExtension(*platform);
  return zkm37::S_OK;
}

extern "C" zkm37::HRESULT DllRegisterServer(zkm37::registry::Registry* registry) {
  Dl_info info{};
  if (!registry || dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 ||
      !info.dli_fname) {
    return zkm37::E_FAIL;
  }
  char* real = realpath(info.dli_fname, nullptr);
  const std::string path = real ? real : info.dli_fname;
  free(real);
  return zkm37::wui::RegisterClasses(*registry, path);
}

extern "C" zkm37::HRESULT DllUnregisterServer(zkm37::registry::Registry* registry) {
  if (!registry) return zkm37::E_FAIL;
  return zkm37::wui::UnregisterClasses(*registry);
}

// extern "C" names carry no types, so without these checks a changed signature would go unnoticed
// until a host called it.
static_assert(std::is_same_v<decltype(&DllCreateObject), zkm37::shell::CreateObjectFunction>);
static_assert(std::is_same_v<decltype(&DllRegisterServer), zkm37::shell::RegisterServerFunction>);
static_assert(std::is_same_v<decltype(&DllUnregisterServer), zkm37::shell::RegisterServerFunction>);
