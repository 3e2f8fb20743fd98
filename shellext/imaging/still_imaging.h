// The imaging services over the still-mode transport: the still cameras that
// the still-mode driver layer finds, their two storages' files as items.
//
// A device is the camera at one interface path: every call looks the path up
// again and opens the camera for that call only, so a camera that was
// unplugged fails the call (and one that comes back works again), and a
// different camera that took its number is never touched.
#pragma once

#include <string>

#include "shellext/imaging/imaging_services.h"

namespace zkm37::imaging {

// The key under which the still camera's desktop extensions register (the
// camera's imaging user-interface class).
inline constexpr const char* kStillCameraUiClass = "{5E8C3A0B-6F0D-4B7E-9C21-7A3F2D9E1B64}";

// Storage names in full names: storage 0 and storage 1.
inline constexpr const char* kStorageNames[2] = {"Internal", "Card"};

// The item name of a camera entry name: "NAME    .EXT " becomes "NAME.EXT";
// any byte that is not printable ASCII, and the separators ':' '\' '/', become
// '_' (names come from the camera).
std::string ItemNameOfEntry(const char* entryName);

// Item type flags of a camera file type (17-23).
uint32_t ItemTypeOfFileType(int16_t fileType);

class StillDeviceManager final : public DeviceManager {
 public:
  // Transfers write into `transferFolder` (empty: the user's temporary
  // folder, $TMPDIR or /tmp).
  explicit StillDeviceManager(std::string transferFolder = {});

  HRESULT EnumDevices(std::vector<DeviceInfo>* devices) override;
  HRESULT CreateDevice(const std::string& deviceId, ItemPtr* root) override;

 private:
  std::string transferFolder_;
};

}  // namespace zkm37::imaging
