#include "settingspages/driver_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "client/camera_client.h"
#include "common/property_buffer.h"
#include "platform/ks/ks_payloads.h"

namespace zkm37::settingspages {

// The ids may stand anywhere in the string and in either case, so "usb\vid_7f5a&pid_0450&rev_01"
// matches, but the two parts must be adjacent and in this order.
bool HardwareIdMatches(const std::string& hardwareId) {
  std::string upper = hardwareId;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string wanted = std::string(kVendorId) + "&" + kProductId;
  return upper.find(wanted) != std::string::npos;
}

// A status without a case of its own becomes the general failure, code 31, so a page cannot tell
// such statuses apart.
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

namespace {

// One request over a connection: the error code a page sees, and whether
// the request crossed at all (late: no answer within the request limit).
struct Exchange {
  uint32_t error = kErrorSuccess;
  bool crossed = true;
  bool late = false;
  std::string why;  // when it did not cross, or the daemon refused the connection
};

Exchange Send(ks::Client& client, bool set, uint32_t id, int32_t& value) {
  const std::vector<uint8_t> payload =
      wire::PropertyRequestPayload(wire::kPropSetZkamXCustom, id, set, value);
  std::vector<uint8_t> answer;
  const uint64_t start = kernel::SystemClock().NowMs();
  const auto r = client.Call(set ? ks::Code::kSetProperty : ks::Code::kGetProperty, payload, answer,
                             static_cast<int>(kRequestTimeoutMs));
  Exchange e;
  if (!r.delivered) {
    e.crossed = false;
    e.late = kernel::SystemClock().NowMs() - start >= kRequestTimeoutMs;
    e.error = e.late ? kErrorWaitTimeout : kErrorBrokenPipe;
    e.why = r.error;
    return e;
  }
  if (!r.refusal.empty()) {
    e.crossed = false;
    e.error = kErrorBrokenPipe;
    e.why = "the daemon refused the connection: " + r.refusal;
    return e;
  }
  if (!NT_SUCCESS(r.status)) {
    e.error = ErrorFromStatus(r.status);
  } else if (!set) {
    if (answer.size() < kCustomBufferSize) {
      e.error = kErrorGeneralFailure;
    } else {
      value = CustomPropertyValue(
          std::span<const uint8_t, kCustomBufferSize>(answer.data(), kCustomBufferSize));
    }
  }
  return e;
}

std::string NotAnswering(const std::string& name, const std::string& socketPath) {
  return name + " does not answer within " + std::to_string(kRequestTimeoutMs / 1000) +
         " s (is zkm37d stuck? it serves " + socketPath + ")";
}

}  // namespace

std::optional<devices::PublishedDevice> FindCamera(const std::string& root, std::string& reason) {
  struct stat st {};
  if (lstat(root.c_str(), &st) != 0 && errno == ENOENT) {
    reason = "no camera: " + ks::NoCameraReason(root);
    return std::nullopt;
  }
  // A daemon that admits a group lets only its members into the folders.
  for (const std::string& folder :
       {root, root + "/" + devices::kCategoryVideo, root + "/" + devices::kCategoryCapture}) {
    if (std::string why = ks::AccessRefusal(folder, R_OK | X_OK); !why.empty()) {
      reason = why;
      return std::nullopt;
    }
  }
  std::string error;
  auto ns = devices::DeviceNamespace::Open(root, &error);
  if (!ns) {
    reason = error;
    return std::nullopt;
  }
  for (const char* category : {devices::kCategoryVideo, devices::kCategoryCapture}) {
    const auto cameras = ns->List(category);
    const size_t n = std::min<size_t>(cameras.size(), kMaxDeviceIndex);
    const auto end = cameras.begin() + static_cast<ptrdiff_t>(n);
    const auto match = std::find_if(cameras.begin(), end, [](const devices::PublishedDevice& d) {
      return HardwareIdMatches(d.hardwareId);
    });
    if (match != end) return *match;
  }
  reason = "no camera: " + ks::NoCameraReason(root);
  return std::nullopt;
}

CameraAttempt ReachCamera(const std::string& root, bool probe) {
  CameraAttempt attempt;
  const auto camera = FindCamera(root, attempt.reason);
  if (!camera) return attempt;
  auto client = ks::ConnectTrusted(*camera, attempt.reason);
  if (!client) return attempt;
  if (probe) {
    int32_t value = 0;
    const Exchange e = Send(*client, false, wire::CUSTOM_AE_STATE, value);
    if (!e.crossed) {
      attempt.reason =
          e.late ? NotAnswering(camera->name, camera->socketPath) : camera->name + ": " + e.why;
      return attempt;
    }
  }
  attempt.client = std::move(client);
  attempt.name = camera->name;
  attempt.socketPath = camera->socketPath;
  return attempt;
}

// A try in the background: the thread fills `result`, then sets `done`.
struct SocketDriverAccess::Attempt {
  std::thread thread;
  std::atomic<bool> done{false};
  CameraAttempt result;
};

SocketDriverAccess::SocketDriverAccess(std::string root) : root_(std::move(root)) {
  link_.available = false;
}

SocketDriverAccess::~SocketDriverAccess() {
  if (attempt_) attempt_->thread.join();
}

std::unique_ptr<SocketDriverAccess> SocketDriverAccess::Open(const std::string& root,
                                                             const MessageBox& message) {
  std::unique_ptr<SocketDriverAccess> access(new SocketDriverAccess(root));
  CameraAttempt attempt = ReachCamera(root, false);
  const std::string reason = attempt.reason;
  access->Take(std::move(attempt));
  if (!access->client_ && message) message(kOpenFailedText, kOpenFailedCaption, reason);
  return access;
}

void SocketDriverAccess::Take(CameraAttempt attempt) {
  if (!attempt.client) {
    Lose(attempt.reason);
    return;
  }
  client_ = std::move(attempt.client);
  socketPath_ = attempt.socketPath;
  link_.available = true;
  link_.camera = attempt.name;
  link_.reason.clear();
  ++link_.generation;
}

void SocketDriverAccess::Lose(std::string reason) {
  client_.reset();
  link_.available = false;
  link_.reason = std::move(reason);
}

void SocketDriverAccess::Retry() {
  if (client_) {
    // A daemon that restarted (or dropped the connection) is connected again
    // at once; one that is gone is looked for in the background.
    if (!client_->PeerGone()) return;
    client_.reset();
    Take(ReachCamera(root_, false));
    return;
  }
  if (attempt_ && attempt_->done) {
    attempt_->thread.join();
    CameraAttempt result = std::move(attempt_->result);
    attempt_.reset();
    Take(std::move(result));
    if (client_) return;
  }
  const uint64_t now = kernel::SystemClock().NowMs();
  if (attempt_ || (lastAttemptMs_ != 0 && now - lastAttemptMs_ < kRetryIntervalMs)) return;
  lastAttemptMs_ = now;
  attempt_ = std::make_unique<Attempt>();
  Attempt* a = attempt_.get();
  a->thread = std::thread([a, root = root_] {
    a->result = ReachCamera(root, true);
    a->done = true;
  });
}

uint32_t SocketDriverAccess::Request(bool set, uint32_t id, int32_t& value) {
  if (!client_) return kErrorNoDevice;
  Exchange e = Send(*client_, set, id, value);
  if (!e.crossed && !e.late) {
    // The daemon closed the connection (it restarted, or drops idle ones):
    // connect again at once and send the request once more.
    CameraAttempt again = ReachCamera(root_, false);
    if (!again.client) {
      Lose(again.reason);
      return e.error;
    }
    Take(std::move(again));
    e = Send(*client_, set, id, value);
  }
  if (e.late) {
    Lose(NotAnswering(link_.camera, socketPath_));
  } else if (!e.crossed) {
    Lose(link_.camera + ": " + e.why);
  }
  return e.error;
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
  // These are static so that abandoned blocks outlive the access object that sent them; the mutex
  // is needed because all instances share the list.
  static std::mutex abandonedMutex;
  static std::vector<std::unique_ptr<InFlight>> abandoned;

  auto request = std::make_unique<InFlight>(clock_);
  request->buffer = CustomPropertyBuffer(set, id, value);
  request->overlapped.event = &request->event;
  // The same buffer serves as input and output, so a get's answer overwrites the request and its
  // value is read back from there.
  const int done = callback_(context_, vfw::kUseDeviceHandle, vfw::kIoctlKsProperty,
                             request->buffer.data(), kCustomBufferSize, request->buffer.data(),
                             kCustomBufferSize, &request->returned, &request->overlapped);
  uint32_t error = kErrorSuccess;
  if (!done) {
    error = request->overlapped.error;
    if (error == kErrorIoPending) {
      if (request->event.Wait(kRequestTimeoutMs)) {
        // The earlier read only said that the request was pending; the final result has to be read
        // after the event is signalled.
        error = request->overlapped.error;
      } else {
        std::lock_guard lock(abandonedMutex);
        // Moving the pointer leaves the block at its address, so the pointers handed to the
        // callback stay valid.
        abandoned.push_back(std::move(request));
        return kErrorWaitTimeout;
      }
    }
  }
  if (error == kErrorSuccess && !set) value = CustomPropertyValue(request->buffer);
  return error;
}

}  // namespace zkm37::settingspages
