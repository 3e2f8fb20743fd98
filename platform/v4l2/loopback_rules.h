// What decides whether a video device can carry our pictures to the other
// V4L2 applications, and how it is set up: a v4l2loopback device, fed by one
// producer, I420 at the camera's size and rate. Pure rules; the device itself
// is opened and written in loopback_output.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zkm37::v4l2 {

// The driver name a v4l2loopback device reports, and the module's name.
inline constexpr const char* kLoopbackDriver = "v4l2 loopback";
inline constexpr const char* kLoopbackModule = "v4l2loopback";
// The name our modprobe.d file gives the device (what applications list).
inline constexpr const char* kCardLabel = ZKM37_V4L2_CARD_LABEL;
// What to type when the module is not loaded.
inline constexpr const char* kModprobeCommand =
    "sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"" ZKM37_V4L2_CARD_LABEL "\"";

enum class OutputStatus : uint8_t {
  kOk,
  kNoModule,      // no loopback device: the module is not loaded
  kNoDevice,      // no such device node, or none to choose
  kNoAccess,      // the device node may not be opened by this user
  kNotVideo,      // not a V4L2 device
  kNotLoopback,   // a V4L2 device, but not a loopback (a real camera, ...)
  kFedByAnother,  // another producer feeds the loopback device
  kFormatHeld,    // the device keeps another format while applications read it
  kFailed,        // the device refused a request
};

struct OutputResult {
  OutputStatus status = OutputStatus::kOk;
  std::string message;  // names the device and says what to do
  explicit operator bool() const { return status == OutputStatus::kOk; }
  static OutputResult Ok() { return {}; }
  static OutputResult Fail(OutputStatus status, std::string message) {
    return {status, std::move(message)};
  }
};

// What a device node says of itself (VIDIOC_QUERYCAP).
struct DeviceIdentity {
  std::string driver;
  std::string card;
  uint32_t deviceCaps = 0;  // V4L2_CAP_* of this node
};

// Whether a producer may feed the device at `path` now. A loopback device
// with exclusive caps offers output only while no producer feeds it (and
// capture only while one does); without exclusive caps it offers both always,
// so another producer cannot be seen.
OutputResult JudgeDevice(const std::string& path, const DeviceIdentity& identity);
// Whether the device offers output and capture at once (no exclusive caps):
// browsers then do not list it.
bool OffersBothDirections(const DeviceIdentity& identity);

// A single-plane picture format as the device takes it.
struct PixelFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fourcc = 0;
  uint32_t bytesPerLine = 0;
  uint32_t sizeImage = 0;
};
// I420 (V4L2's YU12): Y, then Cb, then Cr, rows without padding.
PixelFormat I420Format(uint32_t width, uint32_t height);
// After setting `wanted`, whether the device took it: a loopback device keeps
// the format of an earlier producer while applications still read it.
OutputResult JudgeFormat(const std::string& path, const PixelFormat& wanted,
                         const PixelFormat& took);
// "YU12", or the code's number when it is not printable.
std::string FourccText(uint32_t fourcc);

// A frame interval as V4L2 states it, from 100-ns units: 333333 is 1/30 s.
struct Fraction {
  uint32_t numerator = 1;
  uint32_t denominator = 30;
};
Fraction TimePerFrame(uint64_t frameTime100ns);

// A loopback device node found on the machine.
struct LoopbackDevice {
  std::string path;  // /dev/videoN
  std::string name;  // its card label
};
// The device to feed when none is named: the one labelled kCardLabel, else
// the only loopback device; otherwise why none can be chosen.
OutputResult ChooseDevice(const std::vector<LoopbackDevice>& devices, bool moduleLoaded,
                          std::string& path);

}  // namespace zkm37::v4l2
