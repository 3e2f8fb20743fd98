/*
 * Holds back requests for packets until the clock has moved on a millisecond for each one taken,
 * then hands them to the inner device. Cancel and Resume flip a flag, through the clock, that
 * makes requests return empty instead.
 */
#include "platform/usbcam/paced_video_device.h"

namespace zkm37::usbcam {

bool PacedVideoDevice::SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) {
  started_ = false;  // the pace starts over with the next packet
  return inner_.SelectAlternateSetting(interfaceNumber, altSetting);
}

void PacedVideoDevice::Cancel() {
  clock_.Notify([this] { cancelled_ = true; });
}

void PacedVideoDevice::Resume() {
  clock_.Notify([this] { cancelled_ = false; });
}

void PacedVideoDevice::NextIsoPacket(usb::IsoPacket& packet) {
  if (cancelled_) {
    packet.status = usb::UsbStatus::kSuccess;
    packet.bytes.clear();
    return;
  }
  if (!started_) {
    started_ = true;
    originMs_ = clock_.NowMs();
    taken_ = 0;
  }
  uint64_t elapsed = clock_.NowMs() - originMs_;
  // With nothing taken, the first call sleeps to 8 ms after the origin; the next seven then pass
  // without sleeping and the ninth sleeps to 16.
  if (taken_ >= elapsed) {
    // Caught up: sleep until a burst of packets is due.
    const uint64_t wakeAt = originMs_ + taken_ + kBurstMs;
    const uint64_t now = clock_.NowMs();
    const bool cancelled =
        wakeAt > now && clock_.WaitFor([this] { return cancelled_.load(); }, nullptr, wakeAt - now);
    if (cancelled) {
      packet.status = usb::UsbStatus::kSuccess;
      packet.bytes.clear();
      return;
    }
    elapsed = clock_.NowMs() - originMs_;
  }
  // Skipped packets are counted, not fetched from the inner device: 100 taken at 2100 ms adds 2000
  // to dropped_ and sets taken_ to 2100.
  if (elapsed - taken_ > kMaxBacklogMs) {
    dropped_ += elapsed - taken_;
    taken_ = elapsed;
  }
  ++taken_;
  inner_.NextIsoPacket(packet);
}

}  // namespace zkm37::usbcam
