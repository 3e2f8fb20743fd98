/*
 * Drives a camera through libusb with one event thread per open device. Selecting an alternate
 * setting stops the old stream, finds the setting's isochronous IN endpoint and submits a ring of
 * transfers; each completion copies its packets into queue_ and resubmits itself, and
 * NextIsoPacket takes them out in order. The queue and the wake-ups go through the clock's Notify
 * and WaitFor. inFlight_ counts submitted transfers that have not come to rest, and teardown waits
 * for it to reach 0 while the event thread still runs.
 */
#include "platform/usbcam/libusb_video_device.h"

#include <libusb.h>

#include <cstring>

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

// Uses a libusb context of its own for the length of the call. Only bus and address numbers are
// kept, so nothing in `found` depends on the context after it is closed.
bool FindLibusbCameras(std::vector<LibusbCameraLocation>& found, std::string* error) {
  found.clear();
  libusb_context* context = nullptr;
  if (int rc = libusb_init(&context); rc != 0) {
    if (error) *error = LibusbError("libusb cannot start", rc);
    return false;
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) {
    if (error) *error = LibusbError("libusb cannot list the USB devices", static_cast<int>(count));
    libusb_exit(context);
    return false;
  }
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor d{};
    // A device whose descriptor cannot be read is passed over, so it does not hide the others.
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    if (d.idVendor == kVideoVendorId && d.idProduct == kVideoProductId) {
      found.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
    }
  }
  // The 1 also drops the list's reference on each device.
  libusb_free_device_list(list, 1);
  libusb_exit(context);
  return true;
}

std::unique_ptr<LibusbVideoDevice> LibusbVideoDevice::Open(kernel::Clock& clock,
                                                           const LibusbCameraLocation& where,
                                                           std::string* error) {
  libusb_context* context = nullptr;
  if (int rc = libusb_init(&context); rc != 0) {
    if (error) *error = LibusbError("libusb cannot start", rc);
    return nullptr;
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  libusb_device_handle* handle = nullptr;
  // Stays in place when no device matches and also when listing failed, because a negative count
  // skips the loop. A camera plugged in again usually has a new address and so is not found at its
  // old location.
  int rc = LIBUSB_ERROR_NOT_FOUND;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(list[i]) == where.bus &&
        libusb_get_device_address(list[i]) == where.address) {
      rc = libusb_open(list[i], &handle);
      break;
    }
  }
  // An opened handle holds its own reference to the device, so the list can go while the handle
  // stays in use.
  if (count >= 0) libusb_free_device_list(list, 1);
  if (rc == 0) {
    // Lets the claim below take the interface from a kernel driver. The result is not checked,
    // because the claim decides whether the camera can be used.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, 0);
    // Closed here so that the shared failure path below has only the context left to release.
    if (rc != 0) libusb_close(handle);
  }
  if (rc != 0) {
    if (error) *error = LibusbError("cannot open the camera", rc);
    libusb_exit(context);
    return nullptr;
  }
  // From here on the object owns both the context and the handle.
  return std::unique_ptr<LibusbVideoDevice>(new LibusbVideoDevice(clock, context, handle));
}

LibusbVideoDevice::LibusbVideoDevice(kernel::Clock& clock, libusb_context* context,
                                     libusb_device_handle* handle)
    : clock_(clock), context_(context), handle_(handle) {
  // Started in the body, after all members are initialised, because the loop reads running_ and
  // context_ at once.
  events_ = std::thread([this] { EventLoop(); });
}

LibusbVideoDevice::~LibusbVideoDevice() {
  // Must come while the event thread still runs, since that thread completes the cancelled
  // transfers this call waits for.
  StopStreaming();
  // The event thread ends before the handle and the context go: closing a
  // handle under a running event loop (of a camera that left the bus) trips
  // libusb's own lock checks.
  running_ = false;
  // Wakes the event loop early instead of letting it sleep out its 100 ms time-out.
  libusb_interrupt_event_handler(context_);
  if (events_.joinable()) events_.join();
  if (gone_) {
    // A camera that left the bus: libusb (1.0.26) aborts on a lock still held
    // when such a handle or its context is destroyed, so both are left to the
    // process's end (one camera's handle, once).
    return;
  }
  libusb_release_interface(handle_, 0);
  libusb_close(handle_);
  libusb_exit(context_);
}

void LibusbVideoDevice::EventLoop() {
  while (running_) {
    // 100 ms at most per round, so the loop notices a cleared running_ even when no USB event
    // arrives.
    timeval tv{0, 100000};
    libusb_handle_events_timeout_completed(context_, &tv, nullptr);
  }
}

std::vector<uint8_t> LibusbVideoDevice::ConfigurationDescriptor() {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) return {};
  // The whole descriptor as the device sent it: ask for it again by its length.
  std::vector<uint8_t> bytes(config->wTotalLength);
  const int rc = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, 0, bytes.data(),
                                       static_cast<int>(bytes.size()));
  libusb_free_config_descriptor(config);
  if (rc < 0) return {};
  // The device may send fewer bytes than announced; the vector then shrinks to what arrived.
  bytes.resize(static_cast<size_t>(rc));
  return bytes;
}

usb::ControlResult LibusbVideoDevice::Control(const usb::ControlSetup& setup,
                                              std::span<uint8_t> data) {
  // The smaller of the two lengths keeps libusb inside the caller's buffer: a setup length of 8
  // with a 2-byte span moves at most 2 bytes.
  const uint16_t length = static_cast<uint16_t>(std::min<size_t>(setup.length, data.size()));
  const int rc = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                         setup.index, data.data(), length, kControlTimeoutMs);
  usb::ControlResult result;
  if (rc >= 0) {
    result.transferred = static_cast<size_t>(rc);
  } else {
    // Set through Notify so that a NextIsoPacket waiting for packets learns of the unplugged
    // camera at once, not after its time-out.
    if (rc == LIBUSB_ERROR_NO_DEVICE) clock_.Notify([this] { gone_ = true; });
    result.status = rc == LIBUSB_ERROR_PIPE        ? usb::UsbStatus::kStall
                    : rc == LIBUSB_ERROR_TIMEOUT   ? usb::UsbStatus::kTimeout
                    : rc == LIBUSB_ERROR_NO_DEVICE ? usb::UsbStatus::kNoDevice
                                                   : usb::UsbStatus::kError;
  }
  return result;
}

bool LibusbVideoDevice::SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) {
  // Transfers of the old setting must be finished before its endpoint goes away.
  StopStreaming();
  if (libusb_set_interface_alt_setting(handle_, interfaceNumber, altSetting) != 0) return false;
  // The setting's isochronous IN endpoint and its packet size.
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) return false;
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
          // The low 11 bits hold the packet size in bytes; the bits above them describe other
          // properties and would inflate it.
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
  // Set before the first submit, because a transfer may complete while the loop is still
  // submitting others, and OnCompleted resubmits only while this is true.
  streaming_ = true;
  // One buffer per transfer with room for 32 full packets: with 1023-byte packets that is 32736
  // bytes. At one packet per millisecond, 8 transfers cover 256 ms.
  buffers_.assign(kTransfers, std::vector<uint8_t>(size_t{packetSize} * kPacketsPerTransfer));
  for (int i = 0; i < kTransfers; ++i) {
    libusb_transfer* t = libusb_alloc_transfer(kPacketsPerTransfer);
    if (t == nullptr) break;
    libusb_fill_iso_transfer(t, handle_, endpoint, buffers_[static_cast<size_t>(i)].data(),
                             packetSize * kPacketsPerTransfer, kPacketsPerTransfer, &Completed,
                             this, 1000);
    // Equal lengths put packet i at i * packetSize, which the simple buffer lookup in OnCompleted
    // relies on.
    libusb_set_iso_packet_lengths(t, packetSize);
    if (libusb_submit_transfer(t) != 0) {
      libusb_free_transfer(t);
      break;
    }
    transfers_.push_back(t);
    ++inFlight_;
  }
  // A shortened ring is accepted; starting fails only when not a single transfer could be
  // submitted.
  if (transfers_.empty()) {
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
  // A completed transfer can still hold failed packets; their own status is passed on packet by
  // packet.
  if (transfer->status == LIBUSB_TRANSFER_COMPLETED && streaming_) {
    clock_.Notify([&] {
      for (int i = 0; i < transfer->num_iso_packets; ++i) {
        const libusb_iso_packet_descriptor& d = transfer->iso_packet_desc[i];
        // At 2048 queued packets the oldest makes room, so a slow reader loses old data and does
        // not hold up the completion.
        if (queue_.size() >= kQueueLimit) {
          queue_.pop_front();
          ++dropped_;
        }
        usb::IsoPacket& p = queue_.emplace_back();
        p.status = FromLibusb(d.status);
        const uint8_t* bytes =
            libusb_get_iso_packet_buffer_simple(transfer, static_cast<unsigned>(i));
        if (bytes != nullptr) p.bytes.assign(bytes, bytes + d.actual_length);
      }
    });
    // Only after the copy, because the controller writes into the same buffer again once the
    // transfer is submitted.
    const int rc = libusb_submit_transfer(transfer);
    if (rc == 0) return;
    // The Notify below follows in this case too, and wakes a waiting reader that then sees gone_.
    if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
  }
  // Cancelled, failed or the device is gone: the transfer rests.
  clock_.Notify([&] {
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
    // Last use of the transfer: once the count reaches 0, StopStreaming may free it. Going through
    // Notify wakes that wait.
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
