// libzkm37com.so: the in-process server of the three settings pages.
#include <dlfcn.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/devices/device_namespace.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "settingspages/com_interfaces.h"
#include "settingspages/com_registration.h"
#include "settingspages/com_session.h"
#include "settingspages/driver_access.h"
#include "settingspages/page_resources.h"
#include "settingspages/page_widget.h"

namespace zkm37::com {
namespace {

using settingspages::ComSession;

// Serves the three settings pages to a host through four exported C functions. DllGetClassObject
// picks a static factory for a class id, the factory creates a reference-counted Page, and
// Activate gives that page a model and a widget. The pages of a process share one ComSession, from
// which each takes its device and to which it reports changes. The two counters here decide
// whether DllCanUnloadNow lets the library go.
std::atomic<int> liveObjects{0};
std::atomic<int> serverLocks{0};

// Asks the dynamic loader which file holds one of this library's own functions, so registration
// records the file really loaded. Symbolic links are resolved; when that fails, the loader's own
// name is used.
std::string LibraryFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&DllGetClassObject), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "";
  }
  std::error_code ec;
  const auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : path.string();
}

// The language resources, loaded with the library's first page and freed
// when the library unloads.
settingspages::PageResources& Resources() {
  static settingspages::PageResources resources(
      settingspages::PageResources::FolderOf(reinterpret_cast<const void*>(&DllGetClassObject)));
  return resources;
}

// The camera is found as every client of the daemon finds it: a daemon of
// this user's when there is one, else the system service's.
std::unique_ptr<settingspages::DriverAccess> OpenDriver() {
  return settingspages::SocketDriverAccess::Open(
      devices::DeviceNamespace::ClientRoot(),
      [](const std::string& text, const std::string& caption) {
        QMessageBox::warning(nullptr, QString::fromStdString(caption),
                             QString::fromStdString(text));
      });
}

// One settings page as the host sees it. It exists from creation to the last Release, but its
// model and widget only between Activate and Deactivate, so title and size can be asked for before
// it is shown.
class Page final : public PropertyPage {
 public:
  explicit Page(const PageClass& cls)
      : dialog_(*settingspages::FindDialog(cls.dialog)),
        title_(Resources().texts().Title(dialog_)) {
    ++liveObjects;
    ComSession& session = ComSession::Instance();
    // The opener is set before AddPage, so the session has it by the time it hands out the device.
    session.SetDriverOpener(OpenDriver);
    device_ = &session.AddPage();
  }
  ~Page() {
    // The model holds a reference to the session's device, so it goes before the page leaves the
    // session.
    Ignore(Deactivate());
    ComSession::Instance().RemovePage();
    --liveObjects;
  }

  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    // The decremented value is kept in a local because the object no longer exists after the
    // delete.
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT SetPageSite(PropertyPageSite* site) override {
    // The site is not reference-counted here: it must outlive the page or be replaced by null,
    // which turns the notifications off.
    site_ = site;
    return S_OK;
  }

  // Builds the model first, since the widget keeps to it, and refuses a second call while the
  // widget exists.
  HRESULT Activate(QWidget* parent) override {
    if (widget_) return E_UNEXPECTED;
    model_ = std::make_unique<settingspages::PageModel>(dialog_, *device_, kernel::SystemClock(),
                                                        Resources().texts(), [this] {
                                                          // Runs when the model reports a change: the
                                                          // session's mark is shared by the pages, dirty_
                                                          // belongs to this page alone, and the site is told
                                                          // if there is one.
                                                          ComSession::Instance().MarkDirty();
                                                          dirty_ = true;
                                                          if (site_) site_->OnStatusChange(true);
                                                        });
    widget_ = new settingspages::PageWidget(
        *model_, Resources().texts(), [](uint32_t context) { Resources().OpenHelp(context); },
        parent);
    return S_OK;
  }

  // Deletes the widget before the model it was built on. Calling it again, or after the parent has
  // deleted the widget, does nothing harmful because the QPointer is then null.
  HRESULT Deactivate() override {
    delete widget_.data();
    model_.reset();
    return S_OK;
  }

  // Converts the dialog's size from dialog units to pixels with the application's font. The title
  // points into this page and is valid only while the page lives.
  HRESULT GetPageInfo(PageInfo& info) override {
    const QSize size = settingspages::DialogUnits(QApplication::font()).Size(dialog_);
    info.title = title_.c_str();
    info.width = size.width();
    info.height = size.height();
    return S_OK;
  }

  QWidget* Widget() override { return widget_.data(); }
  // S_FALSE is also a success code, so callers must compare with S_OK rather than use SUCCEEDED.
  HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }

  HRESULT Apply() override {
    ComSession::Instance().SaveIfDirty();
    dirty_ = false;
    return S_OK;
  }

 private:
  const settingspages::Dialog& dialog_;
  std::string title_;
  settingspages::PageDevice* device_ = nullptr;
  std::unique_ptr<settingspages::PageModel> model_;
  QPointer<settingspages::PageWidget> widget_;
  PropertyPageSite* site_ = nullptr;
  // Starts at one: the creator owns the first reference and gives it back with Release.
  uint32_t references_ = 1;
  bool dirty_ = false;
};

class Factory final : public ClassFactory {
 public:
  explicit Factory(const PageClass& cls) : class_(cls) {}
  uint32_t AddRef() override { return 2; }  // the class objects live as long as the library
  uint32_t Release() override { return 1; }

  // The result is cleared before the other checks, so a refused call leaves null there.
  HRESULT CreateInstance(Unknown* outer, PropertyPage** page) override {
    if (page == nullptr) return E_POINTER;
    *page = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (QApplication::instance() == nullptr) return E_UNEXPECTED;  // pages need the application
    *page = new Page(class_);
    return S_OK;
  }
  HRESULT LockServer(bool lock) override {
    serverLocks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  const PageClass& class_;
};

}  // namespace
}  // namespace zkm37::com

using namespace zkm37;

// The factories stand in the order of PageClasses, so the position of the class found is also the
// index of its factory: the third class is at distance 2 and gets factories[2]. Changing the table
// means changing this list too.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(
    const com::ClassId* classId, com::ClassFactory** factory) {
  if (classId == nullptr || factory == nullptr) return E_POINTER;
  *factory = nullptr;
  static com::Factory factories[] = {com::Factory(com::PageClasses()[0]),
                                     com::Factory(com::PageClasses()[1]),
                                     com::Factory(com::PageClasses()[2])};
  const com::PageClass* cls = com::FindPageClass(*classId);
  if (cls == nullptr) return com::CLASS_E_CLASSNOTAVAILABLE;
  *factory = &factories[cls - com::PageClasses().data()];
  return S_OK;
}

// Factories are static and not counted; only live pages and LockServer(true) calls without their
// matching false hold the library.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return com::liveObjects == 0 && com::serverLocks == 0 ? S_OK : S_FALSE;
}

// Opens the registry for itself, so the host passes nothing in; a registry that cannot be opened
// gives SELFREG_E_CLASS.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  std::string error;
  auto registry = registry::SqliteRegistry::Open(registry::DefaultRegistryFile(), &error);
  if (!registry) return com::SELFREG_E_CLASS;
  return com::RegisterPages(*registry, com::LibraryFile());
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  std::string error;
  auto registry = registry::SqliteRegistry::Open(registry::DefaultRegistryFile(), &error);
  if (!registry) return com::SELFREG_E_CLASS;
  return com::UnregisterPages(*registry);
}
