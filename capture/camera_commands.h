// Camera commands: the vendor requests that start, stop and set up the camera.
//
// Every command is one synchronous vendor control transfer through the class
// driver; they block, so they run only where blocking is allowed. The result
// of a single register write or command is ignored except where said.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "capture/camera_class_driver.h"
#include "capture/device_context.h"
#include "common/status.h"

namespace zkm37::capture {

// The busy poll: up to 100 reads, 10 ms apart, after a first wait of 10 ms.
inline constexpr uint32_t kBusyPollReads = 100;
inline constexpr uint32_t kBusyPollIntervalMs = 10;

// One vendor request; `buffer` is the data stage (IN requests fill it).
NTSTATUS SendVendorRequest(DeviceContext& ctx, VendorDirection direction, uint8_t request,
                           uint16_t value, uint16_t index, std::span<uint8_t> buffer = {});

// Register write: the data travels in the 16-bit value field, whole.
NTSTATUS WriteRegister(DeviceContext& ctx, uint16_t reg, uint16_t data);

// Waits until the camera's busy byte reads 0. Returns the successful read's
// status then; when a read fails or the 100th read still finds it busy,
// STATUS_UNSUCCESSFUL if the last byte read was non-zero, else the failed
// read's status.
NTSTATUS WaitCameraReady(DeviceContext& ctx);

// The image-size index the camera takes for a size code, if it has one.
std::optional<uint16_t> ImageSizeIndex(uint8_t sizeCode);

// Tells the camera the stream's image size. A stream without a format, or a
// size code the camera does not know, sends nothing and fails.
NTSTATUS SendImageSize(DeviceContext& ctx);

// Loads the quantisation tables of the driver's quality type into the camera:
// luminance i, then chrominance i, for i = 0..63; stops at the first failure.
NTSTATUS UploadQuantTables(DeviceContext& ctx);

// The start sequence (capture start, power-up, watchdog restart). It runs to
// the end whatever the camera answers; the status is that of its last write,
// which switches capture on. Applying the stored picture settings afterwards
// is the caller's step.
NTSTATUS StartCamera(DeviceContext& ctx);

// The stop sequence (capture stop, power-down, watchdog restart), reading the
// firmware's learned state back into the shadows; the status is that of its
// last request.
NTSTATUS StopCamera(DeviceContext& ctx);

}  // namespace zkm37::capture
