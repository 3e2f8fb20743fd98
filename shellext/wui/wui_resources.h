// The extension's resources: its strings, the "Camera Memory" page's dialog
// and the camera icon.
#pragma once

#include <cstdint>
#include <string>

#include "shellext/shell/shell.h"

namespace zkm37::wui {

inline constexpr int kStringConfirmClear = 101;
inline constexpr int kStringCaption = 102;
inline constexpr int kStringCameraNotAvailable = 103;
inline constexpr int kStringMemoryEmpty = 104;
inline constexpr int kStringPreviewCommand = 106;

inline constexpr int kDialogCameraMemory = 106;
inline constexpr int kButtonClearMemory = 201;
inline constexpr int kIconCamera = 202;

// The largest icon drawn.
inline constexpr uint32_t kMaxIconSize = 256;

// A string by its id; empty for an id the table does not hold.
const std::string& LoadString(int id);

// The "Camera Memory" page.
const shell::DialogTemplate& CameraMemoryDialog();

// The camera icon drawn at `size` x `size` pixels; false for a size of 0 or
// above kMaxIconSize.
bool DrawCameraIcon(uint32_t size, shell::Icon* icon);

}  // namespace zkm37::wui
