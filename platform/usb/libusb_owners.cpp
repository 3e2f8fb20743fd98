#include "platform/usb/libusb_owners.h"

#include <libusb.h>

namespace zkm37::usb {

void LibusbContextFree::operator()(libusb_context* context) const {
  libusb_exit(context);
}

void LibusbHandleClose::operator()(libusb_device_handle* handle) const {
  libusb_close(handle);
}

void LibusbListFree::operator()(libusb_device** list) const {
  libusb_free_device_list(list, 1);
}

LibusbContext MakeLibusbContext(int& rc) {
  libusb_context* context = nullptr;
  rc = libusb_init(&context);
  if (rc != 0) return nullptr;
  return LibusbContext(context);
}

LibusbHandle OpenLibusbHandle(libusb_device* device, int& rc) {
  libusb_device_handle* opened = nullptr;
  rc = libusb_open(device, &opened);
  if (rc != 0) return nullptr;
  return LibusbHandle(opened);
}

LibusbDeviceList::LibusbDeviceList(libusb_context* context) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) {
    error_ = static_cast<int>(count);
    return;
  }
  list_.reset(list);
  count_ = static_cast<size_t>(count);
}

}  // namespace zkm37::usb
