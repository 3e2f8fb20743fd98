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
    const ClipPlugin* plugin = nullptr;
    if (SUCCEEDED(OpenPlugin(path, &plugin, &loadFailure))) {
      plugin->setTraceSink(ForwardTrace);
      loaded.store(plugin);
    }
    if (loaded.load() == nullptr) {
      StillTrace(TraceLevel::kError, "%s", loadFailure.c_str());
    }
  }
  if (loaded.load() != nullptr) return S_OK;
  if (why != nullptr) *why = loadFailure;
  return E_FAIL;
}

}  // namespace

HRESULT OpenPlugin(const std::string& path, const ClipPlugin** plugin, std::string* why) {
  *plugin = nullptr;
  auto fail = [&](const std::string& what) {
    if (why != nullptr) *why = "the clip plug-in " + path + " " + what;
    return E_FAIL;
  };
  if (access(path.c_str(), F_OK) != 0) return fail("is missing");
  // Kept loaded: FFmpeg's libraries are not made to be unloaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    return fail(std::string("does not load: ") + (error ? error : "unknown error"));
  }
  auto entry = reinterpret_cast<ClipPluginEntry>(dlsym(handle, kClipPluginEntryName));
  if (entry == nullptr) {
    dlclose(handle);
    return fail(std::string("has no entry ") + kClipPluginEntryName);
  }
  const ClipPlugin* table = entry(kClipPluginVersion);
  if (table == nullptr) {
    dlclose(handle);
    return fail("comes from another build of the library");
  }
  *plugin = table;
  return S_OK;
}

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
