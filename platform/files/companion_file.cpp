#include "platform/files/companion_file.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <system_error>

#ifndef ZKM37_COMPANION_DIR
#define ZKM37_COMPANION_DIR "."
#endif
#ifndef ZKM37_LIBRARY_COMPANION_DIR
#define ZKM37_LIBRARY_COMPANION_DIR "."
#endif

namespace zkm37::files {
namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

// The folder of the loaded object that holds `address`; the program's own
// folder when that object is the program (whose loader name is only argv[0]).
fs::path ObjectFolder(const void* address) {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
      object == nullptr || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return ProgramFolder();
  }
  void* program = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  link_map* programMap = nullptr;
  const bool isProgram = program != nullptr && dlinfo(program, RTLD_DI_LINKMAP, &programMap) == 0 &&
                         programMap == object;
  if (program != nullptr) dlclose(program);
  if (isProgram) return ProgramFolder();
  std::error_code ec;
  const fs::path file = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path(info.dli_fname).parent_path() : file.parent_path();
}

// `name` beside the files of `folder` when it is there, else in its
// companion folder `companions` (named relative to `folder`).
std::string FindCompanion(const fs::path& folder, const char* companions, std::string_view name) {
  std::error_code ec;
  const fs::path beside = folder / name;
  if (fs::is_regular_file(beside, ec)) return beside.string();
  return (folder / companions / name).lexically_normal().string();
}

}  // namespace

std::string CompanionFile(std::string_view name) {
  return FindCompanion(ProgramFolder(), ZKM37_COMPANION_DIR, name);
}

std::string LibraryCompanionFile(const void* address, std::string_view name) {
  return FindCompanion(ObjectFolder(address), ZKM37_LIBRARY_COMPANION_DIR, name);
}

}  // namespace zkm37::files
