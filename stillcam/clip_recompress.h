// Recompressing camera clips (FFmpeg's libraries): the camera's Motion-JPEG
// pictures are decoded and coded again as MPEG-4 Part 2 at 250000 bit/s with
// a key frame every 4 frames; the sound is copied as it is; the result is an
// AVI file.
//
// The decoder and the encoder are found by name in FFmpeg's codec registry,
// the way filters are found by their friendly names: a codec's long name is
// taken when it is longer than 6 characters, starts with the prefix (case
// matters) and does not end with "Filter". Recompression is offered only when
// both are there.
//
// One recompression runs at a time in a process. StopRecompression, from any
// thread, ends the running one as if the clip had ended there: what was coded
// so far becomes a whole, playable file. A failure leaves no file under the
// target's name. Progress is reported every 100 ms from the position reached
// in the clip, and 100 at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

struct AVCodec;

namespace zkm37::kernel {
class Clock;
}

namespace zkm37::stillcam {

using RecompressProgress = void (*)(void* argument, int32_t percent);

inline constexpr int64_t kRecompressBitRate = 250000;
inline constexpr int kRecompressKeyFrameInterval = 4;
inline constexpr uint64_t kRecompressProgressMs = 100;
// Names searched, in this order.
inline constexpr const char* kClipDecoderPrefix = "MJPEG (Motion JPEG)";
inline constexpr const char* kClipEncoderPrefixes[] = {"MPEG-4 part 2",
                                                       "libxvidcore MPEG-4 part 2"};

// The codecs to choose from: FFmpeg's registry, or (in tests) a part of it.
class CodecRegistry {
 public:
  virtual ~CodecRegistry() = default;
  // The next codec in registry order (as av_codec_iterate), null at the end.
  virtual const AVCodec* Next(void** iterator) const = 0;
};
const CodecRegistry& FfmpegCodecs();

// Whether a codec of this friendly name is taken for the prefix (the name is
// cut to 120 characters first).
bool TakesCodecName(std::string_view friendlyName, std::string_view prefix);

// The first decoder (or encoder) whose long name is taken for the prefix.
const AVCodec* FindCodecByName(const CodecRegistry& codecs, bool encoder, std::string_view prefix);

// S_OK when the clip decoder and an encoder are both present, else E_FAIL.
HRESULT CanRecompressVideo();
HRESULT CanRecompressVideo(const CodecRegistry& codecs);

struct RecompressOptions {
  const CodecRegistry* codecs = nullptr;  // null: FFmpeg's registry
  kernel::Clock* clock = nullptr;         // null: the system clock
  std::string* why = nullptr;             // receives the reason of a failure
  // A stop of the caller's own, read like StopRecompression's: the caller
  // stops its recompression without touching another one.
  const std::atomic<bool>* stop = nullptr;
  // When given, the recompressed file is handed out here instead of being
  // written to the target (which may then be null).
  std::vector<uint8_t>* output = nullptr;
  // FFmpeg's own messages of this recompression go to the library's trace
  // (errors at the error level, warnings at the information level) instead
  // of stderr. FFmpeg's message handler is the process's: it is put back to
  // FFmpeg's default at the end.
  bool ffmpegToTrace = false;
  // FFmpeg's messages below the error level are not written at all (for a
  // program that leaves FFmpeg's messages on stderr).
  bool ffmpegErrorsOnly = false;
};

// Recompresses `sourceClip` into `targetFile`; progress (when given) is
// called on this thread with `argument`. S_OK (also when stopped), or E_FAIL.
HRESULT RecompressClip(const char* sourceClip, const char* targetFile, RecompressProgress progress,
                       void* argument);
HRESULT RecompressClip(const char* sourceClip, const char* targetFile, RecompressProgress progress,
                       void* argument, const RecompressOptions& options);

// Asks the running recompression to stop: S_OK when one was running, else
// E_FAIL.
HRESULT StopRecompression();

}  // namespace zkm37::stillcam
