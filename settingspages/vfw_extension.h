// The contract between the video-capture mapper and its extension library
// libzkm37ext.so: the one export VFWWDMExtension, the device-control callback
// through which the extension reaches the camera, the sheet pages it adds, and
// the add-page callback that takes them.
#pragma once

#include <cstdint>

#include "platform/kernel/sync.h"

class QWidget;

namespace zkm37::vfw {

// The device-control code of a property request.
inline constexpr uint32_t kIoctlKsProperty = 0x002F0003;
// The first argument of a device-control call: use the camera's device handle.
inline constexpr uint32_t kUseDeviceHandle = 1;

// A request that completes later: the callback returns false with `error`
// kErrorIoPending (997), stores the final code (0 for success) in `error` and
// then sets `event`.
struct Overlapped {
  kernel::Event* event = nullptr;
  uint32_t error = 0;
};

// Returns true when the request completed at once; false with
// overlapped->error set otherwise.
using DeviceControlCallback = int (*)(void* context, uint32_t useHandle, uint32_t ioctl, void* in,
                                      uint32_t inSize, void* out, uint32_t outSize,
                                      uint32_t* returned, Overlapped* overlapped);

// A sheet page's description, as the page library fills it before it creates
// the page.
inline constexpr uint32_t kPageUseRefParent = 0x40;
inline constexpr uint32_t kPageUseCallback = 0x80;
struct SheetPage;
using SheetPageCallback = uint32_t (*)(void* window, uint32_t message, SheetPage* page);
struct SheetPageDescription {
  uint32_t size = sizeof(SheetPageDescription);
  uint32_t flags = 0;
  uint32_t dialogId = 0;
  const char* title = nullptr;
  SheetPageCallback callback = nullptr;
  uint32_t* refParent = nullptr;  // a reference counter, when given
};

// A page the mapper shows in its video-source dialog.
struct SheetPage {
  virtual ~SheetPage() = default;
  virtual const SheetPageDescription& description() const = 0;
  // The page's widget inside the dialog (owned by `parent`).
  virtual QWidget* Create(QWidget* parent) = 0;
  // The dialog's OK and Cancel.
  virtual void Ok() = 0;
  virtual void Cancel() = 0;
};

// Takes a created page; true when the dialog will show it.
using AddPageCallback = int (*)(SheetPage* page, void* context);

// The flags VFWWDMExtension returns: pages were added (bit 31); the mapper
// hides its own picture-settings page (bit 0) and camera-control page
// (bit 2), and keeps its video-source page (bit 1 clear).
inline constexpr uint32_t kExtensionPagesAdded = 0x80000000u;
inline constexpr uint32_t kExtensionHidePictureSettings = 0x1;
inline constexpr uint32_t kExtensionHideVideoSource = 0x2;
inline constexpr uint32_t kExtensionHideCameraControl = 0x4;

// The bit VFWWDMExtension sets in the 32-bit word at byte offset 8 of the
// record `context` points to.
inline constexpr uint32_t kContextWordOffset = 8;
inline constexpr uint32_t kContextBit = 0x80;

}  // namespace zkm37::vfw

extern "C" uint32_t VFWWDMExtension(zkm37::vfw::DeviceControlCallback deviceControl,
                                    zkm37::vfw::AddPageCallback addPage, void* context);
