// Clip recompression through the clip plug-in (libzkm37api-clips.so), loaded
// on the first call that needs it and kept for the life of the process. The
// plug-in is looked for beside the object that holds the anchor (by default
// this code: the still library, or a program it is built into), else in the
// package's library folder below it.
//
// The calls behave as those of clip_recompress.h; when the plug-in cannot be
// loaded, CanRecompressVideo and RecompressClip return E_FAIL (the reason in
// the trace, and in options.why) and StopRecompression finds nothing running.
#pragma once

#include <string>

#include "common/status.h"
#include "stillcam/clip_recompress.h"

namespace zkm37::stillcam {
struct ClipPlugin;
}

namespace zkm37::stillcam::clips {

// Opens the plug-in at `path` and takes its table (kept loaded for the life
// of the process): S_OK, or E_FAIL with why it is missing, does not load, has
// no entry or comes from another build of the library.
HRESULT OpenPlugin(const std::string& path, const ClipPlugin** plugin, std::string* why);

// Looks for the plug-in relative to the object (library or program) that
// holds `address` instead: a program that links the still library passes one
// of the library's functions, so both find the same plug-in. Takes effect
// only before the first load.
void SetPluginAnchor(const void* address);

// Loads the plug-in (once): S_OK, or E_FAIL with the reason (which names the
// file looked for) in `why`.
HRESULT LoadPlugin(std::string* why = nullptr);

HRESULT CanRecompressVideo();
HRESULT RecompressClip(const char* sourceClip, const char* targetFile, RecompressProgress progress,
                       void* argument, const RecompressOptions& options = {});
// Safe in a signal handler: it never loads the plug-in.
HRESULT StopRecompression();

}  // namespace zkm37::stillcam::clips
