#include "tools/camera_feed.h"

#include <algorithm>
#include <memory>

#include "common/stream_formats.h"

namespace zkm37::tools {
namespace {

std::string FormatText(const std::string& camera, const ks::IntersectionAnswer& format) {
  const uint64_t frameTime = format.averageFrameTime ? format.averageFrameTime : kMinFrameTime;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.4g", 10000000.0 / static_cast<double>(frameTime));
  return camera + ": " + std::to_string(format.width) + "x" + std::to_string(format.height) +
         " I420 at " + rate + " frames a second";
}

}  // namespace

FeedResult RunFeed(const FeedRequest& request, PictureSink& sink, const FeedHooks& hooks,
                   kernel::Clock& clock) {
  FeedResult result;
  const auto stopping = [&] { return hooks.keepGoing && !hooks.keepGoing(); };
  const auto note = [&](FeedNote what, const std::string& text) {
    if (hooks.note) hooks.note(what, text);
  };
  const auto fail = [&](std::string error) {
    result.failed = true;
    result.error = std::move(error);
    return result;
  };
  // Says why there is nothing to stream (once for each new reason), then
  // waits before the next attempt; false when told to stop meanwhile.
  std::string waitingFor;
  const auto waitFor = [&](const std::string& why) {
    if (why != waitingFor) {
      waitingFor = why;
      note(FeedNote::kWaiting, why);
    }
    for (uint32_t waited = 0; waited < hooks.retryMs; waited += 100) {
      if (stopping()) return false;
      clock.SleepMs(std::min<uint32_t>(100, hooks.retryMs - waited));
    }
    return !stopping();
  };

  ks::FrameHeader header;
  std::span<const uint8_t> picture;
  while (!stopping()) {
    std::string error;
    auto camera = ks::CameraConnection::Open(request.camera, error, request.runtimeDir);
    if (!camera) {
      if (!waitFor(error)) break;
      continue;
    }
    NTSTATUS status = STATUS_SUCCESS;
    auto stream = ks::CameraStream::Start(*camera, {request.width, request.height, request.fps},
                                          error, &status);
    if (!stream) {
      // A daemon that went away meanwhile, or a camera unplugged: wait for
      // it. Anything else (the stream is held by another client, ...) stays.
      if (camera->lost() || status == STATUS_DEVICE_NOT_CONNECTED) {
        if (!waitFor(error)) break;
        continue;
      }
      return fail(error);
    }
    const ks::IntersectionAnswer& format = stream->format();
    if (!sink.Prepare(format, error)) return fail(error);
    result.width = format.width;
    result.height = format.height;
    waitingFor.clear();
    note(FeedNote::kStreaming, FormatText(camera->name(), format));

    uint64_t silentMs = 0;
    bool silenceNoted = false;
    while (!stopping()) {
      if (stream->Read(header, picture, ks::CameraStream::kReadSliceMs, error, &status)) {
        if (silenceNoted) note(FeedNote::kStreaming, camera->name() + ": pictures again");
        silentMs = 0;
        silenceNoted = false;
        result.dropped += header.dropped;
        if (!sink.Put(header, picture, error)) return fail(error);
        ++result.pictures;
        note(FeedNote::kPicture, {});
        continue;
      }
      if (status == STATUS_TIMEOUT) {
        silentMs += ks::CameraStream::kReadSliceMs;
        if (!silenceNoted && silentMs >= hooks.silentNoteMs) {
          silenceNoted = true;
          note(FeedNote::kSilent, ks::DescribeSilence(*camera, silentMs) + "; waiting on");
        }
        continue;
      }
      // The daemon went away or closed the stream, or the camera was
      // unplugged: wait for it to be served again.
      if (ks::StreamEnded(*camera, status)) break;
      return fail(error);
    }
    if (stopping()) break;  // the stream is given back as it goes
    stream.reset();
    if (!waitFor(error)) break;
  }
  return result;
}

}  // namespace zkm37::tools
