// The camera's life: driver entry, the callback table the class driver calls,
// configuration, initialisation, removal, and capture start and stop.
//
// The class driver calls, for one camera: configure (with an interface) ->
// initialise -> for each capture run: allocate bandwidth -> start capture ->
// stop capture -> free bandwidth -> ... -> uninitialise, or configure without
// an interface. The exiting state is final.
//
// A host sets up, before the first camera initialises: the DriverContext's
// platform (the machine by default) and device namespace (without one the
// camera is not named), then calls DriverEntry; and for each camera its
// policy connection (DeviceContext::bandwidth.policy). A context must be
// uninitialised before it is destroyed: its worker thread runs until then.
#pragma once

#include <cstdint>
#include <span>

#include "capture/device_context.h"
#include "capture/frame_assembly.h"
#include "capture/stream_records.h"
#include "common/status.h"

namespace zkm37::capture {

inline constexpr char kDeviceBaseName[] = "ZKM37";
inline constexpr std::array<char, 4> kContextSignature = {'H', '4', '5', '0'};
// The worker thread gets this long to end when the camera is removed.
inline constexpr uint64_t kWorkerExitWaitMs = 8000;
// The first pipe's largest transfer, set at configuration.
inline constexpr uint32_t kMaxTransferSize = 0x8000;
inline constexpr int kNoSyncPipe = -1;

// Reads "Safeguard Memory Size", sets up the decoder lock's use count and
// returns the registration for the class driver: the callback table and
// `driver` as the driver-wide state the table's createDevice takes.
NTSTATUS DriverEntry(DriverContext& driver, camclass::DriverRegistration& registration);

// The table DriverEntry hands out (see driver_table.cpp).
const camclass::CameraCallbacks& CallbackTable();

// `iface` null is the class driver's teardown call: the first one on a fresh
// context only marks it, later ones remove the camera. Otherwise the interface
// is set to alternate setting 0 and copied, the frame state cleared and the
// alternate-setting table rebuilt from `configDescriptor`.
NTSTATUS ConfigureCamera(DeviceContext& ctx, InterfaceDescription* iface,
                         std::span<const uint8_t> configDescriptor, int* dataPipeIndex,
                         int* syncPipeIndex);

// Policy, processor check, worker thread, the stored settings (loaded as a
// bandwidth allocation loads them), device names, substitute buffer and a
// decoder reference; a failure undoes all of it and reports the first one.
NTSTATUS CameraInitialize(DeviceContext& ctx);

// Ends the worker (waiting at most 8 s), the policy, the names, the decoder
// reference and the buffers. Returns the status of the thread wait.
NTSTATUS CameraUninitialize(DeviceContext& ctx);

NTSTATUS StartCapture(DeviceContext& ctx);
NTSTATUS StopCapture(DeviceContext& ctx);

// The camera started, then the stored settings applied: AE and AWB modes,
// exposure target, white balance target, saturation, sharpness, flicker
// (whose failure is returned and ends the step), contrast and gamma.
NTSTATUS StartCameraWithSettings(DeviceContext& ctx);

}  // namespace zkm37::capture
