#include "settingspages/driver_access.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "platform/devices/device_namespace.h"
#include "platform/ks/ks_payloads.h"

namespace zkm37::settingspages {

bool HardwareIdMatches(const std::string& hardwareId) {
  std::string upper = hardwareId;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string wanted = std::string(kVendorId) + "&" + kProductId;
  return upper.find(wanted) != std::string::npos;
}

uint32_t ErrorFromStatus(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return kErrorSuccess;
    case STATUS_NOT_SUPPORTED:
      return kErrorNotSupported;
    case STATUS_INVALID_PARAMETER:
      return kErrorInvalidParameter;
    case STATUS_TIMEOUT:
      return kErrorWaitTimeout;
    default:
      return kErrorGeneralFailure;
  }
}

std::unique_ptr<SocketDriverAccess> SocketDriverAccess::Open(const std::string& root,
                                                             const MessageBox& message) {
  std::unique_ptr<SocketDriverAccess> access(new SocketDriverAccess());
  std::string error;
  auto ns = devices::DeviceNamespace::Open(root, &error);
  if (ns) {
    for (const char* category : {devices::kCategoryVideo, devices::kCategoryCapture}) {
      const auto cameras = ns->List(category);
      const size_t n = std::min<size_t>(cameras.size(), kMaxDeviceIndex);
      const auto match = std::find_if(
          cameras.begin(), cameras.begin() + static_cast<ptrdiff_t>(n),
          [](const devices::PublishedDevice& d) { return HardwareIdMatches(d.hardwareId); });
      if (match == cameras.begin() + static_cast<ptrdiff_t>(n)) continue;
      access->socketPath_ = match->socketPath;
      access->client_ = ks::Client::Connect(match->socketPath, &error);
      break;
    }
  }
  if (!access->client_ && message) message(kOpenFailedText, kOpenFailedCaption);
  return access;
}

uint32_t SocketDriverAccess::Request(bool set, uint32_t id, int32_t& value) {
  if (!client_) return kErrorNoDevice;
  const auto buffer = CustomPropertyBuffer(set, id, value);
  std::vector<uint8_t> payload(buffer.begin(), buffer.begin() + ks::kPropertyHeaderSize);
  payload.insert(payload.end(), buffer.begin(), buffer.end());
  std::vector<uint8_t> answer;
  const uint64_t start = kernel::SystemClock().NowMs();
  const ks::Code code = set ? ks::Code::kSetProperty : ks::Code::kGetProperty;
  auto r = client_->Call(code, payload, answer, static_cast<int>(kRequestTimeoutMs));
  bool late = !r.delivered && kernel::SystemClock().NowMs() - start >= kRequestTimeoutMs;
  if (!r.delivered && !late) {
    // The daemon closes a connection left idle (a page open without a touch
    // for a while): connect again and ask once more.
    std::string ignored;
    client_ = ks::Client::Connect(socketPath_, &ignored);
    if (!client_) return kErrorBrokenPipe;
    const uint64_t again = kernel::SystemClock().NowMs();
    r = client_->Call(code, payload, answer, static_cast<int>(kRequestTimeoutMs));
    late = !r.delivered && kernel::SystemClock().NowMs() - again >= kRequestTimeoutMs;
  }
  if (!r.delivered) {
    // The connection is out of step now: the next request connects again.
    std::string ignored;
    client_ = ks::Client::Connect(socketPath_, &ignored);
    return late ? kErrorWaitTimeout : kErrorBrokenPipe;
  }
  if (!NT_SUCCESS(r.status)) return ErrorFromStatus(r.status);
  if (!set) {
    if (answer.size() < kCustomBufferSize) return kErrorGeneralFailure;
    value = CustomPropertyValue(
        std::span<const uint8_t, kCustomBufferSize>(answer.data(), kCustomBufferSize));
  }
  return kErrorSuccess;
}

uint32_t CallbackDriverAccess::Request(bool set, uint32_t id, int32_t& value) {
  if (callback_ == nullptr) return kErrorNoDevice;
  // What the mapper may still write into after a request timed out: a request
  // that never completes keeps its block for the process's life, so a late
  // completion never lands in freed memory.
  struct InFlight {
    explicit InFlight(kernel::Clock& clock) : event(clock, kernel::Event::Kind::kNotification) {}
    kernel::Event event;
    vfw::Overlapped overlapped;
    std::array<uint8_t, kCustomBufferSize> buffer{};
    uint32_t returned = 0;
  };
  static std::mutex abandonedMutex;
  static std::vector<std::unique_ptr<InFlight>> abandoned;

  auto request = std::make_unique<InFlight>(clock_);
  request->buffer = CustomPropertyBuffer(set, id, value);
  request->overlapped.event = &request->event;
  const int done = callback_(context_, vfw::kUseDeviceHandle, vfw::kIoctlKsProperty,
                             request->buffer.data(), kCustomBufferSize, request->buffer.data(),
                             kCustomBufferSize, &request->returned, &request->overlapped);
  uint32_t error = kErrorSuccess;
  if (!done) {
    error = request->overlapped.error;
    if (error == kErrorIoPending) {
      if (request->event.Wait(kRequestTimeoutMs)) {
        error = request->overlapped.error;
      } else {
        std::lock_guard lock(abandonedMutex);
        abandoned.push_back(std::move(request));
        return kErrorWaitTimeout;
      }
    }
  }
  if (error == kErrorSuccess && !set) value = CustomPropertyValue(request->buffer);
  return error;
}

}  // namespace zkm37::settingspages
