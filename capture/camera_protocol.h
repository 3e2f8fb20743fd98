// The camera's vendor control requests and the registers the driver writes.
#pragma once

#include <cstdint>

namespace zkm37::capture {

// Request codes (bRequest of a vendor-type control transfer).
inline constexpr uint8_t kRequestWriteRegister = 0x00;   // OUT: value = data byte, index = register
inline constexpr uint8_t kRequestSnapshotButton = 0x05;  // IN 1, index 1: bit 0 = pressed
inline constexpr uint8_t kRequestBusy = 0x06;            // IN 1: 0 = ready
inline constexpr uint8_t kRequestAeAwbMode = 0x0C;       // OUT: value 0, 1, 3 or 4
inline constexpr uint8_t kRequestDiagnostic0E = 0x0E;    // IN 2, index 0x18
inline constexpr uint8_t kRequestStartUp = 0x20;         // OUT, once per camera start
inline constexpr uint8_t kRequestFirmwareBank = 0x30;    // IN 2 / OUT: index = slot 0..9
inline constexpr uint8_t kRequestImageSize = 0xA0;       // OUT: index 0x0501..0x0505
inline constexpr uint8_t kRequestFlicker = 0xB0;         // OUT: value 1 = 50 Hz compensation
inline constexpr uint8_t kRequestCaptureState = 0xE0;    // OUT: index 0 at start, 1 at stop
inline constexpr uint8_t kRequestDiagnosticFF = 0xFF;    // IN 2

inline constexpr uint16_t kCaptureStateStart = 0;
inline constexpr uint16_t kCaptureStateStop = 1;

// Registers written with kRequestWriteRegister.
inline constexpr uint16_t kRegCaptureControl = 0x2000;  // 0 stopped, 3 capturing
inline constexpr uint16_t kRegStartMode = 0x2301;       // 19 at start
inline constexpr uint16_t kRegStartEnable = 0x21A6;     // 1 at start
inline constexpr uint16_t kRegHueHigh = 0x21AC;         // bit 0 set, bits 6-7: hue code bits 8-9
inline constexpr uint16_t kRegHueLow = 0x21AD;          // hue code bits 0-7
inline constexpr uint16_t kRegStartPower = 0x2501;      // 1 at start
inline constexpr uint16_t kRegExposureTarget = 0x21A7;  // target - 128
inline constexpr uint16_t kRegContrast = 0x21A8;        // contrast + 32
inline constexpr uint16_t kRegSaturation = 0x21AE;
inline constexpr uint16_t kRegSharpness = 0x21A3;
inline constexpr uint16_t kRegQualityType = 0x2880;
inline constexpr uint16_t kRegQualityLoad = 0x2881;  // 1 after the quality type
inline constexpr uint16_t kRegLumaQuant = 0x2800;    // + i, i = 0..63, natural order
inline constexpr uint16_t kRegChromaQuant = 0x2840;  // + i

inline constexpr uint16_t kCaptureControlStopped = 0;
inline constexpr uint16_t kCaptureControlRunning = 3;
inline constexpr uint16_t kStartModeValue = 19;

}  // namespace zkm37::capture
