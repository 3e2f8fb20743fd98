#include "platform/v4l2/loopback_output.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zkm37::v4l2 {
namespace {

namespace fs = std::filesystem;

int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

std::string Field(const uint8_t* text, size_t size) {
  return std::string(reinterpret_cast<const char*>(text),
                     strnlen(reinterpret_cast<const char*>(text), size));
}

// A device number for sorting: video10 after video9.
unsigned DeviceNumber(const std::string& name) {
  unsigned n = 0;
  for (const char c : name) {
    if (c >= '0' && c <= '9') n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

std::vector<LoopbackDevice> ListLoopbackDevices(const std::string& sysRoot) {
  std::vector<LoopbackDevice> found;
  std::error_code ec;
  const fs::path classDir = fs::path(sysRoot) / "class" / "video4linux";
  for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string node = it->path().filename().string();
    if (node.rfind("video", 0) != 0) continue;
    // The module's own attribute: real cameras have none of that name.
    if (!fs::exists(it->path() / "max_openers", ec)) continue;
    std::string name;
    std::ifstream in(it->path() / "name");
    std::getline(in, name);
    found.push_back({"/dev/" + node, name});
  }
  std::sort(found.begin(), found.end(), [](const LoopbackDevice& a, const LoopbackDevice& b) {
    return DeviceNumber(a.path) < DeviceNumber(b.path);
  });
  return found;
}

bool LoopbackModuleLoaded(const std::string& sysRoot) {
  std::error_code ec;
  return fs::exists(fs::path(sysRoot) / "module" / kLoopbackModule, ec);
}

std::unique_ptr<LoopbackOutput> LoopbackOutput::Open(const std::string& path,
                                                     OutputResult& result) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) {
      result = OutputResult::Fail(OutputStatus::kNoDevice, path + ": no such device");
    } else if (e == EACCES || e == EPERM) {
      result = OutputResult::Fail(OutputStatus::kNoAccess, path + ": permission denied");
    } else {
      result = OutputResult::Fail(OutputStatus::kFailed, path + ": " + std::strerror(e));
    }
    return nullptr;
  }
  v4l2_capability cap{};
  if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    const int e = errno;
    close(fd);
    result = OutputResult::Fail(OutputStatus::kNotVideo,
                                path + " is not a video device (" + std::strerror(e) + ")");
    return nullptr;
  }
  DeviceIdentity identity;
  identity.driver = Field(cap.driver, sizeof cap.driver);
  identity.card = Field(cap.card, sizeof cap.card);
  identity.deviceCaps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  result = JudgeDevice(path, identity);
  if (!result) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<LoopbackOutput>(new LoopbackOutput(path, fd, std::move(identity)));
}

LoopbackOutput::~LoopbackOutput() {
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (const Mapping& m : buffers_) munmap(m.address, m.length);
  if (fd_ >= 0) close(fd_);
}

OutputResult LoopbackOutput::Failed(const std::string& what) const {
  return OutputResult::Fail(OutputStatus::kFailed,
                            path_ + ": " + what + " (" + std::strerror(errno) + ")");
}

OutputResult LoopbackOutput::SetFormat(uint32_t width, uint32_t height, uint64_t frameTime100ns) {
  if (streaming_) {
    return OutputResult::Fail(OutputStatus::kFailed,
                              path_ + ": the format is set once, before the first picture");
  }
  const PixelFormat wanted = I420Format(width, height);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  f.fmt.pix.width = wanted.width;
  f.fmt.pix.height = wanted.height;
  f.fmt.pix.pixelformat = wanted.fourcc;
  f.fmt.pix.bytesperline = wanted.bytesPerLine;
  f.fmt.pix.sizeimage = wanted.sizeImage;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  // The camera's pictures are JPEG-coded: full-range BT.601.
  f.fmt.pix.colorspace = V4L2_COLORSPACE_JPEG;
  if (Ioctl(fd_, VIDIOC_S_FMT, &f) != 0) {
    return Failed("the device refused " + std::to_string(width) + "x" + std::to_string(height) +
                  " I420");
  }
  PixelFormat took;
  took.width = f.fmt.pix.width;
  took.height = f.fmt.pix.height;
  took.fourcc = f.fmt.pix.pixelformat;
  took.bytesPerLine = f.fmt.pix.bytesperline;
  took.sizeImage = f.fmt.pix.sizeimage;
  if (OutputResult r = JudgeFormat(path_, wanted, took); !r) return r;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  const Fraction interval = TimePerFrame(frameTime100ns);
  parm.parm.output.timeperframe.numerator = interval.numerator;
  parm.parm.output.timeperframe.denominator = interval.denominator;
  if (Ioctl(fd_, VIDIOC_S_PARM, &parm) != 0) {
    return Failed("the device refused the frame rate " + std::to_string(interval.denominator) +
                  "/" + std::to_string(interval.numerator));
  }
  // The module's buffers, mapped here.
  v4l2_requestbuffers request{};
  request.count = 4;  // the module gives what it has (2 by default)
  request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  request.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return Failed("no output buffers");
  if (request.count == 0) {
    return OutputResult::Fail(OutputStatus::kFailed, path_ + ": the device has no output buffers");
  }
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer b{};
    b.index = i;
    b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    b.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return Failed("output buffer " + std::to_string(i));
    if (b.length < wanted.sizeImage) {
      return OutputResult::Fail(OutputStatus::kFailed,
                                path_ + ": output buffer " + std::to_string(i) + " holds " +
                                    std::to_string(b.length) + " bytes, a picture " +
                                    std::to_string(wanted.sizeImage));
    }
    void* address = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
    if (address == MAP_FAILED) return Failed("cannot map output buffer " + std::to_string(i));
    buffers_.push_back({address, b.length});
  }
  // From here on the device is ours: applications may open it as a camera.
  int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return Failed("the output does not start");
  streaming_ = true;
  format_ = wanted;
  return OutputResult::Ok();
}

OutputResult LoopbackOutput::Write(std::span<const uint8_t> picture, uint64_t monotonicMs) {
  if (!streaming_ || picture.size() != format_.sizeImage) {
    return OutputResult::Fail(OutputStatus::kFailed,
                              path_ + ": a picture of " + std::to_string(picture.size()) +
                                  " bytes does not match the format set (" +
                                  std::to_string(format_.sizeImage) + " bytes)");
  }
  // The buffer the readers had longest.
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  b.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(fd_, VIDIOC_DQBUF, &b) != 0) return Failed("no free output buffer");
  if (b.index >= buffers_.size()) {
    return OutputResult::Fail(OutputStatus::kFailed, path_ + ": the device handed out buffer " +
                                                         std::to_string(b.index) + " of " +
                                                         std::to_string(buffers_.size()));
  }
  std::memcpy(buffers_[b.index].address, picture.data(), picture.size());
  const uint32_t index = b.index;
  b = {};
  b.index = index;
  b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  b.memory = V4L2_MEMORY_MMAP;
  b.bytesused = static_cast<uint32_t>(picture.size());
  b.field = V4L2_FIELD_NONE;
  // A zero time asks the module to stamp the picture itself.
  b.timestamp.tv_sec = static_cast<time_t>(monotonicMs / 1000);
  b.timestamp.tv_usec = static_cast<suseconds_t>((monotonicMs % 1000) * 1000);
  if (Ioctl(fd_, VIDIOC_QBUF, &b) != 0) return Failed("the picture was not taken");
  return OutputResult::Ok();
}

}  // namespace zkm37::v4l2
