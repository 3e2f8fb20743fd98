// The clip plug-in: the clip services that need FFmpeg (recompression) live in
// a library of their own, libzkm37api-clips.so, which the still library and
// the tools load on first use, so that nothing else pays for FFmpeg's
// libraries. The plug-in exports one C function, which hands out this table.
// Both sides are built from the same sources: the table is no stable ABI, its
// version only guards against a plug-in left over from another build.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "stillcam/clip_recompress.h"
#include "stillcam/still_trace.h"

namespace zkm37::stillcam {

inline constexpr const char* kClipPluginFile = "libzkm37api-clips.so";
inline constexpr const char* kClipPluginEntryName = "zkm37_clip_plugin";
inline constexpr uint32_t kClipPluginVersion = 1;

struct ClipPlugin {
  uint32_t version = kClipPluginVersion;
  // The plug-in's trace texts go to this sink (the loader's trace).
  void (*setTraceSink)(TraceSink sink) = nullptr;
  HRESULT (*canRecompressVideo)() = nullptr;
  HRESULT(*recompressClip)
  (const char* sourceClip, const char* targetFile, RecompressProgress progress, void* argument,
   const RecompressOptions& options) = nullptr;
  // Safe in a signal handler (atomic flags only).
  HRESULT (*stopRecompression)() = nullptr;
};

// The plug-in's entry: its table when it was built for `version`, else null.
using ClipPluginEntry = const ClipPlugin* (*)(uint32_t version);

}  // namespace zkm37::stillcam

// The entry the plug-in exports (kClipPluginEntryName); the loader finds it
// with dlsym, never by linking.
extern "C" const zkm37::stillcam::ClipPlugin* zkm37_clip_plugin(uint32_t version);
