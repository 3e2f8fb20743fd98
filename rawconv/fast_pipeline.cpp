#include <cstring>
#include <memory>
#include <new>

#include "rawconv/geometry.h"
#include "rawconv/long_pipelines.h"

namespace zkm37::rawconv {

size_t FastPlaneBytes() {
  return 0;
}

bool RunLongPipelineFast(LongPipeline which, std::span<const uint8_t, 1024> header,
                         const int16_t* samples, uint8_t* picture, PictureSize* size) {
  std::unique_ptr<int16_t[]> copy(new (std::nothrow) int16_t[kOutputSites]);
  if (!copy) return false;
  std::memcpy(copy.get(), samples, kSourceSites * sizeof(int16_t));
  return RunLongPipelineReference(which, header, copy.get(), picture, size);
}

}  // namespace zkm37::rawconv
