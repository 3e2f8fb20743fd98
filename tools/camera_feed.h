// A camera's pictures fed into a sink for as long as the user wants, through
// the camera daemon's absences: when zkm37d goes away (or the camera is
// unplugged) the feed waits for the camera to be served again and goes on
// with the same format; a silent camera is waited for as well. What cannot
// mend itself (a stream held by another client, a size the camera does not
// offer, a sink that fails) ends the feed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "client/camera_client.h"
#include "platform/kernel/clock.h"

namespace zkm37::tools {

// Where the pictures go: the loopback device, or a test's recorder.
class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // The stream's format, before its first picture (again after each time the
  // camera came back). False with a message ends the feed.
  virtual bool Prepare(const ks::IntersectionAnswer& format, std::string& error) = 0;
  // One picture exactly as the daemon delivered it (still marker included),
  // seen in the stream's buffer: it is gone after the call.
  virtual bool Put(const ks::FrameHeader& header, std::span<const uint8_t> picture,
                   std::string& error) = 0;
};

struct FeedRequest {
  std::string camera;      // empty: the first camera
  std::string runtimeDir;  // empty: the default runtime folder
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t fps = 30;
};

// What the feed tells its user as it goes.
enum class FeedNote : uint8_t {
  kStreaming,  // the stream runs (the text names camera and format)
  kWaiting,    // no camera to stream from now; waiting (the text says why)
  kSilent,     // the camera has sent nothing for a while (with the watchdog's record)
  kPicture,    // a picture went into the sink (no text: for progress)
};

struct FeedHooks {
  std::function<bool()> keepGoing;  // polled often; false stops the feed
  std::function<void(FeedNote, const std::string&)> note;
  uint32_t retryMs = 1000;        // between attempts to reach the camera
  uint32_t silentNoteMs = 10000;  // a silence this long is noted (once)
};

struct FeedResult {
  bool failed = false;  // false: stopped by keepGoing
  std::string error;
  uint64_t pictures = 0;
  uint64_t dropped = 0;  // pictures the daemon dropped before we read them
  uint32_t width = 0;    // the format last streamed (0 before any)
  uint32_t height = 0;
};

FeedResult RunFeed(const FeedRequest& request, PictureSink& sink, const FeedHooks& hooks,
                   kernel::Clock& clock);

}  // namespace zkm37::tools
