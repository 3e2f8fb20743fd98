#include "platform/v4l2/loopback_rules.h"

#include <linux/videodev2.h>

#include <numeric>

namespace zkm37::v4l2 {
namespace {

std::string Described(const std::string& path, const DeviceIdentity& identity) {
  return identity.card.empty() ? path : path + " (\"" + identity.card + "\")";
}

std::string SizeText(const PixelFormat& f) {
  return std::to_string(f.width) + "x" + std::to_string(f.height) + " " + FourccText(f.fourcc);
}

}  // namespace

OutputResult JudgeDevice(const std::string& path, const DeviceIdentity& identity) {
  if (identity.driver != kLoopbackDriver) {
    return OutputResult::Fail(
        OutputStatus::kNotLoopback,
        Described(path, identity) + " is not a v4l2loopback device (its driver is " +
            (identity.driver.empty() ? std::string("unnamed") : identity.driver) +
            "); name the loopback device, which v4l2-ctl --list-devices shows as \"" + kCardLabel +
            "\"");
  }
  if ((identity.deviceCaps & V4L2_CAP_VIDEO_CAPTURE) != 0 &&
      (identity.deviceCaps & V4L2_CAP_VIDEO_OUTPUT) == 0) {
    return OutputResult::Fail(OutputStatus::kFedByAnother,
                              Described(path, identity) +
                                  " is already fed by another producer; stop that program first "
                                  "(a loopback device takes pictures from one program at a time)");
  }
  // Neither direction: a producer holds it without a picture yet, or one that
  // wrote with write() has left it so (the module does not take it back then).
  if ((identity.deviceCaps & V4L2_CAP_VIDEO_OUTPUT) == 0) {
    return OutputResult::Fail(
        OutputStatus::kFedByAnother,
        Described(path, identity) +
            " is held by another producer, or was left held by one that wrote its pictures "
            "with write(); stop that program, or load the module again: sudo modprobe -r "
            "v4l2loopback && sudo modprobe v4l2loopback");
  }
  return OutputResult::Ok();
}

bool OffersBothDirections(const DeviceIdentity& identity) {
  const uint32_t both = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE;
  return (identity.deviceCaps & both) == both;
}

PixelFormat I420Format(uint32_t width, uint32_t height) {
  PixelFormat f;
  f.width = width;
  f.height = height;
  f.fourcc = V4L2_PIX_FMT_YUV420;
  f.bytesPerLine = width;
  f.sizeImage = width * height + 2 * ((width / 2) * (height / 2));
  return f;
}

OutputResult JudgeFormat(const std::string& path, const PixelFormat& wanted,
                         const PixelFormat& took) {
  if (took.width == wanted.width && took.height == wanted.height && took.fourcc == wanted.fourcc &&
      took.bytesPerLine == wanted.bytesPerLine && took.sizeImage >= wanted.sizeImage) {
    return OutputResult::Ok();
  }
  return OutputResult::Fail(
      OutputStatus::kFormatHeld,
      path + " keeps the format " + SizeText(took) + " of an earlier producer while applications " +
          "still read it, and " + SizeText(wanted) +
          " cannot be set; close those applications, or ask for that size with --size");
}

std::string FourccText(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
    if (c < 0x20 || c > 0x7e) return "format " + std::to_string(fourcc);
    text += c;
  }
  return text;
}

Fraction TimePerFrame(uint64_t frameTime100ns) {
  constexpr uint64_t kSecond = 10000000;
  if (frameTime100ns == 0) return {};
  // A whole number of frames a second is stated as 1/N.
  const uint64_t perSecond = (kSecond + frameTime100ns / 2) / frameTime100ns;
  if (perSecond > 0 && kSecond / perSecond == frameTime100ns) {
    return {1, static_cast<uint32_t>(perSecond)};
  }
  uint64_t n = frameTime100ns;
  uint64_t d = kSecond;
  const uint64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  while (n > UINT32_MAX) {  // keep the ratio within 32 bits
    n /= 2;
    d /= 2;
  }
  return {static_cast<uint32_t>(n), static_cast<uint32_t>(d ? d : 1)};
}

OutputResult ChooseDevice(const std::vector<LoopbackDevice>& devices, bool moduleLoaded,
                          std::string& path) {
  for (const LoopbackDevice& d : devices) {
    if (d.name == kCardLabel) {
      path = d.path;
      return OutputResult::Ok();
    }
  }
  if (devices.size() == 1) {
    path = devices.front().path;
    return OutputResult::Ok();
  }
  if (devices.empty()) {
    if (!moduleLoaded) {
      return OutputResult::Fail(
          OutputStatus::kNoModule,
          std::string("no v4l2loopback device: the module is not loaded; load it with\n  ") +
              kModprobeCommand + "\n(Debian's package v4l2loopback-dkms provides it)");
    }
    return OutputResult::Fail(OutputStatus::kNoDevice,
                              "the v4l2loopback module is loaded but has no device; reload it "
                              "with\n  sudo modprobe -r v4l2loopback && " +
                                  std::string(kModprobeCommand));
  }
  std::string names;
  for (const LoopbackDevice& d : devices) {
    names += (names.empty() ? "" : ", ") + d.path + " (\"" + d.name + "\")";
  }
  return OutputResult::Fail(OutputStatus::kNoDevice,
                            "several v4l2loopback devices and none named \"" +
                                std::string(kCardLabel) + "\": " + names +
                                "; name one with --device");
}

}  // namespace zkm37::v4l2
