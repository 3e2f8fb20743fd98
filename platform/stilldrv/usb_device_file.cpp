/*
 * Turns requests on an open file into calls on a StillUsbDevice. A control file decodes a request
 * record into a control transfer and refuses reads; a pipe file reads bulk data and refuses
 * control requests. Both keep the device alive through a shared_ptr and, when given a counter, are
 * counted in it while they exist. SplitDevicePath tells which of the two a path names.
 */
#include "platform/stilldrv/usb_device_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/stilldrv/vendor_request.h"

namespace zkm37::stilldrv {
namespace {

class CountedFile : public DeviceFile {
 public:
  CountedFile(std::shared_ptr<StillUsbDevice> device, OpenFileCounter counter)
      : device_(std::move(device)), counter_(std::move(counter)) {
    if (counter_) ++*counter_;
  }
  ~CountedFile() override {
    if (counter_) --*counter_;
  }
  // A copy would lower the counter on destruction without having raised it.
  CountedFile(const CountedFile&) = delete;
  CountedFile& operator=(const CountedFile&) = delete;

 protected:
  std::shared_ptr<StillUsbDevice> device_;

 private:
  OpenFileCounter counter_;
};

class ControlFile final : public CountedFile {
 public:
  using CountedFile::CountedFile;

  bool IoControl(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                 std::span<uint8_t> data) override {
    if (code != kIoctlVendorRequest || output.size() < kRequestRecordSize) return false;
    const auto request = DecodeRequestRecord(input);
    // The transfer length comes from the data buffer, not the record, and must fit 16 bits, so
    // more than 65535 bytes are refused rather than cut.
    if (!request || data.size() > 0xFFFF) return false;
    const usb::ControlSetup setup = ToControlSetup(*request, static_cast<uint16_t>(data.size()));
    const usb::ControlResult result = device_->Control(setup, data);
    // The record comes back unchanged in the output buffer.
    std::memmove(output.data(), input.data(), kRequestRecordSize);
    return result.status == usb::UsbStatus::kSuccess;
  }

  bool Read(std::span<uint8_t>, uint32_t* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    return false;
  }
};

class PipeFile final : public CountedFile {
 public:
  using CountedFile::CountedFile;

  bool IoControl(uint32_t, std::span<const uint8_t>, std::span<uint8_t>,
                 std::span<uint8_t>) override {
    return false;
  }

  bool Read(std::span<uint8_t> buffer, uint32_t* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    const usb::ControlResult result = device_->BulkIn(buffer);
    if (result.status != usb::UsbStatus::kSuccess) return false;
    if (bytesRead) {
      *bytesRead = static_cast<uint32_t>(std::min<size_t>(result.transferred, buffer.size()));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<DeviceFile> MakeControlFile(std::shared_ptr<StillUsbDevice> device,
                                            OpenFileCounter counter) {
  return std::make_unique<ControlFile>(std::move(device), std::move(counter));
}

std::unique_ptr<DeviceFile> MakePipeFile(std::shared_ptr<StillUsbDevice> device,
                                         OpenFileCounter counter) {
  return std::make_unique<PipeFile>(std::move(device), std::move(counter));
}

DevicePath SplitDevicePath(const std::string& path) {
  const std::string suffix = std::string("\\") + kPipeName;
  // The strict size test keeps a bare "\PIPE00" from becoming a pipe with an empty interface path.
  // Of the 17 characters in "emu:/x/cam\PIPE00", the last 7 are cut.
  if (path.size() > suffix.size() && std::string_view(path).ends_with(suffix)) {
    return {path.substr(0, path.size() - suffix.size()), true};
  }
  return {path, false};
}

}  // namespace zkm37::stilldrv
