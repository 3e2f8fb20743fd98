// How the still-mode driver layer recognises the camera in still mode and
// under which private device-interface class it lists it. These values are
// used everywhere the still-mode identity is named; there is no other copy.
#pragma once

#include <cstdint>
#include <string>

namespace zkm37::stilldrv {

// A 128-bit class identifier in the usual four-field form.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", upper-case hexadecimal.
std::string GuidToString(const Guid& guid);

// The private device-interface class under which every still camera (real or
// emulated) is listed: {F61D025E-CDA5-447A-A84D-21383275995E}.
inline constexpr Guid kStillInterfaceClass = {
    0xF61D025Eu, 0xCDA5, 0x447A, {0xA8, 0x4D, 0x21, 0x38, 0x32, 0x75, 0x99, 0x5E}};

// USB identity of the camera in still mode, chosen when the project is
// configured (cmake -DZKM37_STILL_USB_ID=VVVV:PPPP); by default vendor 0x1209
// (the open pid.codes vendor id) and its product id 0x0001, which pid.codes
// keeps for testing and development. A camera that enumerates under another
// identity can be named at run time with ZKM37_STILL_USB_ID=VVVV:PPPP
// (hexadecimal).
inline constexpr uint16_t kStillVendorId = ZKM37_STILL_VENDOR_ID;
inline constexpr uint16_t kStillProductId = ZKM37_STILL_PRODUCT_ID;
inline constexpr const char* kStillUsbIdVariable = "ZKM37_STILL_USB_ID";

// The camera's still-mode interface: interface 0, vendor-specific class, with
// one bulk IN endpoint that carries "PIPE00".
inline constexpr uint8_t kStillInterfaceNumber = 0;
inline constexpr uint8_t kStillInterfaceClassCode = 0xFF;

// The still-mode driver's device control code that carries one vendor request
// record, and the name of the bulk data pipe below an interface path.
inline constexpr uint32_t kIoctlVendorRequest = 0x22000C;
inline constexpr const char* kPipeName = "PIPE00";

// The folder of emulated still cameras (one subfolder per camera).
inline constexpr const char* kStillEmulatorVariable = "ZKM37_STILL_EMULATOR";

}  // namespace zkm37::stilldrv
