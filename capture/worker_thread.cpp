#include "capture/worker_thread.h"

#include <array>

#include "capture/camera_commands.h"
#include "capture/camera_protocol.h"
#include "capture/lifecycle.h"
#include "capture/settings_store.h"
#include "common/log.h"

namespace zkm37::capture {
namespace {

void StreamingPass(DeviceContext& ctx) {
  // Held for the whole pass, including the watchdog's sleep, so whoever else takes this mutex can
  // wait that long.
  std::lock_guard<kernel::Mutex> hold(*ctx.lifecycle.deviceMutex);
  switch (ctx.frames.linkState.get()) {
    case LinkNormal:
      if (Watchdog(ctx)) {
        if (ReadSnapshotButton(ctx)) ctx.frames.stillPending.set(true);
        RestartCamera(ctx);
      } else if (ReadSnapshotButton(ctx)) {
        ctx.frames.stillPending.set(true);
      }
      break;
    case LinkBlank:
    case LinkBlankAgain:
      // The image size is sent on each pass while the link is blank, so a failed request is simply
      // repeated.
      Ignore(SendImageSize(ctx));
      if (Watchdog(ctx)) RestartCamera(ctx);
      break;
  }
}

}  // namespace

void StartWorker(DeviceContext& ctx) {
  // Reset before the thread exists; done later, it could erase the signal of a worker that has
  // already left.
  ctx.lifecycle.exitEvent->Reset();
  ctx.lifecycle.worker =
      std::make_unique<kernel::Thread>(ctx.driver->clock, [&ctx] { WorkerLoop(ctx); });
}

void WorkerLoop(DeviceContext& ctx) {
  kernel::Clock& clock = ctx.driver->clock;
  for (;;) {
    switch (ctx.deviceState.get()) {
      case StateInitialized:
      case StateBandwidthFreed:
        if (ReadSnapshotButton(ctx)) {
          Ignore(WriteProductValue(ctx.driver->registry, kTimerTriggerValue, 1));
        }
        clock.SleepMs(kIdleButtonPollMs);
        clock.SleepMs(kPassSleepMs);
        break;
      case StateStreaming:
        StreamingPass(ctx);
        clock.SleepMs(kPassSleepMs);
        break;
      case StateExiting:
        // The thread's priority is left as it is: nothing waits on it here.
        ctx.lifecycle.exitEvent->Set();
        return;
      default:
        clock.SleepMs(kOtherStateSleepMs);
        break;
    }
  }
}

bool ReadSnapshotButton(DeviceContext& ctx) {
  std::array<uint8_t, 1> state{};
  const NTSTATUS status =
      SendVendorRequest(ctx, VendorDirection::kIn, kRequestSnapshotButton, 0, 1, state);
  // A failed request counts as not pressed.
  return NT_SUCCESS(status) && (state[0] & 1) != 0;
}

void AnnounceStillEvents(registry::Registry& registry) {
  registry.WriteDword(kPvidKey, kPvidDeviceValue, 1);
  registry.WriteDword(kPvidKey, kStillEventsValue, 1);
}

bool Watchdog(DeviceContext& ctx) {
  const uint32_t framesStarted = ctx.counters.framesStarted.get();
  const bool idle = ctx.lifecycle.streamIdle.get();
  const LinkState link = ctx.frames.linkState.get();
  ctx.counters.badFrames.set(0);

  ctx.driver->clock.SleepMs(kWatchdogSecondMs);
  if (idle || ctx.lifecycle.streamIdle.get() != idle || ctx.frames.linkState.get() != link) {
    return false;
  }
  const uint32_t fillerRun = ctx.counters.maxFillerRun.get();
  if (fillerRun >= kFillerStormLength) {
    ctx.watchdogErrorRecord.RecordFirst(kWatchdogFillerStorm, fillerRun);
    ZKM37_LOG(kDriver, kWarning,
              "watchdog: the camera sent only filler packets (%u in a row); restarting it",
              fillerRun);
    return true;
  }
  const uint32_t badFrames = ctx.counters.badFrames.get();
  if (badFrames >= kBadFramesPerSecond) {
    if (ctx.watchdogErrorRecord.RecordFirst(kWatchdogBadFrames, badFrames)) {
      ZKM37_LOG(kDriver, kInfo, "watchdog: %u bad frames within one second", badFrames);
    }
  } else if (ctx.counters.framesStarted.get() == framesStarted) {
    if (ctx.watchdogErrorRecord.RecordFirst(kWatchdogNoFrames, 0)) {
      ZKM37_LOG(kDriver, kInfo, "watchdog: no frame came from the camera within one second");
    }
  }
  return false;
}

void RestartCamera(DeviceContext& ctx) {
  IncrementRestartCount(ctx.driver->registry);
  Ignore(StopCamera(ctx));
  if (const NTSTATUS status = StartCameraWithSettings(ctx); NT_SUCCESS(status)) {
    ZKM37_LOG(kDriver, kNotice, "watchdog: the camera was restarted");
  } else {
    ZKM37_LOG(kDriver, kError, "watchdog: the camera did not start again: %s", StatusName(status));
  }
  ctx.frames.resyncSeen.set(false);
  ctx.counters.maxFillerRun.set(0);
}

}  // namespace zkm37::capture
