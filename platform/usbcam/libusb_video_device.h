// A real camera in video mode over libusb: control transfers, the alternate
// setting of interface 0, and isochronous transfers on its video endpoint.
//
// Isochronous transfers stay queued while an alternate setting with packets is
// selected; their completions (on the event thread) only copy the packets into
// a bounded queue and resubmit, so nothing on the completion path blocks. The
// packet source takes the packets from the queue with NextIsoPacket, on its
// own thread. When the queue is full the oldest packets are dropped and
// counted, as a host controller drops packets nobody collected.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/usb/libusb_owners.h"
#include "platform/usb/usb_device.h"

struct libusb_transfer;

namespace zkm37::usbcam {

// The camera's identity in video mode.
using usb::kVideoProductId;
using usb::kVideoVendorId;
inline constexpr const char* kVideoHardwareId = "USB\\VID_7F5A&PID_0450";

struct LibusbCameraLocation {
  uint8_t bus = 0;
  uint8_t address = 0;
};

// The cameras with the video-mode identity on the machine's buses. False with
// a reason when libusb cannot be used at all; true and an empty list when it
// works and finds none.
bool FindLibusbCameras(std::vector<LibusbCameraLocation>& found, std::string* error);

class LibusbVideoDevice final : public usb::VideoDevice {
 public:
  static constexpr int kTransfers = 8;
  static constexpr int kPacketsPerTransfer = 32;
  static constexpr size_t kQueueLimit = 2048;  // packets: about 2 s
  static constexpr unsigned kControlTimeoutMs = 3000;
  static constexpr uint64_t kPacketWaitMs = 200;

  // Opens the camera at `where` and claims interface 0. nullptr and a reason
  // on failure.
  static std::unique_ptr<LibusbVideoDevice> Open(kernel::Clock& clock,
                                                 const LibusbCameraLocation& where,
                                                 std::string* error);
  ~LibusbVideoDevice() override;
  LibusbVideoDevice(const LibusbVideoDevice&) = delete;
  LibusbVideoDevice& operator=(const LibusbVideoDevice&) = delete;

  std::vector<uint8_t> ConfigurationDescriptor() override;
  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override;
  bool SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) override;
  // The oldest queued packet; waits up to kPacketWaitMs for one (a time-out
  // comes back as an empty packet with status kTimeout). Once the camera is
  // unplugged and the queue is empty: an empty packet with status kNoDevice.
  void NextIsoPacket(usb::IsoPacket& packet) override;

  uint64_t packetsDropped() const { return dropped_; }
  bool gone() const { return gone_; }

 private:
  LibusbVideoDevice(kernel::Clock& clock, usb::LibusbContext context, usb::LibusbHandle handle);
  static void Completed(libusb_transfer* transfer);
  void OnCompleted(libusb_transfer* transfer);
  bool StartStreaming(uint8_t endpoint, uint16_t packetSize);
  void StopStreaming();
  void EventLoop();

  kernel::Clock& clock_;
  usb::LibusbContext context_;
  usb::LibusbHandle handle_;
  std::atomic<bool> running_{true};
  std::thread events_;
  std::vector<libusb_transfer*> transfers_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::atomic<int> inFlight_{0};
  std::atomic<bool> streaming_{false};
  std::deque<usb::IsoPacket> queue_;  // guarded by the clock's lock
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> gone_{false};            // the camera left the bus
  std::atomic<bool> transferFailed_{false};  // said so once this stream
};

}  // namespace zkm37::usbcam
