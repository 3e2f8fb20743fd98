#include "platform/stilldrv/combined_driver.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "platform/kernel/clock.h"
#include "platform/stilldrv/libusb_driver.h"

namespace zkm37::stilldrv {
namespace {

// A driver's list is walked until its end once; beyond this many interfaces a
// driver is not asked further.
constexpr uint32_t kMaxInterfacesPerDriver = 4096;

// Maps one index onto several lists by the counts taken in Append. With lists of 2 and 3 entries,
// index 3 becomes entry 1 of the second, and index 5 is past the end.
class CombinedInterfaceList final : public InterfaceList {
 public:
  void Append(std::unique_ptr<InterfaceList> list) {
    uint32_t n = 0;
    while (n < kMaxInterfacesPerDriver && list->Interface(n) != EnumResult::kNoMoreItems) ++n;
    // Any answer but kNoMoreItems was counted as a place, errors included, so later indexes stay
    // aligned. An empty list is dropped.
    if (n > 0) lists_.push_back({std::move(list), n});
  }

  EnumResult Interface(uint32_t index) override {
    // Find also rewrites index, from the joined numbering to the found list's own.
    InterfaceList* list = Find(&index);
    return list ? list->Interface(index) : EnumResult::kNoMoreItems;
  }

  bool InterfacePath(uint32_t index, std::string* path) override {
    InterfaceList* list = Find(&index);
    return list && list->InterfacePath(index, path);
  }

 private:
  InterfaceList* Find(uint32_t* index) {
    for (auto& [list, count] : lists_) {
      if (*index < count) return list.get();
      *index -= count;
    }
    return nullptr;
  }

  struct Entry {
    std::unique_ptr<InterfaceList> list;
    uint32_t count;
  };
  std::vector<Entry> lists_;
};

}  // namespace

void CombinedStillDriver::Add(std::string prefix, std::unique_ptr<StillDriver> driver) {
  parts_.push_back({std::move(prefix), std::move(driver)});
}

std::unique_ptr<InterfaceList> CombinedStillDriver::ClassDevices(const Guid& interfaceClass) {
  auto combined = std::make_unique<CombinedInterfaceList>();
  bool any = false;
  for (auto& part : parts_) {
    if (auto list = part.driver->ClassDevices(interfaceClass)) {
      any = true;
      combined->Append(std::move(list));
    }
  }
  // Null means that no driver returned a list; lists that are merely empty still give an object.
  if (!any) return nullptr;
  return combined;
}

std::unique_ptr<DeviceFile> CombinedStillDriver::Open(const std::string& path, int* lastError) {
  for (auto& part : parts_) {
    // The first matching prefix in the order of Add decides; if that driver fails, no other is
    // tried.
    if (std::string_view(path).starts_with(part.prefix)) return part.driver->Open(path, lastError);
  }
  if (lastError) *lastError = ENOENT;
  return nullptr;
}

namespace {
std::atomic<EmulatedDriverMaker> emulatedMaker{nullptr};
}  // namespace

void InstallEmulatedDriver(EmulatedDriverMaker maker) {
  emulatedMaker.store(maker);
}

std::unique_ptr<StillDriver> MakeSystemStillDriver(kernel::Clock& clock) {
  auto d = std::make_unique<CombinedStillDriver>();
  const EmulatedDriverMaker maker = emulatedMaker.load();
  // Needs both an installed maker and a non-empty variable.
  if (const char* root = std::getenv(kStillEmulatorVariable); maker && root && *root) {
    d->Add(kEmulatedPathPrefix, maker(clock, root));
  }
  uint16_t vendor = kStillVendorId;
  uint16_t product = kStillProductId;
  if (const char* id = std::getenv(kStillUsbIdVariable); id && *id) {
    // An id that does not parse leaves both defaults in place.
    if (auto parsed = ParseUsbId(id)) std::tie(vendor, product) = *parsed;
  }
  d->Add(kUsbPathPrefix, std::make_unique<LibusbStillDriver>(vendor, product));
  return d;
}

}  // namespace zkm37::stilldrv
