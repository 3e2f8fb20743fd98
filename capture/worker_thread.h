// The camera's worker thread: polls the snapshot button, re-sends the image
// size when the camera's frame headers go blank, and restarts a stalled
// stream from a one-second watchdog. It follows the device state and never
// changes it; it ends on its own once the camera is exiting.
#pragma once

#include "capture/device_context.h"
#include "capture/property_tables.h"
#include "common/status.h"

namespace zkm37::capture {

inline constexpr uint64_t kIdleButtonPollMs = 1000;
inline constexpr uint64_t kPassSleepMs = 100;
inline constexpr uint64_t kOtherStateSleepMs = 1000;
inline constexpr uint64_t kWatchdogSecondMs = 1000;
inline constexpr uint32_t kFillerStormLength = 1000;
inline constexpr uint32_t kBadFramesPerSecond = 4;

// The watchdog's record codes are kWatchdogFillerStorm, kWatchdogBadFrames
// and kWatchdogNoFrames (common/property_wire.h).

inline constexpr const char* kPvidDeviceValue = "PVIDDevice";
inline constexpr const char* kStillEventsValue = "StillEvtSupported";

// Resets the exit event and starts the thread.
void StartWorker(DeviceContext& ctx);

// The thread's body; returns when the camera is exiting.
void WorkerLoop(DeviceContext& ctx);

// A failed request reads as not pressed.
bool ReadSnapshotButton(DeviceContext& ctx);

// "PVIDDevice" = 1 and "StillEvtSupported" = 1, at every capture start.
void AnnounceStillEvents(registry::Registry& registry);

// Watches the stream for one second; true when the camera should restart.
bool Watchdog(DeviceContext& ctx);

void RestartCamera(DeviceContext& ctx);

}  // namespace zkm37::capture
