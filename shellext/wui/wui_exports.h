// What libzkm37wui.so exports, the functions looked up by the names in
// shell.h (kCreateObjectExport, kRegisterServerExport,
// kUnregisterServerExport).
#pragma once

#include "platform/registry/registry.h"
#include "shellext/shell/shell.h"

extern "C" {

__attribute__((visibility("default"))) zkm37::HRESULT DllCreateObject(
    const char* classId, const zkm37::shell::ShellPlatform* platform,
    zkm37::shell::ExtensionObject** object);
__attribute__((visibility("default"))) zkm37::HRESULT DllRegisterServer(
    zkm37::registry::Registry* registry);
__attribute__((visibility("default"))) zkm37::HRESULT DllUnregisterServer(
    zkm37::registry::Registry* registry);

}  // extern "C"
