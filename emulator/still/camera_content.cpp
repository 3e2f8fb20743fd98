/*
 * Generates the files of a made-up camera folder: JPEG and raw pictures in internal, clips and
 * sounds in card. InitCameraFolder checks the limits, refuses an existing path, makes the folders
 * and then writes file by file through one helper. The content is generated from seeds derived
 * from the file number. The first failure ends the work and leaves what was already written in
 * place.
 */
#include "emulator/still/camera_content.h"

#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "emulator/still/clip_file.h"
#include "emulator/video/picture_source.h"
#include "platform/files/safe_file.h"
#include "rawconv/colour_params.h"
#include "rawconv/raw_encoder.h"

namespace zkm37::emulator {
namespace {

RgbImage Pattern(uint32_t width, uint32_t height, uint32_t seed) {
  RgbImage picture;
  picture.Resize(width, height);
  TestPattern(seed).Render(uint64_t{seed} * 1700, picture);
  // A little sensor grain, as a real photograph has.
  uint32_t x = seed * 2654435761u + 1;
  // The generator runs on from sample to sample, so red, green and blue get separate grain. Its
  // top four bits, 0..15, minus 8 give -8..7; a sample of 252 with grain 7 makes 259 and is
  // clamped to 255.
  for (auto& sample : picture.rgb) {
    x = x * 1664525u + 1013904223u;
    const int grain = static_cast<int>(x >> 28) - 8;
    sample = static_cast<uint8_t>(std::clamp(sample + grain, 0, 255));
  }
  return picture;
}

bool MakeFolder(const std::string& path, std::string* why) {
  // mkdir fails if the path exists, so a folder that appears after the caller's check is still
  // refused.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (why) *why = path + ": " + std::strerror(errno);
  return false;
}

std::string Numbered(const char* format, uint32_t n) {
  // Room for 15 characters and the terminator; PICT0007.JPG takes 12.
  char name[16];
  std::snprintf(name, sizeof name, format, n);
  return name;
}

}  // namespace

std::vector<uint8_t> MakePictureJpeg(uint32_t width, uint32_t height, uint32_t seed) {
  const RgbImage picture = Pattern(width, height, seed);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> bytes;
  // The null buffer lets the library allocate the output, which is why it is copied and then
  // released with tjFree. Pitch 0 means rows without padding. If a step fails, the result is
  // empty.
  if (tj && tjCompress2(tj, picture.rgb.data(), static_cast<int>(width), 0,
                        static_cast<int>(height), TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0) {
    bytes.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  if (tj) tjDestroy(tj);
  return bytes;
}

std::vector<uint8_t> MakeRawPicture(uint32_t seed) {
  const RgbImage picture = Pattern(1024, 768, seed);
  const auto mosaic = rawconv::MosaicFromRgb(picture.rgb, 1024, 768, rawconv::kLongPipelinePhase);
  return rawconv::MakeLongRawImage(rawconv::LongHeaderFields{}, mosaic, false);
}

bool InitCameraFolder(const std::string& cameraFolder, const CameraFolderContent& content,
                      const std::function<void(const std::string& path, size_t bytes)>& wrote,
                      std::string* why) {
  if (content.pictures > kMaxFolderFiles || content.raw > kMaxFolderFiles ||
      content.clips > kMaxFolderFiles || content.sounds > kMaxFolderFiles) {
    if (why) *why = "at most " + std::to_string(kMaxFolderFiles) + " files of each kind";
    return false;
  }
  if (content.clipSeconds == 0 || content.clipSeconds > kMaxClipSeconds) {
    if (why) *why = "a clip lasts 1 to " + std::to_string(kMaxClipSeconds) + " seconds";
    return false;
  }
  std::error_code error;
  const std::filesystem::path folder(cameraFolder);
  // symlink_status does not follow links, so even a dangling link counts as existing.
  if (std::filesystem::symlink_status(folder, error).type() !=
      std::filesystem::file_type::not_found) {
    if (why) *why = cameraFolder + ": already exists (a camera folder is made new)";
    return false;
  }
  // A failure here is not reported at once: if the parent is missing, the mkdir below fails and
  // fills in why.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  const std::string internal = (folder / "internal").string();
  const std::string card = (folder / "card").string();
  if (!MakeFolder(cameraFolder, why) || !MakeFolder(internal, why) || !MakeFolder(card, why)) {
    return false;
  }
  auto put = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
    // An empty result is taken as a failure to make the content, and no file is written for it.
    if (bytes.empty()) {
      if (why) *why = path + ": could not be made";
      return false;
    }
    if (auto result = files::WriteFile(path, bytes, {.overwrite = false}); !result) {
      if (why) *why = result.message;
      return false;
    }
    if (wrote) wrote(path, bytes.size());
    return true;
  };
  for (uint32_t n = 1; n <= content.pictures; ++n) {
    if (!put(internal + "/" + Numbered("PICT%04u.JPG", n), MakePictureJpeg(1024, 768, n))) {
      return false;
    }
  }
  for (uint32_t n = 1; n <= content.raw; ++n) {
    // Raw picture n uses seed 100 + n, so raw 1 and JPEG 1 start from different seeds.
    if (!put(internal + "/" + Numbered("RAW%05u.BAY", n), MakeRawPicture(100 + n))) return false;
  }
  for (uint32_t n = 1; n <= content.clips; ++n) {
    ClipSettings clip;
    clip.frames = content.clipSeconds * clip.framesPerSecond;
    clip.seed = n;
    if (!put(card + "/" + Numbered("CLIP%04u.AVI", n), MakeClip(clip))) return false;
  }
  for (uint32_t n = 1; n <= content.sounds; ++n) {
    // Samples per second; two seconds of sound make 16000 samples.
    const uint32_t rate = 8000;
    if (!put(card + "/" + Numbered("SND%05u.WAV", n),
             WriteWav(rate, MakeSound(rate, rate * content.soundSeconds, n)))) {
      return false;
    }
  }
  return true;
}

}  // namespace zkm37::emulator
