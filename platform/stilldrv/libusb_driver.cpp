#include "platform/stilldrv/libusb_driver.h"

#include <libusb.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "platform/stilldrv/still_usb_device.h"
#include "platform/stilldrv/usb_device_file.h"

namespace zkm37::stilldrv {
namespace {

usb::UsbStatus ToStatus(int error) {
  switch (error) {
    case LIBUSB_SUCCESS:
      return usb::UsbStatus::kSuccess;
    case LIBUSB_ERROR_PIPE:
      return usb::UsbStatus::kStall;
    case LIBUSB_ERROR_TIMEOUT:
      return usb::UsbStatus::kTimeout;
    case LIBUSB_ERROR_NO_DEVICE:
      return usb::UsbStatus::kNoDevice;
    default:
      return usb::UsbStatus::kError;
  }
}

// Not-found maps to ENODEV like a vanished device: it arises when no device matches a path and
// when a camera has no bulk IN endpoint.
int ToErrno(int error) {
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return ENODEV;
    case LIBUSB_ERROR_BUSY:
      return EBUSY;
    case LIBUSB_ERROR_NO_MEM:
      return ENOMEM;
    default:
      return EIO;
  }
}

// "usb:BUS-PORT.PORT..." of a device; empty when its ports cannot be read.
std::string DevicePathOf(libusb_device* device) {
  // Bus 3 with port numbers 1 and 4 gives "usb:3-1.4"; a depth of 0 leaves just "usb:3".
  uint8_t ports[8];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  if (depth < 0) return {};
  std::string path = kUsbPathPrefix + std::to_string(libusb_get_bus_number(device));
  for (int i = 0; i < depth; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return path;
}

// The bulk IN endpoint of the still-mode interface; 0 when there is none.
uint8_t FindBulkIn(libusb_device* device) {
  // Zero can stand for "none" because an IN endpoint address has its top bit set, as in 0x81.
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return 0;
  uint8_t found = 0;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& iface = config->interface[i];
    for (int a = 0; a < iface.num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& alt = iface.altsetting[a];
      if (alt.bInterfaceNumber != kStillInterfaceNumber || alt.bAlternateSetting != 0) continue;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        if ((ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK &&
            (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN)) {
          found = ep.bEndpointAddress;
          break;
        }
      }
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

class UsbInterfaceList final : public InterfaceList {
 public:
  explicit UsbInterfaceList(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  EnumResult Interface(uint32_t index) override {
    if (index >= paths_.size()) return EnumResult::kNoMoreItems;
    return paths_[index].empty() ? EnumResult::kFailed : EnumResult::kOk;
  }
  bool InterfacePath(uint32_t index, std::string* path) override {
    if (index >= paths_.size() || paths_[index].empty()) return false;
    *path = paths_[index];
    return true;
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace

// One opened camera on the bus, shared by its control channel and its pipe.
class LibusbStillDriver::Session final : public StillUsbDevice {
 public:
  Session(usb::LibusbHandle handle, uint8_t bulkIn) : handle_(std::move(handle)), bulkIn_(bulkIn) {}
  ~Session() override {
    if (claimed_) libusb_release_interface(handle_.get(), kStillInterfaceNumber);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override {
    if (data.size() < setup.length) return {usb::UsbStatus::kError, 0};
    const int r =
        libusb_control_transfer(handle_.get(), setup.requestType, setup.request, setup.value,
                                setup.index, data.data(), setup.length, kUsbTimeoutMs);
    if (r < 0) return {ToStatus(r), 0};
    return {usb::UsbStatus::kSuccess, static_cast<size_t>(r)};
  }

  usb::ControlResult BulkIn(std::span<uint8_t> data) override {
    if (!claimed_ || bulkIn_ == 0) return {usb::UsbStatus::kError, 0};
    int transferred = 0;
    const int r = libusb_bulk_transfer(handle_.get(), bulkIn_, data.data(),
                                       static_cast<int>(data.size()), &transferred, kUsbTimeoutMs);
    // A time-out after some bytes ends a short transfer; the bytes are good.
    if (r == LIBUSB_SUCCESS || (r == LIBUSB_ERROR_TIMEOUT && transferred > 0)) {
      return {usb::UsbStatus::kSuccess, static_cast<size_t>(transferred)};
    }
    return {ToStatus(r), 0};
  }

  // Claims the still-mode interface for the pipe; a libusb error code.
  int Claim() {
    if (claimed_) return LIBUSB_SUCCESS;
    if (bulkIn_ == 0) return LIBUSB_ERROR_NOT_FOUND;
    libusb_set_auto_detach_kernel_driver(handle_.get(), 1);
    const int r = libusb_claim_interface(handle_.get(), kStillInterfaceNumber);
    claimed_ = r == LIBUSB_SUCCESS;
    return r;
  }

 private:
  usb::LibusbHandle handle_;
  uint8_t bulkIn_;
  bool claimed_ = false;
};

std::optional<std::pair<uint16_t, uint16_t>> ParseUsbId(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto parse = [](std::string_view part, uint16_t* out) {
    // At most four hexadecimal digits fit 16 bits, so from_chars cannot overflow. The end check
    // then rejects text like "12g9", where parsing stops at the g.
    if (part.empty() || part.size() > 4) return false;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out, 16);
    return ec == std::errc() && end == part.data() + part.size();
  };
  uint16_t vendor = 0, product = 0;
  const std::string_view view(text);
  if (!parse(view.substr(0, colon), &vendor) || !parse(view.substr(colon + 1), &product)) {
    return std::nullopt;
  }
  return std::make_pair(vendor, product);
}

LibusbStillDriver::LibusbStillDriver(uint16_t vendorId, uint16_t productId)
    : vendorId_(vendorId), productId_(productId) {}

LibusbStillDriver::~LibusbStillDriver() {
  // Every handle closes before the context ends.
  sessions_.clear();
}

bool LibusbStillDriver::EnsureContext() {
  if (context_) return true;
  if (initFailed_) return false;
  int rc = 0;
  context_ = usb::MakeLibusbContext(rc);
  if (!context_) {
    initFailed_ = true;
    return false;
  }
  return true;
}

std::unique_ptr<InterfaceList> LibusbStillDriver::ClassDevices(const Guid& interfaceClass) {
  std::lock_guard lock(mutex_);
  if (!EnsureContext()) return nullptr;
  std::vector<std::string> paths;
  if (interfaceClass != kStillInterfaceClass) return std::make_unique<UsbInterfaceList>(paths);
  const usb::LibusbDeviceList list(context_.get());
  if (!list.ok()) return nullptr;
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
    if (descriptor.idVendor != vendorId_ || descriptor.idProduct != productId_) continue;
    paths.push_back(DevicePathOf(device));  // empty: listed, but cannot be queried
  }
  return std::make_unique<UsbInterfaceList>(std::move(paths));
}

std::unique_ptr<DeviceFile> LibusbStillDriver::Open(const std::string& path, int* lastError) {
  const DevicePath device = SplitDevicePath(path);
  std::lock_guard lock(mutex_);
  const auto fail = [&](int error) -> std::unique_ptr<DeviceFile> {
    if (lastError) *lastError = error;
    return nullptr;
  };
  if (!EnsureContext()) return fail(ENODEV);

  std::shared_ptr<Session> session;
  if (auto it = sessions_.find(device.interfacePath); it != sessions_.end()) {
    session = it->second.lock();
  }
  if (!session) {
    const usb::LibusbDeviceList list(context_.get());
    if (!list.ok()) return fail(EIO);
    libusb_device* found = nullptr;
    for (libusb_device* candidate : list.devices()) {
      libusb_device_descriptor descriptor;
      if (libusb_get_device_descriptor(candidate, &descriptor) != LIBUSB_SUCCESS) continue;
      if (descriptor.idVendor == vendorId_ && descriptor.idProduct == productId_ &&
          DevicePathOf(candidate) == device.interfacePath) {
        found = candidate;
        break;
      }
    }
    int error = LIBUSB_ERROR_NOT_FOUND;
    usb::LibusbHandle handle;
    uint8_t bulkIn = 0;
    if (found) {
      bulkIn = FindBulkIn(found);
      handle = usb::OpenLibusbHandle(found, error);
    }
    if (error != LIBUSB_SUCCESS) return fail(ToErrno(error));
    session = std::make_shared<Session>(std::move(handle), bulkIn);
    sessions_[device.interfacePath] = session;
  }
  if (device.pipe) {
    const int error = session->Claim();
    if (error != LIBUSB_SUCCESS) return fail(ToErrno(error));
    return MakePipeFile(std::move(session));
  }
  return MakeControlFile(std::move(session));
}

}  // namespace zkm37::stilldrv
