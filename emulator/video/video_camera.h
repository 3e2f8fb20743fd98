// The emulated camera in video mode, as a USB device.
//
// It answers what the camera's firmware answers: its configuration
// descriptor (interface 0, alternate settings 0-8, one isochronous IN endpoint
// each), its vendor requests, and while capturing one isochronous packet per
// millisecond. It is built from the camera's side of the wire only.
//
// Vendor requests (type vendor, recipient device or interface). A request
// whose direction, length, value or index does not match stalls, and so does
// any other request.
//   0x00 OUT  value=data  index=register      register write (0x2000-0x2FFF)
//   0x05 IN 1 value=0     index=1             snapshot button: bit 0 = pressed, or
//                                             pressed since the last read
//   0x06 IN 1 value=0     index=0             busy byte: 1 for a while after 0x20
//                                             and 0xE0/0, then 0
//   0x0C OUT  value=0,1,3,4 index=0           loops: off, white balance, exposure, both
//   0x0E IN 2 value=0     index=0x18          frames sent (low 16 bits)
//   0x20 OUT  value=0     index=0             start-up command
//   0x30 IN 2 value=0     index=0-9           read firmware slot
//   0x30 OUT  value=v     index=0-9           write firmware slot
//   0xA0 OUT  value=0     index=0x0501-0x0505 image size: 640x480, 352x288,
//                                             320x240, 176x144, 160x128
//   0xB0 OUT  value=0,1   index=0             flicker compensation (1 = 50 Hz)
//   0xE0 OUT  value=0     index=0,1           wake (0) and sleep (1)
//   0xFF IN 2 value=0     index=0             firmware version
//
// Registers keep the whole 16-bit value written. The camera captures while
// register 0x2000 holds 3, an image size has been sent and a non-zero
// alternate setting is selected. It codes every frame with the quantisers in
// registers 0x2800-0x283F (luminance) and 0x2840-0x287F (chrominance), natural
// order, low byte of each (0 counts as 1), and puts register 0x2880 (the
// quality type) into its frame header.
//
// The camera's 13-byte frame header (frame bytes 0-12; header packet bytes
// 1-13): 0 frame number (low 8 bits); 1-2 packets in the frame, header packet
// included (16-bit LE); 3-4 the link indicator: 3 the image size index low
// byte (1-5), 4 0x80 | loop mode; 5-6 decode width / 8 and height / 8; 7 the
// quality type; 8-9 exposure time (slot 1) and 10-11 gain (slot 2), 16-bit LE;
// 12 flicker compensation.
//
// Time: the stream advances one tick (millisecond) per packet taken; the
// busy byte and scripted button events follow the clock given.
// Thread-safe: control transfers and packets may come from different threads.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/video/fault_script.h"
#include "emulator/video/firmware.h"
#include "emulator/video/packet_stream.h"
#include "emulator/video/picture_source.h"
#include "platform/kernel/clock.h"
#include "platform/usb/usb_device.h"

namespace zkm37::emulator {

inline constexpr std::array<uint16_t, 9> kPacketSizes = {0, 128, 384, 512, 640, 768, 896, 1023, 0};

// The camera's size indexes (request 0xA0) and the sizes it codes.
struct ImageSize {
  uint16_t index;
  uint32_t width;
  uint32_t height;
};
inline constexpr std::array<ImageSize, 5> kImageSizes = {{{0x0501, 640, 480},
                                                          {0x0502, 352, 288},
                                                          {0x0503, 320, 240},
                                                          {0x0504, 176, 144},
                                                          {0x0505, 160, 128}}};
std::optional<ImageSize> FindImageSize(uint16_t index);

struct VideoCameraConfig {
  uint64_t seed = 1;
  uint32_t framesPerSecond = 30;
  uint32_t busyMs = 40;        // how long the busy byte stays set after a start-up command
  uint32_t noise = 2;          // sensor noise: each luma sample moves by up to this much
  uint32_t lightPercent = 70;  // the scene's light for the exposure loop (100: just right)
  uint16_t firmwareVersion = 0x0137;
  std::array<uint16_t, 9> packetSizes = kPacketSizes;
  std::shared_ptr<PictureSource> picture;  // null: the test pattern of `seed`
  FaultScript faults;
};

// One control transfer as the camera saw it.
struct ControlRecord {
  uint64_t timeMs = 0;  // the clock's time, since the camera was created
  usb::ControlSetup setup;
  usb::UsbStatus status = usb::UsbStatus::kSuccess;
};

// The configuration descriptor of a camera with these packet sizes.
std::vector<uint8_t> BuildConfigurationDescriptor(const std::array<uint16_t, 9>& packetSizes);

class VideoCamera final : public usb::VideoDevice {
 public:
  explicit VideoCamera(kernel::Clock& clock, VideoCameraConfig config = {});
  ~VideoCamera() override;
  VideoCamera(const VideoCamera&) = delete;
  VideoCamera& operator=(const VideoCamera&) = delete;

  std::vector<uint8_t> ConfigurationDescriptor() override;
  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override;
  bool SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) override;
  void NextIsoPacket(usb::IsoPacket& packet) override;

  // The person at the camera.
  void PressButton();
  void ReleaseButton();

  // A crowded bus: selecting these alternate settings is refused (besides
  // those the fault script refuses).
  void RefuseAltSettings(std::bitset<9> refused);

  // What the camera holds, for tests and tools.
  uint16_t Register(uint16_t address) const;
  uint16_t Slot(size_t slot) const;
  uint8_t LoopMode() const;
  uint8_t Flicker() const;
  uint8_t AltSetting() const;
  std::optional<ImageSize> CurrentImageSize() const;
  bool Capturing() const;
  uint64_t Ticks() const;       // packets taken so far
  uint64_t FramesSent() const;  // frames started so far
  // The last control transfers (at most 4096), oldest first.
  std::vector<ControlRecord> ControlLog() const;

 private:
  class Maker;

  usb::UsbStatus HandleRequest(const usb::ControlSetup& setup, std::span<uint8_t> data,
                               size_t& transferred);
  bool CapturingLocked() const;
  void NoteCaptureLocked();
  void ApplyTimedEventsLocked();
  bool BusyLocked();
  bool MakeFrameLocked(uint64_t tick, uint64_t frameNumber, uint16_t packetSize,
                       std::vector<uint8_t>& frame);

  kernel::Clock& clock_;
  const VideoCameraConfig config_;
  const uint64_t originMs_;
  mutable std::mutex mutex_;

  std::vector<uint16_t> registers_;  // 0x2000-0x2FFF
  Firmware firmware_;
  uint8_t flicker_ = 0;
  uint8_t alt_ = 0;
  bool capturingSeen_ = false;
  std::optional<ImageSize> imageSize_;
  std::bitset<9> refusedAlts_;

  bool busySet_ = false;
  uint64_t busyUntilMs_ = 0;
  bool buttonDown_ = false;
  bool buttonLatched_ = false;
  size_t nextButtonEvent_ = 0;
  std::vector<uint64_t> requestRuleMatches_;

  uint64_t ticks_ = 0;
  uint64_t framesSent_ = 0;
  std::unique_ptr<Maker> maker_;
  PacketStream stream_;
  std::shared_ptr<PictureSource> source_;
  std::deque<ControlRecord> log_;

  // Scratch for frame making.
  RgbImage scene_;
  Picture420 picture_;
  std::vector<uint8_t> scan_;
};

}  // namespace zkm37::emulator
