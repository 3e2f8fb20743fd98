// A minimal host for the emulated camera: the requests that get it streaming
// at one size and stop it again, for tools and tests that want the camera's
// frames without the capture driver.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "emulator/video/quant_tables.h"
#include "platform/usb/usb_device.h"

namespace zkm37::emulator {

// One vendor request to the device, without and with an IN data stage.
usb::UsbStatus VendorOut(usb::VideoDevice& device, uint8_t request, uint16_t value, uint16_t index);
usb::UsbStatus VendorIn(usb::VideoDevice& device, uint8_t request, uint16_t value, uint16_t index,
                        std::span<uint8_t> data);

// Wakes the camera, uploads `tables`, writes the quality type, sends the
// image size (0x0501-0x0505), switches capture on and selects `alt`.
// False with the failing step when the camera refuses one.
bool StartStreaming(usb::VideoDevice& device, uint16_t sizeIndex, uint8_t alt,
                    const QuantTablePair& tables, uint8_t qualityType,
                    std::string* error = nullptr);

// Switches capture off, puts the camera to sleep and selects setting 0.
void StopStreaming(usb::VideoDevice& device);

}  // namespace zkm37::emulator
