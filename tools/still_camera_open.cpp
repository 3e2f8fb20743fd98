#include "tools/still_camera_open.h"

namespace zkm37::tools {

std::string OpenStillCamera(int32_t number, DCX_CAMERA& handle, int32_t& count,
                            StillCallCheck check) {
  const auto checked = [check](const char* call, DCX_RESULT r) {
    return check ? check(call, r) : r;
  };
  handle = nullptr;
  count = 0;
  if (DCX_FAILED(checked("DCX_LibraryGetCameraCount", DCX_LibraryGetCameraCount(&count)))) {
    return "the list of still cameras cannot be read";
  }
  if (count == 0) {
    return "no still camera found (connect one, or set ZKM37_STILL_EMULATOR to a folder of "
           "emulated cameras)";
  }
  if (number >= count) {
    return "there is no camera " + std::to_string(number) + " (found " + std::to_string(count) +
           ", numbered from 0)";
  }
  if (DCX_FAILED(checked("DCX_CameraOpen", DCX_CameraOpen(&handle, number)))) {
    handle = nullptr;
    return "camera " + std::to_string(number) + " cannot be opened";
  }
  return {};
}

}  // namespace zkm37::tools
