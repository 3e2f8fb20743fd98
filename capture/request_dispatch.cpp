#include "capture/request_dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "capture/camera_commands.h"
#include "capture/lifecycle.h"

namespace zkm37::capture {
namespace {

constexpr const char* kVideoCapturePinName = "Capture";
// Offset of the bitmap header in a resulting format: 112 bytes, which with a 40-byte bitmap header
// makes 152.
constexpr uint32_t kVideoFormatPrefix = sizeof(DataFormatHeader) + sizeof(VideoInfoHeader);

bool SameTypes(const DataFormatHeader& a, const DataFormatHeader& b) {
  return a.majorFormat == b.majorFormat && a.subFormat == b.subFormat && a.specifier == b.specifier;
}

void FillStreamInformation(DeviceRequest& request) {
  request.header.streamCount = kStreamCount;
  request.header.devicePropertySetCount = kDevicePropertySetCount;
  StreamInformation& info = request.info;
  // Fields not set below, such as the format count, keep the defaults of StreamInformation.
  info = StreamInformation{};
  info.formats = &OfferedRanges();
  info.category = kVideoCapturePinName;
  info.name = kVideoCapturePinName;
}

void OpenStream(DeviceContext& ctx, DeviceRequest& request, ClassDriverRequests& classDriver) {
  request.streamHook = StreamHook;
  if (!MatchesOfferedFormat(request.streamNumber, request.format)) {
    request.status = STATUS_INVALID_PARAMETER;
    return;
  }
  // The class driver reads the declared size: give it a copy that holds it,
  // zero past the caller's fixed-size format.
  const uint32_t declared = ReadVideoDataFormat(request.format)->header.formatSize;
  // The declared size comes from the caller and sets the size of the allocation, so it is bounded
  // first.
  if (declared > kMaxDeclaredFormatSize) {
    request.status = STATUS_INVALID_PARAMETER;
    return;
  }
  // Adding the fixed size to the declared one keeps the copy large enough even for a declared size
  // of 0; 200 declared gives 352 bytes.
  const size_t copySize = size_t{declared} + sizeof(VideoDataFormat);
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[copySize]());
  if (!copy) {
    request.status = STATUS_INSUFFICIENT_RESOURCES;
    return;
  }
  std::memcpy(copy.get(), request.format.data(), sizeof(VideoDataFormat));
  const std::span<uint8_t> callerFormat = request.format;
  request.format = {copy.get(), copySize};
  classDriver.AdapterReceivePacket(ctx, request);
  // `copy` is freed on return, so the request must point at the caller's bytes again before then.
  request.format = callerFormat;
}

void ChangePower(DeviceContext& ctx, DeviceRequest& request, ClassDriverRequests& classDriver) {
  // The class driver completes the request first. The camera work below ignores its own results,
  // so the status stays the one set here.
  classDriver.AdapterReceivePacket(ctx, request);
  const DeviceState state = ctx.deviceState.get();
  if (state != StateStreaming && state != StateStopped) return;
  if (request.power != PowerState::kD0 && request.power != PowerState::kD3) return;
  // The same mutex as capture start and stop, so that the worker's streaming
  // pass never sends its requests in the middle of these sequences.
  std::lock_guard<kernel::Mutex> hold(*ctx.lifecycle.deviceMutex);
  if (request.power == PowerState::kD0) {
    Ignore(StartCameraWithSettings(ctx));
    ctx.lifecycle.streamIdle.set(false);
  } else {
    // Marked idle before the stop commands go out, whereas on D0 the mark is lifted only after the
    // start sequence.
    ctx.lifecycle.streamIdle.set(true);
    Ignore(StopCamera(ctx));
  }
}

}  // namespace

bool MatchesOfferedFormat(uint32_t streamNumber, std::span<const uint8_t> format) {
  if (streamNumber != 0) return false;
  const auto f = ReadVideoDataFormat(format);
  if (!f) return false;
  for (const VideoDataRange& offered : OfferedRanges()) {
    // The frame time is not compared, so a format with any frame rate can open the stream.
    if (SameTypes(f->header, offered.header) && f->bitmap.width == offered.bitmap.width &&
        f->bitmap.height == offered.bitmap.height &&
        f->bitmap.imageSize == offered.bitmap.imageSize) {
      return true;
    }
  }
  return false;
}

IntersectionResult IntersectDataRange(uint32_t osLevel, uint32_t streamNumber,
                                      std::span<uint8_t> callerRange, std::span<uint8_t> out) {
  if (streamNumber != 0) return {STATUS_NO_MATCH, 0};
  auto parsed = ReadVideoDataRange(callerRange);
  if (!parsed) return {STATUS_NO_MATCH, 0};
  VideoDataRange& range = *parsed;

  const VideoDataRange* match = nullptr;
  for (const VideoDataRange& offered : OfferedRanges()) {
    // The bitmap's header size and bit count are not compared. They stay the caller's values, and
    // the sizes below are computed from them.
    if (SameTypes(range.header, offered.header) &&
        range.header.formatSize == offered.header.formatSize &&
        range.fixedSizeSamples == offered.fixedSizeSamples &&
        range.temporalCompression == offered.temporalCompression &&
        range.streamDescriptionFlags == offered.streamDescriptionFlags &&
        range.memoryAllocationFlags == offered.memoryAllocationFlags &&
        (osLevel == 1 || std::memcmp(&range.caps, &offered.caps, sizeof(range.caps)) == 0) &&
        range.bitmap.width == offered.bitmap.width &&
        range.bitmap.height == offered.bitmap.height) {
      match = &offered;
      break;
    }
  }
  if (match == nullptr) return {STATUS_NO_MATCH, 0};

  // Runs before the buffer is looked at, so even a size query changes the caller's range. A
  // repeated call finds the interval equal to the maximum and leaves it alone.
  if (range.videoInfo.averageTimePerFrame > match->caps.maxFrameInterval) {
    range.videoInfo.averageTimePerFrame = match->caps.maxFrameInterval;
    range.videoInfo.bitRate = static_cast<uint32_t>(match->caps.minBitsPerSecond);
    std::memcpy(callerRange.data() + offsetof(VideoDataRange, videoInfo), &range.videoInfo,
                sizeof(VideoInfoHeader));
  }

  // The caller's bitmap header may claim any size; one whose result would not
  // fit a 32-bit size is refused rather than wrapped.
  const uint64_t bitmapSize = range.bitmap.headerSize;
  const uint64_t resultSize = bitmapSize + kVideoFormatPrefix;
  if (resultSize > UINT32_MAX) return {STATUS_INVALID_PARAMETER, 0};
  const uint32_t result = static_cast<uint32_t>(resultSize);
  // An empty buffer is a question about the size, so the size is returned; a short one gets 0.
  if (out.empty()) return {STATUS_BUFFER_OVERFLOW, result};
  if (out.size() < result) return {STATUS_BUFFER_TOO_SMALL, 0};

  const BitmapInfoHeader& bm = range.bitmap;
  // Rows are rounded up to whole 32-bit words: 160 pixels at 12 bits are 1920 bits, so 240 bytes,
  // and 120 rows give 28800.
  const uint64_t stride = (uint64_t{bm.bitCount} * static_cast<uint32_t>(bm.width) + 31) / 32 * 4;
  const uint32_t imageSize =
      static_cast<uint32_t>(static_cast<uint64_t>(std::llabs(int64_t{bm.height})) * stride);

  DataFormatHeader header = range.header;
  header.formatSize = result;
  header.sampleSize = imageSize;
  BitmapInfoHeader bitmap = range.bitmap;
  bitmap.imageSize = imageSize;
  // `result` is at least 112, so the two fixed headers fit even when the claimed bitmap header
  // size is 0.
  std::memset(out.data(), 0, result);
  std::memcpy(out.data(), &header, sizeof(header));
  std::memcpy(out.data() + sizeof(header), &range.videoInfo, sizeof(VideoInfoHeader));
  // The range holds 40 bytes of bitmap header; a longer claimed header is
  // zero beyond them, a shorter one is cut.
  std::memcpy(out.data() + kVideoFormatPrefix, &bitmap,
              std::min<size_t>(bitmapSize, sizeof(BitmapInfoHeader)));
  return {STATUS_SUCCESS, result};
}

bool StreamHook(DeviceContext& ctx, StreamRequest& request) {
  switch (request.code) {
    case kStreamSetState:
      ctx.lifecycle.streamIdle.set(request.runState != static_cast<uint32_t>(wire::RunState::kRun));
      return false;
    case kStreamProposeFormat:
    case kStreamSetFormat:
      request.status = MatchesOfferedFormat(request.streamNumber, request.format) ? STATUS_SUCCESS
                                                                                  : STATUS_NO_MATCH;
      return true;
    case kStreamNotImplemented:
      request.status = STATUS_NOT_IMPLEMENTED;
      return true;
    default:
      return false;
  }
}

void HandleDeviceRequest(DeviceContext& ctx, DeviceRequest& request,
                         ClassDriverRequests& classDriver) {
  switch (request.code) {
    case DeviceRequestCode::kStreamInformation:
      FillStreamInformation(request);
      classDriver.AdapterReceivePacket(ctx, request);
      return;
    case DeviceRequestCode::kOpenStream:
      OpenStream(ctx, request, classDriver);
      return;
    case DeviceRequestCode::kGetDeviceProperty:
    case DeviceRequestCode::kSetDeviceProperty: {
      PropertyHandler handler = ctx.driver->propertyHandler;
      // Derived from the request code, overwriting whatever the caller left in `set`.
      request.property.set = request.code == DeviceRequestCode::kSetDeviceProperty;
      request.status = handler != nullptr ? handler(ctx, request.property) : STATUS_NOT_SUPPORTED;
      request.transferred = request.property.transferred;
      return;
    }
    case DeviceRequestCode::kInitializeDevice:
      // Memory that is short now would be short while streaming.
      if (!ctx.driver->platform->TryAllocate(ctx.driver->safeguardMemorySize)) {
        request.status = STATUS_INSUFFICIENT_RESOURCES;
        return;
      }
      classDriver.AdapterReceivePacket(ctx, request);
      return;
    case DeviceRequestCode::kChangePowerState:
      ChangePower(ctx, request, classDriver);
      return;
    case DeviceRequestCode::kUninitializeDevice:
      classDriver.AdapterReceivePacket(ctx, request);
      // The state check keeps a second removal request from uninitialising the camera again.
      if (ctx.deviceState.get() != StateExiting) Ignore(CameraUninitialize(ctx));
      return;
    case DeviceRequestCode::kDataIntersection: {
      const IntersectionResult r = IntersectDataRange(
          ctx.driver->osLevel.get(), request.streamNumber, request.dataRange, request.buffer);
      request.status = r.status;
      request.transferred = r.transferred;
      return;
    }
    case DeviceRequestCode::kOther:
      classDriver.AdapterReceivePacket(ctx, request);
      return;
  }
}

}  // namespace zkm37::capture
