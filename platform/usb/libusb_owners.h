// Owners of libusb's objects: a context (libusb_exit), an open handle
// (libusb_close) and a device list (libusb_free_device_list, unreferencing its
// devices). libusb's own header stays out of the headers that hold them.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace zkm37::usb {

struct LibusbContextFree {
  void operator()(libusb_context* context) const;
};
struct LibusbHandleClose {
  void operator()(libusb_device_handle* handle) const;
};
struct LibusbListFree {
  void operator()(libusb_device** list) const;
};

using LibusbContext = std::unique_ptr<libusb_context, LibusbContextFree>;
using LibusbHandle = std::unique_ptr<libusb_device_handle, LibusbHandleClose>;

// A new context, or null with libusb's code in `rc`.
LibusbContext MakeLibusbContext(int& rc);
// `device` opened, or null with libusb's code in `rc`.
LibusbHandle OpenLibusbHandle(libusb_device* device, int& rc);

// The devices on the bus when the list was taken.
class LibusbDeviceList {
 public:
  // When the bus cannot be listed the list is empty and error() holds
  // libusb's code.
  explicit LibusbDeviceList(libusb_context* context);
  int error() const { return error_; }
  bool ok() const { return error_ == 0; }
  std::span<libusb_device* const> devices() const { return {list_.get(), count_}; }

 private:
  std::unique_ptr<libusb_device*, LibusbListFree> list_;
  size_t count_ = 0;
  int error_ = 0;
};

}  // namespace zkm37::usb
