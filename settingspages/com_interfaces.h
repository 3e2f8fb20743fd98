// The interfaces of libzkm37com.so, the in-process server of the three
// settings pages: a page is created by its class identifier through the
// library's class object, shown by a property frame (zkm37-settings or a
// capture application) and told of the frame's apply. Results are 32-bit
// status codes (0 success, 1 "false", negative failures).
#pragma once

#include <cstdint>

#include "common/status.h"
#include "platform/ks/ks_payloads.h"

class QWidget;

namespace zkm37::com {

using ClassId = ks::Guid;

inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// The three page classes and the type library (this product's own values).
inline constexpr const char* kSourcePageClassId = "{6A0C9D41-3B7E-4F52-9E1D-2C58A4F7B301}";
inline constexpr const char* kAdvancedPageClassId = "{6A0C9D42-3B7E-4F52-9E1D-2C58A4F7B301}";
inline constexpr const char* kTestPageClassId = "{6A0C9D43-3B7E-4F52-9E1D-2C58A4F7B301}";
inline constexpr const char* kTypeLibraryId = "{6A0C9D40-3B7E-4F52-9E1D-2C58A4F7B301}";

// Where the registration lives in the registry.
inline constexpr const char* kClassesKey = "\\Registry\\MACHINE\\SOFTWARE\\Classes";

class Unknown {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~Unknown() = default;
};

// What the frame offers a page: the page tells it when it has changes.
class PropertyPageSite {
 public:
  virtual void OnStatusChange(bool dirty) = 0;

 protected:
  ~PropertyPageSite() = default;
};

struct PageInfo {
  const char* title = nullptr;  // valid while the page lives
  int width = 0;                // pixels, in the frame's font
  int height = 0;
};

class PropertyPage : public Unknown {
 public:
  virtual HRESULT SetPageSite(PropertyPageSite* site) = 0;
  // Creates the page's widget inside `parent` and initialises it.
  virtual HRESULT Activate(QWidget* parent) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PageInfo& info) = 0;
  virtual QWidget* Widget() = 0;
  // S_OK when the page has changes not yet applied, else S_FALSE.
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;

 protected:
  ~PropertyPage() = default;
};

class ClassFactory : public Unknown {
 public:
  // Without `outer`, a page of its own, with one reference. With `outer`, the
  // page becomes part of that object (aggregation): the page's AddRef and
  // Release count on `outer`, and `inner` receives the page's own reference,
  // which keeps the page alive until the outer object releases it when it
  // goes (E_INVALIDARG without `inner`).
  virtual HRESULT CreateInstance(Unknown* outer, PropertyPage** page,
                                 Unknown** inner = nullptr) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~ClassFactory() = default;
};

// The library's exports.
using GetClassObjectFunction = HRESULT (*)(const ClassId* classId, ClassFactory** factory);
using CanUnloadNowFunction = HRESULT (*)();
using RegisterServerFunction = HRESULT (*)();

}  // namespace zkm37::com

extern "C" {
zkm37::HRESULT DllGetClassObject(const zkm37::com::ClassId* classId,
                                 zkm37::com::ClassFactory** factory);
zkm37::HRESULT DllCanUnloadNow();
zkm37::HRESULT DllRegisterServer();
zkm37::HRESULT DllUnregisterServer();
}
