// libzkm37ext.so: the video-capture mapper's extension. It adds the
// "Settings" and "Advanced Settings" pages to the mapper's video-source dialog
// and reaches the camera through the mapper's device-control callback.
#include <QApplication>
#include <QPointer>
#include <cstring>

#include "platform/kernel/clock.h"
#include "settingspages/driver_access.h"
#include "settingspages/page_resources.h"
#include "settingspages/page_widget.h"
#include "settingspages/vfw_extension.h"

namespace zkm37::vfw {
namespace {

using namespace settingspages;

PageResources& Resources() {
  static PageResources resources(
      PageResources::FolderOf(reinterpret_cast<const void*>(&VFWWDMExtension)));
  return resources;
}

uint32_t PageCallback(void*, uint32_t, SheetPage*) {
  return 1;  // every page may be created
}

// One page for the library's lifetime, with its own device object.
class ExtensionPage final : public SheetPage {
 public:
  explicit ExtensionPage(const Dialog& dialog)
      : access_(new CallbackDriverAccess(kernel::SystemClock())),
        device_(Host::kExtension, std::unique_ptr<DriverAccess>(access_)),
        model_(dialog, device_, kernel::SystemClock(), Resources().texts()),
        title_(Resources().texts().Title(dialog)) {
    description_.dialogId = dialog.id;
    description_.title = title_.c_str();
    description_.callback = PageCallback;
  }

  void Bind(DeviceControlCallback callback, void* context) { access_->Bind(callback, context); }
  SheetPageDescription& mutableDescription() { return description_; }

  const SheetPageDescription& description() const override { return description_; }
  QWidget* Create(QWidget* parent) override {
    widget_ = new PageWidget(
        model_, Resources().texts(),
        [](uint32_t context, QWidget* from) { Resources().OpenHelp(context, from); }, parent);
    return widget_.data();
  }
  void Ok() override { model_.Ok(); }
  void Cancel() override { model_.Cancel(); }

 private:
  CallbackDriverAccess* access_;  // owned by device_
  PageDevice device_;
  PageModel model_;
  std::string title_;
  SheetPageDescription description_;
  QPointer<PageWidget> widget_;
};

struct Pages {
  ExtensionPage source{SourceDialog()};
  ExtensionPage advanced{AdvancedDialogForExtension()};
};

Pages& ThePages() {
  static Pages pages;
  return pages;
}
// The pages are made when the library loads.
[[maybe_unused]] const bool kPagesMade = (ThePages(), true);

// Creates the sheet page of a description: only a complete description, and
// only where there is an application to show widgets in.
SheetPage* CreateSheetPage(ExtensionPage& page) {
  const SheetPageDescription& d = page.description();
  if (d.size != sizeof(SheetPageDescription) || d.callback == nullptr) return nullptr;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  return &page;
}

}  // namespace
}  // namespace zkm37::vfw

using namespace zkm37;

extern "C" __attribute__((visibility("default"))) uint32_t VFWWDMExtension(
    vfw::DeviceControlCallback deviceControl, vfw::AddPageCallback addPage, void* context) {
  if (context != nullptr) {
    auto* word = static_cast<uint8_t*>(context) + vfw::kContextWordOffset;
    uint32_t value;
    std::memcpy(&value, word, sizeof value);
    value |= vfw::kContextBit;
    std::memcpy(word, &value, sizeof value);
  }
  vfw::Pages& pages = vfw::ThePages();
  for (vfw::ExtensionPage* page : {&pages.source, &pages.advanced})
    page->Bind(deviceControl, context);
  for (vfw::ExtensionPage* page : {&pages.source, &pages.advanced}) {
    vfw::SheetPageDescription& d = page->mutableDescription();
    d.flags = vfw::kPageUseCallback | vfw::kPageUseRefParent;
    d.refParent = nullptr;
    if (vfw::SheetPage* sheet = vfw::CreateSheetPage(*page); sheet != nullptr && addPage) {
      addPage(sheet, context);
    }
  }
  return vfw::kExtensionPagesAdded | vfw::kExtensionHidePictureSettings |
         vfw::kExtensionHideCameraControl;
}
