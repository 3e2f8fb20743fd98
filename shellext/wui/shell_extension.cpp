/*
 * Gives the camera folder a property page that clears the camera's memory and a menu command that
 * previews a video clip. Initialize comes first: it parses the one selected name and sets either
 * pageMode_ with root_, or menuMode_ with root_ and selected_. AddPages and the menu methods
 * answer E_NOTIMPL when their mode is not set. Dialogs, menus and opening files go through the
 * shell, camera access through the imaging items.
 */
#include "shellext/wui/shell_extension.h"

#include <cstring>
#include <vector>

#include "platform/files/safe_file.h"
#include "shellext/wui/wui_resources.h"

namespace zkm37::wui {
namespace {

using shell::MessageAnswer;
using shell::MessageButtons;
using shell::MessageIcon;

// Preview copies in the temporary folder: "220" + random letters + ".avi".
constexpr const char* kCopyPrefix = "220";
// PreviewClip uses the prefix and extension both to name a copy and to find earlier ones, so after
// a change to either, copies made under the old names are no longer removed.
constexpr const char* kCopyExtension = ".avi";
// The largest clip copied (the most a camera announces for one file).
constexpr uint64_t kMaxClipBytes = uint64_t{1} << 30;

// The page procedure of "Camera Memory": it keeps the extension alive while
// the page exists.
class CameraMemoryPage final : public shell::PageProcedure {
 public:
  explicit CameraMemoryPage(ShellExtension* param) : param_(param) { param_->AddRef(); }
  ~CameraMemoryPage() override { param_->Release(); }
  // A copy would call Release a second time for a single AddRef.
  CameraMemoryPage(const CameraMemoryPage&) = delete;
  CameraMemoryPage& operator=(const CameraMemoryPage&) = delete;

  // Until the dialog is initialised object_ is null and OnCommand ignores the button.
  void OnInitDialog() override { object_ = param_; }
  void OnCommand(int controlId) override {
    if (controlId == kButtonClearMemory && object_) object_->ClearCameraMemory();
  }

 private:
  ShellExtension* const param_;
  ShellExtension* object_ = nullptr;
};

// Writes the verb into an ANSI or wide buffer of `chars` characters.
HRESULT WriteVerb(void* name, uint32_t chars, bool wide) {
  const size_t length = std::strlen(kPreviewVerb);
  // `chars` has to cover the terminator as well: a verb of 7 letters needs at least 8.
  if (!name || chars <= length) return E_INVALIDARG;
  if (wide) {
    auto* out = static_cast<char16_t*>(name);
    for (size_t i = 0; i <= length; ++i) out[i] = static_cast<char16_t>(kPreviewVerb[i]);
  } else {
    std::memcpy(name, kPreviewVerb, length + 1);
  }
  return S_OK;
}

}  // namespace

// Both pointers are dereferenced here, so neither may be null.
ShellExtension::ShellExtension(const shell::ShellPlatform& platform)
    : shell_(*platform.shell), devices_(*platform.devices) {}

uint32_t ShellExtension::AddRef() {
  return ++references_;
}

uint32_t ShellExtension::Release() {
  // Kept in a local because references_ no longer exists after the delete.
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT ShellExtension::Initialize(const char*, shell::DataObject* data, const char*) {
  shell_.DebugOutput("CRQ220ShellExtension::Initialize");
  if (!data) return E_INVALIDARG;
  // Cleared before the selection is parsed, so a failure below leaves both modes off and no
  // earlier selection in effect.
  pageMode_ = 0;
  menuMode_ = 0;
  root_.reset();
  selected_.reset();

  std::vector<uint8_t> bytes;
  std::vector<std::string> names;
  if (FAILED(data->GetData(shell::kItemNamesFormat, &bytes)) ||
      !shell::DecodeItemNames(bytes, &names) || names.size() != 1) {
    return E_FAIL;
  }

  // "DEVICE ID" or "DEVICE ID:FULL ITEM NAME".
  std::vector<std::string> parts;
  // "cam:Root\Card\PICT0001.JPG" gives "cam" and the item name. On the last part colon is npos,
  // and the oversized count makes substr take the rest. Two colons make three parts, which are
  // refused below.
  for (size_t start = 0;;) {
    const size_t colon = names[0].find(':', start);
    parts.push_back(names[0].substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // The part count is tested first, so a malformed name opens no device.
  if (parts.size() > 2 || FAILED(devices_.CreateDevice(parts[0], &root_)) || !root_) {
    root_.reset();
    return E_FAIL;
  }
  if (parts.size() == 2) {
    imaging::ItemPtr item;
    if (SUCCEEDED(root_->FindItemByName(parts[1], &item)) && item &&
        (item->Type() & imaging::item_type::kVideo) != 0) {
      selected_ = std::move(item);
      menuMode_ = 1;
      return S_OK;
    }
  } else if ((root_->Type() & imaging::item_type::kRoot) != 0) {
    pageMode_ = 1;
    return S_OK;
  }
  root_.reset();
  return E_FAIL;
}

HRESULT ShellExtension::AddPages(shell::AddPageFunction addPage, intptr_t param) {
  if (pageMode_ == 0) return E_NOTIMPL;
  if (!addPage) return E_FAIL;
  shell::PageHandle page =
      shell_.CreatePropertyPage(CameraMemoryDialog(), std::make_unique<CameraMemoryPage>(this));
  if (!page) return E_FAIL;
  // A refused page is still ours to destroy. That frees its procedure too, which releases the
  // reference taken on this extension.
  if (!addPage(page, param)) {
    shell_.DestroyPropertyPage(page);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ShellExtension::ReplacePage(uint32_t, shell::AddPageFunction, intptr_t) {
  return E_NOTIMPL;
}

HRESULT ShellExtension::QueryContextMenu(shell::MenuHandle menu, uint32_t indexMenu,
                                         uint32_t idCmdFirst, uint32_t, uint32_t) {
  if (menuMode_ == 0) return E_NOTIMPL;
  if (!shell_.InsertMenuItem(menu, indexMenu, idCmdFirst, LoadString(kStringPreviewCommand))) {
    return E_FAIL;
  }
  // Commands are later named by their offset from idCmdFirst; the single item uses idCmdFirst
  // itself, hence 0.
  commandOffset_ = 0;
  return HRESULT{1};  // one item added
}

HRESULT ShellExtension::InvokeCommand(const shell::InvokeCommandInfo& info) {
  if (menuMode_ == 0) return E_NOTIMPL;
  // A command given by verb is refused, even the preview verb.
  if (!info.byOffset || info.offset != static_cast<uint32_t>(commandOffset_)) return E_FAIL;
  return PreviewClip();
}

HRESULT ShellExtension::GetCommandString(uintptr_t command, uint32_t type, void* name,
                                         uint32_t nameChars) {
  if (menuMode_ == 0) return E_NOTIMPL;
  if (command != static_cast<uintptr_t>(commandOffset_)) return E_FAIL;
  switch (type) {
    case shell::gcs::kVerbA:
    case shell::gcs::kVerbW:
      return WriteVerb(name, nameChars, type == shell::gcs::kVerbW);
    case shell::gcs::kValidateA:
    case shell::gcs::kValidateW:
      // The offset has already been matched, so the answer is S_OK even when the buffer is missing
      // or too small for the verb.
      if (name) (void)WriteVerb(name, nameChars, type == shell::gcs::kValidateW);
      return S_OK;
    case shell::gcs::kHelpTextA:
    case shell::gcs::kHelpTextW:
      return E_FAIL;
    default:
      return E_INVALIDARG;
  }
}

HRESULT ShellExtension::DeviceDialog() {
  return E_NOTIMPL;
}

HRESULT ShellExtension::GetDeviceIcon(const char*, shell::Icon* icon, uint32_t size) {
  if (!icon) return E_INVALIDARG;
  // Drawn into a local first, so the caller's icon is unchanged when drawing fails.
  shell::Icon drawn;
  if (!DrawCameraIcon(size, &drawn)) return E_NOTIMPL;
  *icon = std::move(drawn);
  return S_OK;
}

HRESULT ShellExtension::GetDeviceBitmapLogo(const char*, shell::Icon*, uint32_t, uint32_t) {
  return E_NOTIMPL;
}

// PreviewClip passes this object as the transfer's callback; the data is ignored because the clip
// is read from the transferred file afterwards.
HRESULT ShellExtension::BandedDataCallback(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                           int32_t, const uint8_t*) {
  return S_OK;
}

shell::MessageAnswer ShellExtension::Message(int stringId, MessageIcon icon,
                                             MessageButtons buttons) {
  return shell_.MessageBox(LoadString(stringId), LoadString(kStringCaption), icon, buttons);
}

void ShellExtension::ClearCameraMemory() {
  if (!root_) {
    Message(kStringCameraNotAvailable, MessageIcon::kWarning);
    return;
  }
  // Any answer but yes, kCancel included, leaves the memory alone.
  if (Message(kStringConfirmClear, MessageIcon::kQuestion, MessageButtons::kYesNo) !=
      MessageAnswer::kYes) {
    return;
  }
  imaging::ItemPtr result;
  if (SUCCEEDED(root_->DeviceCommand(imaging::DeviceCommand::kDeleteAllItems, &result))) {
    result.reset();
    Message(kStringMemoryEmpty, MessageIcon::kInformation);
  } else {
    Message(kStringCameraNotAvailable, MessageIcon::kWarning);
  }
}

HRESULT ShellExtension::PreviewClip() {
  if (!selected_ || !selected_->CanTransfer()) return E_FAIL;

  // Copies of earlier previews go first. The folder is shared with other
  // users: only this user's own regular files are removed, never through a
  // link.
  const std::string folder = shell_.TemporaryFolder();
  std::vector<std::string> removed;
  (void)files::RemoveOwnFiles(folder, kCopyPrefix, kCopyExtension, &removed);
  for (const std::string& path : removed) shell_.DebugOutput(path);

  imaging::StorageMedium medium;
  if (FAILED(selected_->TransferToFile(this, &medium)) || medium.fileName().empty()) {
    return E_FAIL;
  }

  // The copy gets a new name nobody can guess, created exclusively.
  std::vector<uint8_t> clip;
  files::OutputFile copy;
  // Evaluated left to right, stopping at the first failure: the clip is read before a copy is
  // created, and the copy is written and committed before its path is used.
  if (!files::ReadFile(medium.fileName(), kMaxClipBytes, clip) ||
      !copy.OpenUnique(folder, kCopyPrefix, kCopyExtension) || !copy.Write(clip) ||
      !copy.Commit()) {
    return E_FAIL;
  }
  // The transferred file is the source of the copy, so it is released only once the copy is
  // committed.
  medium.Release();

  // The copy is left in place for the application to read; the next preview tries to remove it.
  // Failing to open it is just logged, and the result is still S_OK.
  if (!shell_.OpenFile(copy.path())) {
    shell_.DebugOutput(copy.path() + ": no application opened it");
  }
  return S_OK;
}

}  // namespace zkm37::wui
