/*
 * Drives the camera through vendor control requests plus one alternate-setting selection. Starting
 * builds an ordered list of requests, sends them one by one and gives up at the first refusal;
 * stopping sends its requests regardless of their results. Nothing is kept here between calls, so
 * all progress lives in the device passed in.
 */
#include "emulator/video/camera_host.h"

#include <cstdio>
#include <vector>

namespace zkm37::emulator {
namespace {

constexpr uint8_t kVendorOut = usb::kTypeVendor | usb::kRecipientDevice;
constexpr uint8_t kVendorIn = usb::kDirIn | usb::kTypeVendor | usb::kRecipientDevice;

std::string Hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

usb::UsbStatus VendorOut(usb::VideoDevice& device, uint8_t request, uint16_t value,
                         uint16_t index) {
  return device.Control({kVendorOut, request, value, index, 0}, {}).status;
}

usb::UsbStatus VendorIn(usb::VideoDevice& device, uint8_t request, uint16_t value, uint16_t index,
                        std::span<uint8_t> data) {
  // The setup length field is 16 bits wide, so `data` must hold at most 65535 bytes.
  const usb::ControlSetup setup{kVendorIn, request, value, index,
                                static_cast<uint16_t>(data.size())};
  return device.Control(setup, data).status;
}

bool StartStreaming(usb::VideoDevice& device, uint16_t sizeIndex, uint8_t alt,
                    const QuantTablePair& tables, uint8_t qualityType, std::string* error) {
  struct Step {
    uint8_t request;
    uint16_t value;
    uint16_t index;
  };
  std::vector<Step> steps = {{0xE0, 0, 0},      {0x00, 1, 0x21A6}, {0x00, 1, 0x21AC},
                             {0x00, 1, 0x2501}, {0x20, 0, 0},      {0x00, qualityType, 0x2880},
                             {0x00, 1, 0x2881}};
  // Each table entry gets its own register: i = 5 writes luma[5] at kLumaQuantRegister + 5, then
  // chroma[5] at kChromaQuantRegister + 5, 128 writes in all.
  for (uint16_t i = 0; i < 64; ++i) {
    steps.push_back({0x00, tables.luma[i], static_cast<uint16_t>(kLumaQuantRegister + i)});
    steps.push_back({0x00, tables.chroma[i], static_cast<uint16_t>(kChromaQuantRegister + i)});
  }
  steps.insert(steps.end(),
               {{0xA0, 0, sizeIndex}, {0x00, 0, 0x2000}, {0x00, 19, 0x2301}, {0x00, 3, 0x2000}});
  for (const Step& s : steps) {
    // A refusal leaves the earlier steps in effect; nothing is rolled back.
    if (VendorOut(device, s.request, s.value, s.index) != usb::UsbStatus::kSuccess) {
      if (error) {
        *error = "the camera refused request " + Hex(s.request) + " (value " + Hex(s.value) +
                 ", index " + Hex(s.index) + ")";
      }
      return false;
    }
  }
  // Comes last, so the setting changes only after every request was accepted.
  if (!device.SelectAlternateSetting(0, alt)) {
    if (error) *error = "the camera refused alternate setting " + std::to_string(alt);
    return false;
  }
  return true;
}

void StopStreaming(usb::VideoDevice& device) {
  VendorOut(device, 0x00, 0, 0x2000);
  VendorOut(device, 0xE0, 0, 1);
  device.SelectAlternateSetting(0, 0);
}

}  // namespace zkm37::emulator
