// The settings store: every camera setting kept in the machine's registry as a
// 32-bit number, validated against the settings table on every read and write.
//
// "Settings" holds the current values, "Defaults" the factory values (read,
// never written here), and the product key a few driver-wide values. A read
// always yields a value: a missing or out-of-range value under "Settings"
// falls back to "Defaults", and from there to the table's built-in default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "capture/device_context.h"
#include "common/status.h"
#include "platform/registry/registry.h"

namespace zkm37::capture {

enum class SettingsKey { kSettings, kDefaults };

const char* SettingsKeyPath(SettingsKey key);

// The row's value under `key`, with the fallbacks above.
uint32_t ReadSetting(registry::Registry& registry, SettingsKey key, size_t row);

// Writes the value only if it is within the row's range; otherwise returns
// STATUS_INVALID_PARAMETER and the stored value stays as it was.
NTSTATUS WriteSetting(registry::Registry& registry, SettingsKey key, size_t row, uint32_t value);

// One 32-bit value under the product key ("TimerTrigger", "Restart Count",
// "Current MS clock", ...); nullopt when absent or not a number.
std::optional<uint32_t> ReadProductValue(registry::Registry& registry, const char* name);
NTSTATUS WriteProductValue(registry::Registry& registry, const char* name, uint32_t value);

// A watchdog restart adds one to "Restart Count", but only if it exists: a
// missing count is never created. True when it was incremented.
bool IncrementRestartCount(registry::Registry& registry);

// Bandwidth allocation and reload: the packet clock from "Current MS clock"
// (0 when absent), every row from "Settings" with its fallbacks, then the
// working values and the firmware shadows from the block. Nothing is sent to
// the camera.
void LoadSettings(DeviceContext& ctx);

// The working values of the picture controls, exposure, white balance and
// flicker, the FER probation length and the firmware shadows, from the block.
void ApplySettings(DeviceContext& ctx);

// Bandwidth release and the save request: the firmware shadows into the block,
// every row in range to "Settings" (an out-of-range row is skipped and stays
// as stored), then the packet clock as "Current MS clock". Returns the status
// of the last write.
NTSTATUS SaveSettings(DeviceContext& ctx);

// Send the block's rows to the camera, as the restore and reload requests do.
// Each returns the status of its last step.
NTSTATUS SendPictureSettings(DeviceContext& ctx);  // AE, AWB, targets, saturation, sharpness
NTSTATUS SendFlickerSettings(DeviceContext& ctx);  // flicker frequency and state
NTSTATUS SendTestSettings(DeviceContext& ctx);     // contrast and gamma

// The reload request: LoadSettings, then the picture, flicker and test
// settings sent to the camera. Returns the status of the last step.
NTSTATUS ReloadSettings(DeviceContext& ctx);

// The restore-defaults requests: rows read from "Defaults" into the block and
// sent to the camera. Each returns the status of its last step.
NTSTATUS RestorePictureDefaults(
    DeviceContext& ctx);  // AE, AWB, targets, saturation, sharpness, hue
NTSTATUS RestoreFlickerDefaults(DeviceContext& ctx);  // flicker frequency and state
NTSTATUS RestoreTestDefaults(DeviceContext& ctx);     // contrast, gamma and the tuning rows

}  // namespace zkm37::capture
