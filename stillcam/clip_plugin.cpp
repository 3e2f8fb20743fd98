// The entry of libzkm37api-clips.so: recompression on FFmpeg's libraries.
#include "stillcam/clip_plugin.h"

namespace zkm37::stillcam {
namespace {

void InstallTraceSink(TraceSink sink) {
  (void)SetTraceSink(sink);
}

HRESULT CanRecompress() {
  return CanRecompressVideo();
}

HRESULT Recompress(const char* sourceClip, const char* targetFile, RecompressProgress progress,
                   void* argument, const RecompressOptions& options) {
  return RecompressClip(sourceClip, targetFile, progress, argument, options);
}

constexpr ClipPlugin kPlugin{
    .version = kClipPluginVersion,
    .setTraceSink = InstallTraceSink,
    .canRecompressVideo = CanRecompress,
    .recompressClip = Recompress,
    .stopRecompression = StopRecompression,
};

}  // namespace
}  // namespace zkm37::stillcam

extern "C" __attribute__((visibility("default"))) const zkm37::stillcam::ClipPlugin*
zkm37_clip_plugin(uint32_t version) {
  return version == zkm37::stillcam::kClipPluginVersion ? &zkm37::stillcam::kPlugin : nullptr;
}
