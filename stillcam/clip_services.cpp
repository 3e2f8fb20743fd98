#include "stillcam/clip_services.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/files/companion_file.h"
#include "stillcam/clip_plugin.h"
#include "stillcam/still_trace.h"

namespace zkm37::stillcam::clips {
namespace {

// The plug-in's trace texts enter this side's trace, wherever it goes now.
void ForwardTrace(TraceLevel level, const char* message) {
  StillTrace(level, "%s", message);
}

std::mutex loadMutex;
const void* anchor = reinterpret_cast<const void*>(&ForwardTrace);
bool attempted = false;
std::string loadFailure;
std::atomic<const ClipPlugin*> loaded{nullptr};

HRESULT Load(std::string* why) {
  const std::lock_guard lock(loadMutex);
  if (loaded.load() == nullptr && !attempted) {
    attempted = true;
    const std::string path = files::LibraryCompanionFile(anchor, kClipPluginFile);
    // Kept loaded: FFmpeg's libraries are not made to be unloaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && access(path.c_str(), F_OK) != 0) {
      loadFailure = "the clip plug-in " + path + " is missing";
    } else if (handle == nullptr) {
      const char* error = dlerror();
      loadFailure = "the clip plug-in " + path + " does not load: " + (error ? error : "unknown");
    } else if (auto entry = reinterpret_cast<ClipPluginEntry>(dlsym(handle, kClipPluginEntryName));
               entry == nullptr) {
      loadFailure = "the clip plug-in " + path + " has no entry " + kClipPluginEntryName;
    } else if (const ClipPlugin* plugin = entry(kClipPluginVersion); plugin == nullptr) {
      loadFailure = "the clip plug-in " + path + " is of another build of the library";
    } else {
      plugin->setTraceSink(ForwardTrace);
      loaded.store(plugin);
    }
    if (loaded.load() == nullptr) {
      StillTrace(TraceLevel::kError, "%s", loadFailure.c_str());
      (void)dlerror();
    }
  }
  if (loaded.load() != nullptr) return S_OK;
  if (why != nullptr) *why = loadFailure;
  return E_FAIL;
}

}  // namespace

void SetPluginAnchor(const void* address) {
  const std::lock_guard lock(loadMutex);
  anchor = address;
}

HRESULT LoadPlugin(std::string* why) {
  return Load(why);
}

HRESULT CanRecompressVideo() {
  if (FAILED(Load(nullptr))) return E_FAIL;
  return loaded.load()->canRecompressVideo();
}

HRESULT RecompressClip(const char* sourceClip, const char* targetFile, RecompressProgress progress,
                       void* argument, const RecompressOptions& options) {
  if (FAILED(Load(options.why))) return E_FAIL;
  return loaded.load()->recompressClip(sourceClip, targetFile, progress, argument, options);
}

HRESULT StopRecompression() {
  const ClipPlugin* plugin = loaded.load();
  return plugin != nullptr ? plugin->stopRecompression() : E_FAIL;
}

}  // namespace zkm37::stillcam::clips
