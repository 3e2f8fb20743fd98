// An emulated camera in real time: hands out its isochronous packets no
// faster than one per millisecond of the clock.
//
// The emulated camera produces a packet whenever one is asked for; a real
// camera sends one per USB frame. This wrapper makes the emulated one keep the
// real one's pace. When the caller has caught up it sleeps (through the clock)
// until a few packets are due and then hands them out together, so the packet
// path is woken every few milliseconds rather than every millisecond. A caller
// that falls far behind (more than kMaxBacklogMs) does not get a burst of old
// packets: the backlog is dropped, as a host controller drops packets nobody
// collected.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/clock.h"
#include "platform/usb/usb_device.h"

namespace zkm37::usbcam {

class PacedVideoDevice final : public usb::VideoDevice {
 public:
  static constexpr uint64_t kBurstMs = 8;
  static constexpr uint64_t kMaxBacklogMs = 500;

  PacedVideoDevice(kernel::Clock& clock, usb::VideoDevice& inner) : clock_(clock), inner_(inner) {}

  std::vector<uint8_t> ConfigurationDescriptor() override {
    return inner_.ConfigurationDescriptor();
  }
  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override {
    return inner_.Control(setup, data);
  }
  bool SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) override;
  // Waits until the next packet is due, then takes it from the inner device.
  void NextIsoPacket(usb::IsoPacket& packet) override;

  // Ends any wait in NextIsoPacket at once (that call returns an empty packet);
  // for stopping the thread that collects packets.
  void Cancel();
  void Resume();

  uint64_t packetsDropped() const { return dropped_; }

 private:
  kernel::Clock& clock_;
  usb::VideoDevice& inner_;
  bool started_ = false;
  uint64_t originMs_ = 0;
  uint64_t taken_ = 0;  // packets handed out since originMs_
  uint64_t dropped_ = 0;
  std::atomic<bool> cancelled_{false};  // changed under the clock's lock
};

}  // namespace zkm37::usbcam
