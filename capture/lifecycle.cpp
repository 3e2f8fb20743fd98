/*
 * Carries one camera from configuration to removal on top of state shared by the whole driver.
 * ConfigureCamera prepares the context and the alternate-setting table, CameraInitialize then
 * acquires the policy, worker thread, device names, substitute frame and decoder in turn, and
 * CameraUninitialize releases them. A failed initialisation goes through the same removal, so the
 * helpers that end, unname and drop things first check whether there is anything to release.
 * StartCapture and StopCapture run under the device mutex that initialisation creates and refuse
 * to work without it. The decoder is shared between cameras and counted under the driver's own
 * lock.
 */
#include "capture/lifecycle.h"

#include <cstring>
#include <mutex>
#include <new>

#include "capture/bandwidth.h"
#include "capture/camera_commands.h"
#include "capture/exposure_control.h"
#include "capture/property_sets.h"
#include "capture/settings_store.h"
#include "capture/worker_thread.h"
#include "platform/devices/device_namespace.h"

namespace zkm37::capture {
namespace {

std::string DeviceName() {
  return std::string("\\Device\\") + kDeviceBaseName;
}
std::string LinkName() {
  return std::string("\\DosDevices\\") + kDeviceBaseName;
}

// Names the camera: the link first (it fails for a second camera of the
// kind), then the image device interface, whose link replaces the device name.
NTSTATUS NameDevice(DeviceContext& ctx) {
  devices::DeviceNamespace* names = ctx.driver->deviceNamespace;
  if (names == nullptr) return STATUS_SUCCESS;
  LifecycleState& life = ctx.lifecycle;
  life.deviceName = DeviceName();
  life.linkName = LinkName();
  const NTSTATUS status = names->CreateSymbolicLink(life.linkName, life.deviceName);
  if (!NT_SUCCESS(status)) {
    // On a collision both names are cleared, because UnnameDevice takes an empty device name to
    // mean that this camera owns no link. Otherwise undoing a refused second camera would delete
    // the first camera's link.
    life.deviceName.clear();
    life.linkName.clear();
    return status;
  }
  std::string interfaceLink;
  if (NT_SUCCESS(
          names->RegisterDeviceInterface(kImageInterfaceClass, life.deviceName, interfaceLink))) {
    // From here the name is the interface's link, which UnnameDevice passes back to switch the
    // interface off. A failed registration is tolerated: the plain device name and the symbolic
    // link stay.
    life.deviceName = interfaceLink;
    life.interfaceRegistered = true;
  }
  return STATUS_SUCCESS;
}

void UnnameDevice(DeviceContext& ctx) {
  LifecycleState& life = ctx.lifecycle;
  devices::DeviceNamespace* names = ctx.driver->deviceNamespace;
  if (life.deviceName.empty() || names == nullptr) return;
  if (life.interfaceRegistered) Ignore(names->SetDeviceInterfaceState(life.deviceName, false));
  Ignore(names->DeleteSymbolicLink(life.linkName));
  life.deviceName.clear();
  life.linkName.clear();
  life.interfaceRegistered = false;
}

bool TakeDecoderReference(DeviceContext& ctx) {
  DriverContext& driver = *ctx.driver;
  std::lock_guard<kernel::Mutex> hold(driver.decoderLock);
  // Only the first user opens the decoder, and a failed open leaves both the count and this
  // camera's flag untouched, so the later undo drops nothing.
  if (driver.decoderUseCount == 0 && !driver.decoder.OpenDecoder()) return false;
  ++driver.decoderUseCount;
  ctx.lifecycle.decoderReference = true;
  return true;
}

void DropDecoderReference(DeviceContext& ctx) {
  if (!ctx.lifecycle.decoderReference) return;
  DriverContext& driver = *ctx.driver;
  std::lock_guard<kernel::Mutex> hold(driver.decoderLock);
  // Two cameras give a count of 2; the first removal brings it to 1 and the decoder stays open,
  // the second brings it to 0 and closes it.
  if (driver.decoderUseCount > 0 && --driver.decoderUseCount == 0) driver.decoder.CloseDecoder();
  ctx.lifecycle.decoderReference = false;
}

void EndPolicy(DeviceContext& ctx) {
  BandwidthState& bw = ctx.bandwidth;
  if (!bw.policyStarted) return;
  bw.policy->UninitTransferPolicy();
  bw.policy->UnregisterDevice(bw.handle);
  bw.policyStarted = false;
}

// Waits for the worker to end; one that does not end in time is left to
// finish on its own.
NTSTATUS EndWorker(DeviceContext& ctx) {
  LifecycleState& life = ctx.lifecycle;
  if (!life.worker) return STATUS_SUCCESS;
  bool ended;
  // At levels up to 3 the time limit is put on the exit event and the join follows only once it is
  // signalled; above that the join itself takes the limit.
  if (ctx.driver->osLevel.get() <= 3) {
    ended = life.exitEvent->Wait(kWorkerExitWaitMs);
    if (ended) life.worker->Join();
  } else {
    ended = life.worker->Join(kWorkerExitWaitMs);
  }
  if (!ended) life.worker->Detach();
  life.worker.reset();
  return ended ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS FailInitialize(DeviceContext& ctx, NTSTATUS status) {
  // CameraUninitialize returns at once in the exiting state, so another state is set first to make
  // sure the undo runs. Its own status is dropped in favour of the first failure.
  ctx.deviceState.set(StateInitialized);
  Ignore(CameraUninitialize(ctx));
  ctx.lifecycle.streamIdle.set(true);
  return status;
}

}  // namespace

NTSTATUS DriverEntry(DriverContext& driver, camclass::DriverRegistration& registration) {
  driver.safeguardMemorySize = ReadProductValue(driver.registry, kSafeguardMemorySizeValue)
                                   .value_or(kDefaultSafeguardMemorySize);
  {
    std::lock_guard<kernel::Mutex> hold(driver.decoderLock);
    driver.decoderUseCount = 0;
  }
  driver.propertyHandler = HandlePropertyRequest;
  registration.callbacks = &CallbackTable();
  registration.frameContextSize = sizeof(FrameContext);
  registration.driver = &driver;
  return STATUS_SUCCESS;
}

NTSTATUS ConfigureCamera(DeviceContext& ctx, InterfaceDescription* iface,
                         std::span<const uint8_t> configDescriptor, int* dataPipeIndex,
                         int* syncPipeIndex) {
  LifecycleState& life = ctx.lifecycle;
  ctx.driver->osLevel.set(ctx.driver->platform->HostGenerationLevel());
  ctx.deviceState.set(StateConfigured);

  if (iface == nullptr) {
    if (life.signature == kContextSignature) return CameraUninitialize(ctx);
    life.signature = kContextSignature;
    return STATUS_SUCCESS;
  }
  if (configDescriptor.empty() || dataPipeIndex == nullptr || syncPipeIndex == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  life.signature = kContextSignature;
  ClearFrameState(ctx);
  life.interfaceCopy.reset(new (std::nothrow) InterfaceDescription);
  *dataPipeIndex = 0;
  *syncPipeIndex = kNoSyncPipe;
  if (!life.interfaceCopy) return STATUS_INSUFFICIENT_RESOURCES;
  iface->alternateSetting = 0;
  if (iface->pipeCount > 0) iface->pipes[0].maxTransferSize = kMaxTransferSize;
  *life.interfaceCopy = *iface;

  ctx.frames.packetClock.set(0);
  ctx.frames.resyncSeen.set(true);
  life.decoderReference = false;
  ctx.bandwidth.grant = false;
  ctx.bandwidth.allocations.set(0);
  ctx.bandwidth.alternateSetting = 0;
  ctx.bandwidth.packetSize = iface->pipeCount > 0 ? iface->pipes[0].maxPacketSize : 0;
  life.exitEvent =
      std::make_unique<kernel::Event>(ctx.driver->clock, kernel::Event::Kind::kNotification, true);
  BuildAltSettingTable(ctx.driver->altTable, configDescriptor);
  return STATUS_SUCCESS;
}

NTSTATUS CameraInitialize(DeviceContext& ctx) {
  DriverContext& driver = *ctx.driver;
  LifecycleState& life = ctx.lifecycle;
  BandwidthState& bw = ctx.bandwidth;

  if (bw.policy == nullptr || !bw.policy->InitTransferPolicy()) {
    return FailInitialize(ctx, STATUS_INSUFFICIENT_RESOURCES);
  }
  bw.handle = bw.policy->RegisterDevice();
  bw.policyStarted = true;
  bw.policy->ReserveUSBBW(bw.handle, kReserveIdle);

  if (!driver.platform->ProcessorHasMmx()) {
    return FailInitialize(ctx, STATUS_INSUFFICIENT_RESOURCES);
  }
  Ignore(WriteProductValue(driver.registry, kTimerTriggerValue, 0));

  // The mutex and the exit event must exist before the worker starts, since the worker takes the
  // one in its streaming pass and EndWorker may wait on the other.
  life.deviceMutex = std::make_unique<kernel::Mutex>(driver.clock);
  if (!life.exitEvent) {
    life.exitEvent =
        std::make_unique<kernel::Event>(driver.clock, kernel::Event::Kind::kNotification);
  }
  StartWorker(ctx);

  ctx.decoderSettings = DecoderSettings{};
  // The stored settings, as a bandwidth allocation loads them: property
  // requests before the first stream read and change these, and a save then
  // writes the whole block, so built-in values here would replace the stored ones.
  LoadSettings(ctx);

  const NTSTATUS named = NameDevice(ctx);
  if (!NT_SUCCESS(named)) return FailInitialize(ctx, named);

  if (!AllocateSubstituteFrame(ctx)) return FailInitialize(ctx, STATUS_INSUFFICIENT_RESOURCES);
  if (!TakeDecoderReference(ctx)) return FailInitialize(ctx, STATUS_INSUFFICIENT_RESOURCES);

  ctx.deviceState.set(StateInitialized);
  life.streamIdle.set(true);
  return STATUS_SUCCESS;
}

NTSTATUS CameraUninitialize(DeviceContext& ctx) {
  // A repeated call ends here with success, even when the first one timed out on the worker.
  if (ctx.deviceState.get() == StateExiting) return STATUS_SUCCESS;
  ctx.deviceState.set(StateExiting);

  BandwidthState& bw = ctx.bandwidth;
  if (bw.grant) {
    bw.policy->ReleaseIsoTransfer();
    bw.grant = false;
  }
  // The worker is ended while the policy, names and decoder still exist. A timeout does not stop
  // the rest of the removal; it is only reported at the end.
  const NTSTATUS waited = EndWorker(ctx);
  EndPolicy(ctx);
  UnnameDevice(ctx);
  DropDecoderReference(ctx);
  FreeSubstituteFrame(ctx);
  ctx.lifecycle.interfaceCopy.reset();
  return waited;
}

NTSTATUS StartCameraWithSettings(DeviceContext& ctx) {
  const NTSTATUS status = StartCamera(ctx);
  if (!NT_SUCCESS(status)) return status;
  return ApplyPictureSettings(ctx);
}

NTSTATUS StartCapture(DeviceContext& ctx) {
  if (!ctx.lifecycle.deviceMutex) return STATUS_INVALID_DEVICE_STATE;  // never initialised
  // Held through the whole start, the picture settings included, so a stop or the worker's
  // streaming pass cannot run in between.
  std::lock_guard<kernel::Mutex> hold(*ctx.lifecycle.deviceMutex);
  ctx.deviceState.set(StateStreaming);
  AnnounceStillEvents(ctx.driver->registry);
  ResetLinkState(ctx);
  return StartCameraWithSettings(ctx);
}

NTSTATUS StopCapture(DeviceContext& ctx) {
  if (!ctx.lifecycle.deviceMutex) return STATUS_INVALID_DEVICE_STATE;
  std::lock_guard<kernel::Mutex> hold(*ctx.lifecycle.deviceMutex);
  // Removal may already have run; overwriting the exiting state would let a later
  // CameraUninitialize go through its steps again.
  if (ctx.deviceState.get() != StateExiting) ctx.deviceState.set(StateStopped);
  Ignore(StopCamera(ctx));
  return STATUS_SUCCESS;
}

}  // namespace zkm37::capture
