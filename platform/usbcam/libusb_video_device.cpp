#include "platform/usbcam/libusb_video_device.h"

#include <libusb.h>

#include <cstring>

#include "common/log.h"

namespace zkm37::usbcam {
namespace {

// Maps transfer status codes, here those of single packets. Anything without a case of its own,
// such as an overflow or a cancelled packet, becomes kError.
usb::UsbStatus FromLibusb(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return usb::UsbStatus::kSuccess;
    case LIBUSB_TRANSFER_STALL:
      return usb::UsbStatus::kStall;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return usb::UsbStatus::kTimeout;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return usb::UsbStatus::kNoDevice;
    default:
      return usb::UsbStatus::kError;
  }
}

std::string LibusbError(const char* what, int code) {
  return std::string(what) + ": " + libusb_strerror(static_cast<libusb_error>(code));
}

}  // namespace

bool FindLibusbCameras(std::vector<LibusbCameraLocation>& found, std::string* error) {
  found.clear();
  int rc = 0;
  const usb::LibusbContext context = usb::MakeLibusbContext(rc);
  if (!context) {
    if (error) *error = LibusbError("libusb cannot start", rc);
    return false;
  }
  const usb::LibusbDeviceList list(context.get());
  if (!list.ok()) {
    if (error) *error = LibusbError("libusb cannot list the USB devices", list.error());
    return false;
  }
  for (libusb_device* device : list.devices()) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) != 0) continue;
    if (d.idVendor == kVideoVendorId && d.idProduct == kVideoProductId) {
      found.push_back({libusb_get_bus_number(device), libusb_get_device_address(device)});
    }
  }
  return true;
}

std::unique_ptr<LibusbVideoDevice> LibusbVideoDevice::Open(kernel::Clock& clock,
                                                           const LibusbCameraLocation& where,
                                                           std::string* error) {
  int rc = 0;
  usb::LibusbContext context = usb::MakeLibusbContext(rc);
  if (!context) {
    if (error) *error = LibusbError("libusb cannot start", rc);
    return nullptr;
  }
  usb::LibusbHandle handle;
  rc = LIBUSB_ERROR_NOT_FOUND;
  {
    const usb::LibusbDeviceList list(context.get());
    for (libusb_device* device : list.devices()) {
      if (libusb_get_bus_number(device) == where.bus &&
          libusb_get_device_address(device) == where.address) {
        handle = usb::OpenLibusbHandle(device, rc);
        break;
      }
    }
  }
  if (rc == 0) {
    libusb_set_auto_detach_kernel_driver(handle.get(), 1);
    rc = libusb_claim_interface(handle.get(), 0);
  }
  if (rc != 0) {
    if (error) *error = LibusbError("cannot open the camera", rc);
    return nullptr;
  }
  return std::unique_ptr<LibusbVideoDevice>(
      new LibusbVideoDevice(clock, std::move(context), std::move(handle)));
}

LibusbVideoDevice::LibusbVideoDevice(kernel::Clock& clock, usb::LibusbContext context,
                                     usb::LibusbHandle handle)
    : clock_(clock), context_(std::move(context)), handle_(std::move(handle)) {
  events_ = std::thread([this] { EventLoop(); });
}

LibusbVideoDevice::~LibusbVideoDevice() {
  StopStreaming();
  // The event thread ends before the handle and the context go: closing a
  // handle under a running event loop (of a camera that left the bus) trips
  // libusb's own lock checks.
  running_ = false;
  libusb_interrupt_event_handler(context_.get());
  if (events_.joinable()) events_.join();
  if (gone_) {
    // A camera that left the bus: libusb (1.0.26) aborts on a lock still held
    // when such a handle or its context is destroyed, so both are left to the
    // process's end (one camera's handle, once).
    (void)handle_.release();
    (void)context_.release();
    return;
  }
  libusb_release_interface(handle_.get(), 0);
  // The handle closes before the context ends (members go in reverse order).
}

void LibusbVideoDevice::EventLoop() {
  while (running_) {
    timeval tv{0, 100000};
    libusb_handle_events_timeout_completed(context_.get(), &tv, nullptr);
  }
}

std::vector<uint8_t> LibusbVideoDevice::ConfigurationDescriptor() {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(handle_.get()), &config) != 0)
    return {};
  // The whole descriptor as the device sent it: ask for it again by its length.
  std::vector<uint8_t> bytes(config->wTotalLength);
  const int rc = libusb_get_descriptor(handle_.get(), LIBUSB_DT_CONFIG, 0, bytes.data(),
                                       static_cast<int>(bytes.size()));
  libusb_free_config_descriptor(config);
  if (rc < 0) return {};
  bytes.resize(static_cast<size_t>(rc));
  return bytes;
}

usb::ControlResult LibusbVideoDevice::Control(const usb::ControlSetup& setup,
                                              std::span<uint8_t> data) {
  const uint16_t length = static_cast<uint16_t>(std::min<size_t>(setup.length, data.size()));
  const int rc =
      libusb_control_transfer(handle_.get(), setup.requestType, setup.request, setup.value,
                              setup.index, data.data(), length, kControlTimeoutMs);
  usb::ControlResult result;
  if (rc >= 0) {
    result.transferred = static_cast<size_t>(rc);
  } else {
    if (rc == LIBUSB_ERROR_NO_DEVICE) clock_.Notify([this] { gone_ = true; });
    result.status = rc == LIBUSB_ERROR_PIPE        ? usb::UsbStatus::kStall
                    : rc == LIBUSB_ERROR_TIMEOUT   ? usb::UsbStatus::kTimeout
                    : rc == LIBUSB_ERROR_NO_DEVICE ? usb::UsbStatus::kNoDevice
                                                   : usb::UsbStatus::kError;
  }
  return result;
}

bool LibusbVideoDevice::SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) {
  StopStreaming();
  if (const int rc = libusb_set_interface_alt_setting(handle_.get(), interfaceNumber, altSetting);
      rc != 0) {
    ZKM37_LOG(kUsb, kInfo, "alternate setting %u refused: %s", unsigned{altSetting},
              libusb_strerror(static_cast<libusb_error>(rc)));
    return false;
  }
  // The setting's isochronous IN endpoint and its packet size.
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(handle_.get()), &config) != 0)
    return false;
  uint8_t endpoint = 0;
  uint16_t packetSize = 0;
  if (interfaceNumber < config->bNumInterfaces) {
    const libusb_interface& iface = config->interface[interfaceNumber];
    for (int a = 0; a < iface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = iface.altsetting[a];
      if (alt.bAlternateSetting != altSetting) continue;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        if ((ep.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS &&
            (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
          endpoint = ep.bEndpointAddress;
          packetSize = ep.wMaxPacketSize & 0x7FF;
          break;
        }
      }
    }
  }
  libusb_free_config_descriptor(config);
  if (endpoint == 0 || packetSize == 0) return true;  // a setting without packets
  return StartStreaming(endpoint, packetSize);
}

bool LibusbVideoDevice::StartStreaming(uint8_t endpoint, uint16_t packetSize) {
  streaming_ = true;
  transferFailed_ = false;
  buffers_.assign(kTransfers, std::vector<uint8_t>(size_t{packetSize} * kPacketsPerTransfer));
  for (int i = 0; i < kTransfers; ++i) {
    libusb_transfer* t = libusb_alloc_transfer(kPacketsPerTransfer);
    if (t == nullptr) break;
    libusb_fill_iso_transfer(t, handle_.get(), endpoint, buffers_[static_cast<size_t>(i)].data(),
                             packetSize * kPacketsPerTransfer, kPacketsPerTransfer, &Completed,
                             this, 1000);
    libusb_set_iso_packet_lengths(t, packetSize);
    if (libusb_submit_transfer(t) != 0) {
      libusb_free_transfer(t);
      break;
    }
    transfers_.push_back(t);
    ++inFlight_;
  }
  if (transfers_.empty()) {
    ZKM37_LOG(kUsb, kWarning, "no transfer could be started on endpoint 0x%02X",
              unsigned{endpoint});
    streaming_ = false;
    return false;
  }
  return true;
}

void LibusbVideoDevice::StopStreaming() {
  if (transfers_.empty()) return;
  // Cleared before the cancels, so that a completion testing it afterwards lets its transfer rest
  // instead of resubmitting it.
  streaming_ = false;
  for (libusb_transfer* t : transfers_) libusb_cancel_transfer(t);
  // The event thread completes the cancelled transfers; wait for the last one.
  clock_.WaitFor([this] { return inFlight_.load() == 0; }, nullptr, 2000);
  if (inFlight_.load() == 0) {
    for (libusb_transfer* t : transfers_) libusb_free_transfer(t);
  }  // else: leaked rather than freed while the controller may still use them
  transfers_.clear();
  // Packets of the old setting must not reach a reader after the next setting has started.
  clock_.Notify([this] { queue_.clear(); });
}

void LibusbVideoDevice::Completed(libusb_transfer* transfer) {
  static_cast<LibusbVideoDevice*>(transfer->user_data)->OnCompleted(transfer);
}

void LibusbVideoDevice::OnCompleted(libusb_transfer* transfer) {
  if (transfer->status == LIBUSB_TRANSFER_COMPLETED && streaming_) {
    clock_.Notify([&] {
      for (int i = 0; i < transfer->num_iso_packets; ++i) {
        const libusb_iso_packet_descriptor& d = transfer->iso_packet_desc[i];
        if (queue_.size() >= kQueueLimit) {
          queue_.pop_front();
          if (dropped_++ == 0) {
            ZKM37_LOG(kUsb, kInfo, "first packet dropped: the driver fell %zu packets behind",
                      kQueueLimit);
          }
        }
        usb::IsoPacket& p = queue_.emplace_back();
        p.status = FromLibusb(d.status);
        const uint8_t* bytes =
            libusb_get_iso_packet_buffer_simple(transfer, static_cast<unsigned>(i));
        if (bytes != nullptr) p.bytes.assign(bytes, bytes + d.actual_length);
      }
    });
    const int rc = libusb_submit_transfer(transfer);
    if (rc == 0) return;
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
      gone_ = true;
    } else if (!transferFailed_.exchange(true)) {
      ZKM37_LOG(kUsb, kWarning, "%s",
                LibusbError("a transfer could not be sent again", rc).c_str());
    }
  } else if (transfer->status != LIBUSB_TRANSFER_CANCELLED &&
             transfer->status != LIBUSB_TRANSFER_NO_DEVICE && !transferFailed_.exchange(true)) {
    ZKM37_LOG(kUsb, kWarning, "a transfer failed (%s); it is not sent again",
              libusb_error_name(transfer->status));
  }
  // Cancelled, failed or the device is gone: the transfer rests.
  clock_.Notify([&] {
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
    --inFlight_;
  });
}

void LibusbVideoDevice::NextIsoPacket(usb::IsoPacket& packet) {
  // Queued packets are handed out before an unplugged camera is reported, because the taking step
  // tests the queue first.
  bool got = clock_.WaitFor([this] { return !queue_.empty() || gone_; },
                            [&] {
                              if (queue_.empty()) {  // unplugged
                                packet.status = usb::UsbStatus::kNoDevice;
                                packet.bytes.clear();
                                return;
                              }
                              packet.status = queue_.front().status;
                              // Swapping hands over the bytes without copying them; the caller's
                              // old buffer goes away with the popped entry.
                              packet.bytes.swap(queue_.front().bytes);
                              queue_.pop_front();
                            },
                            kPacketWaitMs);
  // Nothing arrived within kPacketWaitMs. The bytes are cleared so that the reused packet does not
  // show the previous one's data.
  if (!got) {
    packet.status = usb::UsbStatus::kTimeout;
    packet.bytes.clear();
  }
}

}  // namespace zkm37::usbcam
