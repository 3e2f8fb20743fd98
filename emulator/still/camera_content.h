// Content for emulated still cameras: JPEG pictures, raw pictures, clips and
// sound files made from the emulator's test pattern, and a ready camera
// folder holding them (`zkm37 still-emulator init`).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zkm37::emulator {

// A JPEG picture of the test pattern (4:2:0, quality 90), as the camera
// stores its photographs; `seed` varies the picture.
std::vector<uint8_t> MakePictureJpeg(uint32_t width, uint32_t height, uint32_t seed);

// A raw picture (1024 x 768 Bayer samples behind the current long header,
// 16-bit samples) of the test pattern.
std::vector<uint8_t> MakeRawPicture(uint32_t seed);

struct CameraFolderContent {
  uint32_t pictures = 3;  // internal/PICTnnnn.JPG, 1024 x 768
  uint32_t raw = 1;       // internal/RAWnnnnn.BAY
  uint32_t clips = 2;     // card/CLIPnnnn.AVI, 352 x 288 at 15 frames a second
  uint32_t sounds = 1;    // card/SNDnnnnn.WAV, 8000 Hz
  uint32_t clipSeconds = 4;
  uint32_t soundSeconds = 3;
};

inline constexpr uint32_t kMaxFolderFiles = 999;
inline constexpr uint32_t kMaxClipSeconds = 270;  // 4050 frames: the index holds 4096

// Creates the camera folder `cameraFolder` (which must not exist yet; its
// parent is created when missing) with internal/ and card/ holding the
// content. `wrote` is told about each file as it is written. False with `why`
// when anything cannot be made; files already written stay.
bool InitCameraFolder(const std::string& cameraFolder, const CameraFolderContent& content,
                      const std::function<void(const std::string& path, size_t bytes)>& wrote,
                      std::string* why);

}  // namespace zkm37::emulator
