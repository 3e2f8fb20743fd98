// Runs the storage access layer against a camera whose every answer comes
// from the fuzzer: control transfers that succeed or stall with any bytes,
// busy bytes, listings and file data of any length, short and failed pipe
// reads. Nothing may read or write outside its buffers, and every wait ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/fuzz_target.h"
#include "platform/kernel/virtual_clock.h"
#include "platform/stilldrv/usb_device_file.h"
#include "stillcam/still_environment.h"
#include "stillcam/storage_access.h"

using namespace zkm37;

namespace {

// The camera's answers, taken from the input in order; once it runs out the
// camera is idle and answers zeros.
class ScriptedCamera final : public stilldrv::StillUsbDevice {
 public:
  // Keeps the pointer without copying, so the input must outlive the camera.
  ScriptedCamera(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override {
    // Each control transfer uses up one byte for its outcome and then one for each data byte.
    // Modes 7, 15, 23 and so on stall. Past the end the mode is 0, which succeeds with zeros, so a
    // status poll reads idle and waits can finish.
    const uint8_t mode = Next();
    if (mode % 8 == 7) return {usb::UsbStatus::kStall, 0};
    const size_t n = std::min<size_t>(data.size(), setup.length);
    for (size_t i = 0; i < n; ++i) data[i] = Next();
    return {usb::UsbStatus::kSuccess, n};
  }

  usb::ControlResult BulkIn(std::span<uint8_t> data) override {
    const uint8_t mode = Next();
    // Of every 16 modes one times out and one is a short read, whose length comes from a further
    // input byte and may be 0. The others fill the whole buffer.
    if (mode % 16 == 15) return {usb::UsbStatus::kTimeout, 0};
    size_t n = data.size();
    if (mode % 16 == 14) n = std::min<size_t>(n, Next());  // a short read
    for (size_t i = 0; i < n; ++i) data[i] = Next();
    return {usb::UsbStatus::kSuccess, n};
  }

 private:
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Presents one camera at index 0. Control and pipe files share the same ScriptedCamera, so both
// draw from a single stream and the order of calls decides which input bytes each one gets.
class ScriptedDriver final : public stilldrv::StillDriver {
 public:
  explicit ScriptedDriver(std::shared_ptr<ScriptedCamera> camera) : camera_(std::move(camera)) {}

  class List final : public stilldrv::InterfaceList {
   public:
    stilldrv::EnumResult Interface(uint32_t index) override {
      return index == 0 ? stilldrv::EnumResult::kOk : stilldrv::EnumResult::kNoMoreItems;
    }
    bool InterfacePath(uint32_t index, std::string* path) override {
      if (index != 0) return false;
      *path = "fuzz:camera";
      return true;
    }
  };

  std::unique_ptr<stilldrv::InterfaceList> ClassDevices(const stilldrv::Guid&) override {
    return std::make_unique<List>();
  }
  std::unique_ptr<stilldrv::DeviceFile> Open(const std::string& path, int*) override {
    // A path with a pipe part after the device gets the bulk side, any other path the control
    // side.
    if (stilldrv::SplitDevicePath(path).pipe) return stilldrv::MakePipeFile(camera_);
    return stilldrv::MakeControlFile(camera_);
  }

 private:
  std::shared_ptr<ScriptedCamera> camera_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::stillcam;
  kernel::VirtualClock clock;
  ScriptedDriver driver(std::make_shared<ScriptedCamera>(data, size));
  // Declared after the driver and the clock, so it is destroyed before the objects it refers to.
  ScopedStillEnvironment env(driver, clock);

  auto context = TRVCTL_NewInit(0);
  // The one interface always exists and opens, so a missing context counts as a failure whatever
  // the input.
  if (!context) __builtin_trap();
  TRVCTL_LoadDirectories(context.get());
  for (int32_t storage = 0; storage < 2; ++storage) {
    const DirectoryRecord& record = context->directories[storage];
    // The camera chooses the listing's length, and the limit has to hold for any answer it gives.
    if (record.listing.size() > kMaxListingLength) __builtin_trap();
    int32_t count = 0;
    Ignore(TRVCTL_GetItemCount(context.get(), storage, &count));
    // At most six items per storage, which bounds the work for one input however many entries a
    // listing claims.
    for (int32_t item = 0; item < std::min<int32_t>(record.validCount, 6); ++item) {
      uint32_t length = 0;
      int16_t type = 0;
      EntryName name{};
      if (FAILED(TRVCTL_GetItemInfo(context.get(), storage, item, &length, &type, &name))) continue;
      // The name must contain a terminator inside its array, otherwise code that treats it as a
      // string would run past the end.
      if (!std::memchr(name.data(), 0, name.size())) __builtin_trap();
      // The length comes from the camera and may be huge, so the buffer stops at 64 KiB. ReadItem
      // is told the real buffer size and must respect it when the item claims more.
      std::vector<uint8_t> buffer(std::min<uint32_t>(length, 65536));
      TRVCTL_ReadItem(context.get(), storage, item, buffer.data(),
                      static_cast<uint32_t>(buffer.size()), &type, nullptr, nullptr);
    }
  }
  // The remaining commands run whether or not the directories loaded, with their results ignored:
  // only memory errors, traps and endless waits matter here.
  TRVCTL_DeleteItem(context.get(), 0, 0);
  TRVCTL_GetCapacity(context.get(), 1);
  TRVCTL_GetMemoryLevel(context.get(), 0);
  uint16_t version = 0;
  TRVCTL_GetFirmwareVersion(context.get(), &version);
  TRVCTL_SendRequest10(context.get());
  TRVCTL_FormatStorage(context.get(), 1);
  // Comes last because it takes the context over; nothing may use it afterwards.
  TRVCTL_Reset(std::move(context));
  return 0;
}
