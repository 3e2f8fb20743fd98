// The producer's side of a v4l2loopback device: the device node every V4L2
// application (browsers, video calls, OBS, ffmpeg, GStreamer's v4l2src) can
// open as a camera. Pictures go through the module's own buffers, mapped
// here (streaming output): each is copied once into the next free buffer and
// queued with the time it was taken. (Not write(): the
// module then never takes the device back from its producer, and no later
// producer could feed it until the module is loaded again.)
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/v4l2/loopback_rules.h"

namespace zkm37::v4l2 {

// The loopback devices under `sysRoot` (/sys, or a test's copy): each
// /sys/class/video4linux/videoN that carries the module's own attributes,
// in device number order. Real cameras are not opened to find out.
std::vector<LoopbackDevice> ListLoopbackDevices(const std::string& sysRoot = "/sys");
bool LoopbackModuleLoaded(const std::string& sysRoot = "/sys");

class LoopbackOutput {
 public:
  // Opens the device node and judges it (JudgeDevice); nullptr and why when
  // it cannot be fed. Nothing is written yet: applications see the device
  // as a camera only from the first picture on.
  static std::unique_ptr<LoopbackOutput> Open(const std::string& path, OutputResult& result);
  ~LoopbackOutput();  // the device is free for another producer again
  LoopbackOutput(const LoopbackOutput&) = delete;
  LoopbackOutput& operator=(const LoopbackOutput&) = delete;

  const std::string& path() const { return path_; }
  const DeviceIdentity& identity() const { return identity_; }

  // Sets I420 at width x height and the frame interval (100-ns units) and
  // starts the output, before the first picture; once only.
  OutputResult SetFormat(uint32_t width, uint32_t height, uint64_t frameTime100ns);
  // One whole picture of the format set, taken at `monotonicMs` on the
  // system's monotonic clock (the clock V4L2 applications read buffer times
  // on); 0: now.
  OutputResult Write(std::span<const uint8_t> picture, uint64_t monotonicMs = 0);

 private:
  LoopbackOutput(std::string path, int fd, DeviceIdentity identity)
      : path_(std::move(path)), fd_(fd), identity_(std::move(identity)) {}
  OutputResult Failed(const std::string& what) const;
  std::string path_;
  int fd_ = -1;
  DeviceIdentity identity_;
  PixelFormat format_;
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  std::vector<Mapping> buffers_;
  bool streaming_ = false;
};

}  // namespace zkm37::v4l2
