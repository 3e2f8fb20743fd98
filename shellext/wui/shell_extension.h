// CRQ220ShellExtension: the camera folder's extension for the still camera.
// It adds the "Camera Memory" property page to the camera, the "Preview video
// clip ..." command to clips, and the camera's icon. Both registered classes
// create it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shellext/imaging/imaging_services.h"
#include "shellext/shell/shell.h"

namespace zkm37::wui {

// The verb of the preview command.
inline constexpr const char* kPreviewVerb = "PreviewVideo";

class ShellExtension final : public shell::ExtensionObject,
                             public shell::ShellExtInit,
                             public shell::ShellPropSheetExt,
                             public shell::ContextMenu,
                             public shell::WiaUIExtension,
                             public imaging::DataCallback {
 public:
  // Made with one reference.
  explicit ShellExtension(const shell::ShellPlatform& platform);

  uint32_t AddRef() override;
  uint32_t Release() override;
  shell::ShellExtInit* AsShellExtInit() override { return this; }
  shell::ShellPropSheetExt* AsShellPropSheetExt() override { return this; }
  shell::ContextMenu* AsContextMenu() override { return this; }
  shell::WiaUIExtension* AsWiaUIExtension() override { return this; }
  imaging::DataCallback* AsDataCallback() override { return this; }

  HRESULT Initialize(const char* folder, shell::DataObject* data, const char* key) override;

  HRESULT AddPages(shell::AddPageFunction addPage, intptr_t param) override;
  HRESULT ReplacePage(uint32_t pageId, shell::AddPageFunction replaceWith, intptr_t param) override;

  HRESULT QueryContextMenu(shell::MenuHandle menu, uint32_t indexMenu, uint32_t idCmdFirst,
                           uint32_t idCmdLast, uint32_t flags) override;
  HRESULT InvokeCommand(const shell::InvokeCommandInfo& info) override;
  HRESULT GetCommandString(uintptr_t command, uint32_t type, void* name,
                           uint32_t nameChars) override;

  HRESULT DeviceDialog() override;
  HRESULT GetDeviceIcon(const char* deviceId, shell::Icon* icon, uint32_t size) override;
  HRESULT GetDeviceBitmapLogo(const char* deviceId, shell::Icon* logo, uint32_t maxWidth,
                              uint32_t maxHeight) override;

  HRESULT BandedDataCallback(int32_t message, int32_t status, int32_t percentComplete,
                             int32_t offset, int32_t length, int32_t reserved, int32_t resultLength,
                             const uint8_t* buffer) override;

  // The page's button: clears the camera's memory after asking.
  void ClearCameraMemory();

  int32_t pageMode() const { return pageMode_; }
  int32_t menuMode() const { return menuMode_; }

 private:
  ~ShellExtension() override = default;
  HRESULT PreviewClip();
  shell::MessageAnswer Message(int stringId, shell::MessageIcon icon,
                               shell::MessageButtons buttons = shell::MessageButtons::kOk);

  shell::Shell& shell_;
  imaging::DeviceManager& devices_;
  std::atomic<uint32_t> references_{1};
  imaging::ItemPtr root_;      // the camera's root item
  imaging::ItemPtr selected_;  // the selected clip
  int32_t pageMode_ = 0;
  int32_t menuMode_ = 0;
  int32_t commandOffset_ = 0;
};

}  // namespace zkm37::wui
