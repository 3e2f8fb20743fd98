/*
 * Drives the camera through vendor control requests: single register writes, the busy poll, image
 * size, quantiser upload, and the start and stop sequences built from them. Everything goes
 * through SendVendorRequest to the class driver. Stopping reads the firmware state into shadows in
 * the device context and starting writes them back, so the two sequences work as a pair.
 */
#include "capture/camera_commands.h"

#include <array>

#include "capture/camera_protocol.h"
#include "capture/firmware_bank.h"
#include "decoder/quant_tables.h"

namespace zkm37::capture {

NTSTATUS SendVendorRequest(DeviceContext& ctx, VendorDirection direction, uint8_t request,
                           uint16_t value, uint16_t index, std::span<uint8_t> buffer) {
  return ctx.classDriver->ControlVendorCommand(direction, request, value, index, buffer);
}

NTSTATUS WriteRegister(DeviceContext& ctx, uint16_t reg, uint16_t data) {
  return SendVendorRequest(ctx, VendorDirection::kOut, kRequestWriteRegister, data, reg);
}

NTSTATUS WaitCameraReady(DeviceContext& ctx) {
  kernel::Clock& clock = ctx.driver->clock;
  clock.SleepMs(kBusyPollIntervalMs);
  uint8_t busy = 0;  // the last byte read
  NTSTATUS status = STATUS_SUCCESS;
  // The first wait is above the loop, so a camera that never gets ready costs 10 + 99 x 10 = 1000
  // ms.
  for (uint32_t read = 0; read < kBusyPollReads; ++read) {
    if (read > 0) clock.SleepMs(kBusyPollIntervalMs);
    uint8_t byte = 0;
    status = SendVendorRequest(ctx, VendorDirection::kIn, kRequestBusy, 0, 0, {&byte, 1});
    if (!NT_SUCCESS(status)) break;
    // Changed only by a successful read. If the very first read fails, busy is still 0 and that
    // read's own status is returned.
    busy = byte;
    if (busy == 0) return status;
  }
  return busy != 0 ? STATUS_UNSUCCESSFUL : status;
}

std::optional<uint16_t> ImageSizeIndex(uint8_t sizeCode) {
  switch (sizeCode) {
    case 2:
      return 0x0505;  // 160 x 120
    case 3:
      return 0x0504;  // 176 x 144
    case 4:           // 240 x 180 is coded in the camera's 320 x 240 mode
    case 5:
      return 0x0503;
    case 6:
      return 0x0502;  // 352 x 288
    case 7:
      return 0x0501;  // 640 x 480
    default:
      return std::nullopt;
  }
}

NTSTATUS SendImageSize(DeviceContext& ctx) {
  if (ctx.stream.format == nullptr) return STATUS_INVALID_PARAMETER;
  const std::optional<uint16_t> index = ImageSizeIndex(ctx.stream.format->sizeCode);
  if (!index) return STATUS_INVALID_PARAMETER;
  return SendVendorRequest(ctx, VendorDirection::kOut, kRequestImageSize, 0, *index);
}

NTSTATUS UploadQuantTables(DeviceContext& ctx) {
  // The camera codes with the same base tables the decoder dequantises with.
  const decoder::QuantTable luma = decoder::BaseLumaTable(kDriverQualityType);
  const decoder::QuantTable chroma = decoder::BaseChromaTable(kDriverQualityType);
  NTSTATUS status = STATUS_SUCCESS;
  // Each pass writes one luminance and one chrominance entry, 128 writes in all, so a failure
  // leaves both tables loaded to about the same index.
  for (uint16_t i = 0; i < 64; ++i) {
    status = WriteRegister(ctx, static_cast<uint16_t>(kRegLumaQuant + i), luma[i]);
    if (!NT_SUCCESS(status)) return status;
    status = WriteRegister(ctx, static_cast<uint16_t>(kRegChromaQuant + i), chroma[i]);
    if (!NT_SUCCESS(status)) return status;
  }
  return status;
}

NTSTATUS StartCamera(DeviceContext& ctx) {
  Ignore(
      SendVendorRequest(ctx, VendorDirection::kOut, kRequestCaptureState, 0, kCaptureStateStart));
  Ignore(WaitCameraReady(ctx));  // a camera that stays busy is started all the same
  Ignore(WriteRegister(ctx, kRegStartEnable, 1));
  Ignore(WriteRegister(ctx, kRegHueHigh, 1));
  Ignore(WriteRegister(ctx, kRegStartPower, 1));
  Ignore(SendVendorRequest(ctx, VendorDirection::kOut, kRequestStartUp, 0, 0));
  Ignore(WriteRegister(ctx, kRegQualityType, kDriverQualityType));
  Ignore(WriteRegister(ctx, kRegQualityLoad, 1));
  Ignore(UploadQuantTables(ctx));
  // Writes back the shadows that StopCamera's CaptureFirmwareState filled.
  RestoreFirmwareState(ctx);
  Ignore(SendImageSize(ctx));
  // Capture is held stopped while the start mode is written. The running write has to stay last,
  // because its status is the one returned.
  Ignore(WriteRegister(ctx, kRegCaptureControl, kCaptureControlStopped));
  Ignore(WriteRegister(ctx, kRegStartMode, kStartModeValue));
  return WriteRegister(ctx, kRegCaptureControl, kCaptureControlRunning);
}

NTSTATUS StopCamera(DeviceContext& ctx) {
  Ignore(WriteRegister(ctx, kRegCaptureControl, kCaptureControlStopped));
  // Runs between stopping capture control and the final stop request, whose status is returned.
  CaptureFirmwareState(ctx);
  return SendVendorRequest(ctx, VendorDirection::kOut, kRequestCaptureState, 0, kCaptureStateStop);
}

}  // namespace zkm37::capture
