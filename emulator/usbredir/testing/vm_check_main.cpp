// zkm37-vm-check: checks what the machine under test captured from the camera
// served over USB redirection against the camera's clean reference.
//
//   zkm37-vm-check psnr CAPTURE.i420 WxH PICTURE MIN_DB
//
// CAPTURE holds raw I420 pictures back to back (zkm37 capture --format i420).
// The reference is what the emulated camera shows of PICTURE at that size
// (scaled to cover its coded size, the top rows kept). Prints the picture
// count and the lowest PSNR of each plane over the last half of the pictures
// (the first ones may still be settling: exposure and white balance); exits 0
// when every plane reaches MIN_DB.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/stream_formats.h"
#include "decoder/testing/jpeg_helpers.h"
#include "emulator/video/picture_files.h"
#include "emulator/video/picture_source.h"
#include "platform/files/safe_file.h"

namespace zkm37::emulator {
namespace {

constexpr uint64_t kMaxCaptureBytes = 512u << 20;

int Psnr(const std::string& capture, std::string_view size, const std::string& picture,
         double minDb) {
  uint32_t w = 0, h = 0;
  const size_t x = size.find('x');
  if (x == std::string_view::npos ||
      std::from_chars(size.data(), size.data() + x, w).ec != std::errc() ||
      std::from_chars(size.data() + x + 1, size.data() + size.size(), h).ec != std::errc()) {
    std::fprintf(stderr, "zkm37-vm-check: size is WxH\n");
    return 2;
  }
  const auto index = FindStreamFormat(w, h);
  if (!index || kStreamFormats[*index].decodeWidth != w ||
      kStreamFormats[*index].decodeHeight < h) {
    std::fprintf(stderr, "zkm37-vm-check: %ux%u is not a size the camera codes as it is shown\n", w,
                 h);
    return 2;
  }
  const StreamFormat& format = kStreamFormats[*index];
  RgbImage photo;
  std::string why;
  if (!LoadPictureFile(picture, photo, &why)) {
    std::fprintf(stderr, "zkm37-vm-check: %s\n", why.c_str());
    return 2;
  }
  // What the camera's sensor sees at its coded size.
  RgbImage scene;
  scene.Resize(format.decodeWidth, format.decodeHeight);
  ScaleToCover(photo, scene);
  Picture420 coded;
  coded.Resize(format.decodeWidth, format.decodeHeight);
  RgbTo420(scene, coded);
  // The shown picture is the top rows, planes packed.
  std::vector<uint8_t> want;
  for (uint32_t y = 0; y < h; ++y) {
    want.insert(want.end(), coded.y.begin() + size_t{y} * w, coded.y.begin() + size_t{y} * w + w);
  }
  for (const std::vector<uint8_t>* plane : {&coded.cb, &coded.cr}) {
    for (uint32_t y = 0; y < h / 2; ++y) {
      want.insert(want.end(), plane->begin() + size_t{y} * (w / 2),
                  plane->begin() + size_t{y} * (w / 2) + w / 2);
    }
  }
  std::vector<uint8_t> bytes;
  if (auto r = files::ReadFile(capture, kMaxCaptureBytes, bytes); !r) {
    std::fprintf(stderr, "zkm37-vm-check: %s\n", r.message.c_str());
    return 2;
  }
  const size_t pictureBytes = want.size();
  const size_t count = bytes.size() / pictureBytes;
  if (count == 0 || bytes.size() % pictureBytes != 0) {
    std::fprintf(stderr, "zkm37-vm-check: %s holds %zu bytes, not whole %ux%u pictures\n",
                 capture.c_str(), bytes.size(), w, h);
    return 1;
  }
  const size_t luma = size_t{w} * h;
  const size_t chroma = luma / 4;
  double lowest[3] = {999, 999, 999};
  for (size_t i = count / 2; i < count; ++i) {
    const uint8_t* got = bytes.data() + i * pictureBytes;
    lowest[0] = std::min(lowest[0], decoder::testing::Psnr(got, want.data(), luma));
    lowest[1] = std::min(lowest[1], decoder::testing::Psnr(got + luma, want.data() + luma, chroma));
    lowest[2] = std::min(lowest[2], decoder::testing::Psnr(got + luma + chroma,
                                                           want.data() + luma + chroma, chroma));
  }
  // Mean luma of the last picture and of the reference: a level shift shows here.
  double gotMean = 0, wantMean = 0;
  const uint8_t* last = bytes.data() + (count - 1) * pictureBytes;
  for (size_t i = 0; i < luma; ++i) {
    gotMean += last[i];
    wantMean += want[i];
  }
  std::printf("mean luma: last picture %.1f, reference %.1f\n", gotMean / static_cast<double>(luma),
              wantMean / static_cast<double>(luma));
  const bool good = lowest[0] >= minDb && lowest[1] >= minDb && lowest[2] >= minDb;
  std::printf(
      "%zu pictures of %ux%u; lowest PSNR of the last %zu: Y %.1f dB, Cb %.1f dB, Cr %.1f "
      "dB (%s %.1f dB)\n",
      count, w, h, count - count / 2, lowest[0], lowest[1], lowest[2], good ? "at least" : "below",
      minDb);
  return good ? 0 : 1;
}

}  // namespace
}  // namespace zkm37::emulator

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "psnr") {
    double minDb = 0;
    const std::string_view m = argv[5];
    if (std::from_chars(m.data(), m.data() + m.size(), minDb).ec != std::errc()) {
      std::fprintf(stderr, "zkm37-vm-check: MIN_DB is a number\n");
      return 2;
    }
    return zkm37::emulator::Psnr(argv[2], argv[3], argv[4], minDb);
  }
  std::fputs(
      "usage: zkm37-vm-check psnr CAPTURE.i420 WxH PICTURE MIN_DB\n",
      argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")
          ? stdout
          : stderr);
  return argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")
             ? 0
             : 2;
}
