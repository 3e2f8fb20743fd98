// libzkm37com.so: the in-process server of the three settings pages.
#include <dlfcn.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

std::atomic<int> liveObjects{0};
std::atomic<int> serverLocks{0};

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

// Without a camera the user is told why, in the box and on standard error.
void CameraMissing(const std::string& text, const std::string& caption, const std::string& detail) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, text.c_str(), detail.c_str());
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok);
  box.setInformativeText(QString::fromStdString(detail));
  box.exec();
}

// The camera is found as every client of the daemon finds it: a daemon of
// this user's when there is one, else the system service's.
std::unique_ptr<settingspages::DriverAccess> OpenDriver() {
  return settingspages::SocketDriverAccess::Open(devices::DeviceNamespace::ClientRoot(),
                                                 CameraMissing);
}

class Page final : public PropertyPage {
 public:
  // `outer`: the object the page is part of, which counts its references.
  Page(const PageClass& cls, Unknown* outer)
      : dialog_(*settingspages::FindDialog(cls.dialog)),
        title_(Resources().texts().Title(dialog_)),
        outer_(outer),
        inner_(*this) {
    ++liveObjects;
    ComSession& session = ComSession::Instance();
    session.SetDriverOpener(OpenDriver);
    device_ = &session.AddPage();
  }
  ~Page() {
    Ignore(Deactivate());
    ComSession::Instance().RemovePage();
    --liveObjects;
  }

  uint32_t AddRef() override { return outer_ ? outer_->AddRef() : ++references_; }
  uint32_t Release() override { return outer_ ? outer_->Release() : ReleaseOwn(); }
  // The page's own reference, which an outer object holds.
  Unknown* inner() { return &inner_; }

  HRESULT SetPageSite(PropertyPageSite* site) override {
    site_ = site;
    return S_OK;
  }

  HRESULT Activate(QWidget* parent) override {
    if (widget_) return E_UNEXPECTED;
    model_ = std::make_unique<settingspages::PageModel>(dialog_, *device_, kernel::SystemClock(),
                                                        Resources().texts(), [this] {
                                                          ComSession::Instance().MarkDirty();
                                                          dirty_ = true;
                                                          if (site_) site_->OnStatusChange(true);
                                                        });
    widget_ = new settingspages::PageWidget(
        *model_, Resources().texts(),
        [](uint32_t context, QWidget* from) { Resources().OpenHelp(context, from); }, parent);
    return S_OK;
  }

  HRESULT Deactivate() override {
    delete widget_.data();
    model_.reset();
    return S_OK;
  }

  HRESULT GetPageInfo(PageInfo& info) override {
    const QSize size = settingspages::DialogUnits(QApplication::font()).Size(dialog_);
    info.title = title_.c_str();
    info.width = size.width();
    info.height = size.height();
    return S_OK;
  }

  QWidget* Widget() override { return widget_.data(); }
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
  // What counts the page's own references when it is part of another object.
  class Inner final : public Unknown {
   public:
    explicit Inner(Page& page) : page_(page) {}
    uint32_t AddRef() override { return ++page_.references_; }
    uint32_t Release() override { return page_.ReleaseOwn(); }

   private:
    Page& page_;
  };

  uint32_t ReleaseOwn() {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  PropertyPageSite* site_ = nullptr;
  Unknown* outer_;
  Inner inner_;
  uint32_t references_ = 1;
  bool dirty_ = false;
};

class Factory final : public ClassFactory {
 public:
  explicit Factory(const PageClass& cls) : class_(cls) {}
  uint32_t AddRef() override { return 2; }  // the class objects live as long as the library
  uint32_t Release() override { return 1; }

  HRESULT CreateInstance(Unknown* outer, PropertyPage** page, Unknown** inner) override {
    if (page == nullptr) return E_POINTER;
    *page = nullptr;
    if (inner != nullptr) *inner = nullptr;
    // An outer object must take the page's own reference.
    if (outer != nullptr && inner == nullptr) return E_INVALIDARG;
    if (QApplication::instance() == nullptr) return E_UNEXPECTED;  // pages need the application
    auto* created = new Page(class_, outer);
    *page = created;
    if (inner != nullptr) *inner = created->inner();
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

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return com::liveObjects == 0 && com::serverLocks == 0 ? S_OK : S_FALSE;
}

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
