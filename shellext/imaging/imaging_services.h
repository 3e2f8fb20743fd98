// The imaging services: what a camera folder and its extensions ask of the
// desktop's imaging layer. A device manager lists the still cameras by device
// id and creates a device (its root item) from an id; items carry full names
// and type flags, answer commands (delete every item) and transfer their data
// to a file that the layer chooses, telling a data callback how far it got.
//
// Full names: a device's items are named "Root\STORAGE\NAME.EXT" below its
// root item "Root"; a desktop shell names a selection "DEVICE ID:FULL NAME"
// (the device id itself holds no colon).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

namespace zkm37::imaging {

// Item type flags (several at once).
namespace item_type {
inline constexpr uint32_t kImage = 0x1;
inline constexpr uint32_t kFile = 0x2;
inline constexpr uint32_t kFolder = 0x4;
inline constexpr uint32_t kRoot = 0x8;
inline constexpr uint32_t kAudio = 0x20;
inline constexpr uint32_t kDevice = 0x40;
inline constexpr uint32_t kVideo = 0x10000;
}  // namespace item_type

// Commands a root item takes.
enum class DeviceCommand {
  kDeleteAllItems,  // erases every picture, clip and sound on the camera
};

// Progress of a transfer: message kStatus with percentComplete, then kData
// once the file is complete. A failing answer (negative) or S_FALSE cancels.
namespace callback_message {
inline constexpr int32_t kStatus = 1;
inline constexpr int32_t kData = 2;
}  // namespace callback_message

class DataCallback {
 public:
  virtual ~DataCallback() = default;
  virtual HRESULT BandedDataCallback(int32_t message, int32_t status, int32_t percentComplete,
                                     int32_t offset, int32_t length, int32_t reserved,
                                     int32_t resultLength, const uint8_t* buffer) = 0;
};

// A transferred file, chosen by the layer. Releasing it (destruction) removes
// the file.
class StorageMedium {
 public:
  StorageMedium() = default;
  explicit StorageMedium(std::string fileName) : fileName_(std::move(fileName)) {}
  ~StorageMedium() { Release(); }
  StorageMedium(StorageMedium&& other) noexcept : fileName_(std::move(other.fileName_)) {
    other.fileName_.clear();
  }
  StorageMedium& operator=(StorageMedium&& other) noexcept;
  StorageMedium(const StorageMedium&) = delete;
  StorageMedium& operator=(const StorageMedium&) = delete;

  const std::string& fileName() const { return fileName_; }
  void Release();

 private:
  std::string fileName_;
};

class Item;
using ItemPtr = std::shared_ptr<Item>;

class Item {
 public:
  virtual ~Item() = default;

  virtual std::string FullName() const = 0;
  // The last part of the full name ("PICT0001.JPG", or the camera's name for
  // the root item).
  virtual std::string Name() const = 0;
  virtual uint32_t Type() const = 0;
  // Bytes a transfer gives (0 for the root).
  virtual uint64_t Size() const = 0;

  // The root item's items, read from the camera now.
  virtual HRESULT EnumChildItems(std::vector<ItemPtr>* items) = 0;
  // An item by its full name below this root; E_INVALIDARG when there is none.
  virtual HRESULT FindItemByName(const std::string& fullName, ItemPtr* item) = 0;
  // A command; `result` receives an item when the command makes one.
  virtual HRESULT DeviceCommand(DeviceCommand command, ItemPtr* result) = 0;

  // Whether the item's data can be transferred (its data transfer side).
  virtual bool CanTransfer() const = 0;
  // Transfers the item into a new file of the layer's choice.
  virtual HRESULT TransferToFile(DataCallback* callback, StorageMedium* medium) = 0;
};

struct DeviceInfo {
  std::string id;         // "{CLASS}\NNNN"
  std::string name;       // for people: "ZKM37 still camera 1"
  std::string port;       // where it is attached (its interface path)
  std::string uiClassId;  // the key under which its desktop extensions register
};

class DeviceManager {
 public:
  virtual ~DeviceManager() = default;
  virtual HRESULT EnumDevices(std::vector<DeviceInfo>* devices) = 0;
  // The device's root item; E_INVALIDARG for an unknown id, E_FAIL when the
  // camera cannot be reached.
  virtual HRESULT CreateDevice(const std::string& deviceId, ItemPtr* root) = 0;
};

}  // namespace zkm37::imaging
