// A loaded libzkm37com.so (or any library with its exports): register it,
// create pages by class identifier.
#pragma once

#include <memory>
#include <string>

#include "settingspages/com_interfaces.h"

namespace zkm37::com {

class PageLibrary {
 public:
  // Loads the library at an absolute path to a regular file. nullptr and a
  // reason when it is not there or lacks the exports.
  static std::unique_ptr<PageLibrary> Load(const std::string& path, std::string* error);
  ~PageLibrary();  // unloads the library when it says it may be
  PageLibrary(const PageLibrary&) = delete;
  PageLibrary& operator=(const PageLibrary&) = delete;

  HRESULT Register() { return register_(); }
  HRESULT Unregister() { return unregister_(); }
  bool CanUnloadNow() { return canUnload_() == S_OK; }
  // A new page of a class (one reference), or nullptr with `result` set.
  PropertyPage* Create(const ClassId& id, HRESULT* result = nullptr);
  const std::string& path() const { return path_; }

 private:
  PageLibrary() = default;
  std::string path_;
  void* handle_ = nullptr;
  GetClassObjectFunction getClassObject_ = nullptr;
  CanUnloadNowFunction canUnload_ = nullptr;
  RegisterServerFunction register_ = nullptr;
  RegisterServerFunction unregister_ = nullptr;
};

}  // namespace zkm37::com
