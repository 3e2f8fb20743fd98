/*
 * Finds the cameras a daemon has published, connects to one and pulls I420 pictures from it.
 * Requests go through CameraConnection::Call, which turns a failed delivery or a failing status
 * into error text naming the camera. CameraStream::Start agrees on a format, opens the stream and
 * sets it running, in that order. Read then fetches one picture per call, and Stop, which the
 * destructor also runs, takes the stream down.
 */
#include "platform/ks/camera_client.h"

#include "common/bitmap.h"

namespace zkm37::ks {

// False means the namespace could not be opened, and cameras is then left as it was. An empty list
// still counts as success, so callers test for it themselves.
bool ListCameras(std::vector<devices::PublishedDevice>& cameras, std::string& error,
                 const std::string& runtimeDir) {
  const std::string root =
      runtimeDir.empty() ? devices::DeviceNamespace::DefaultRoot() : runtimeDir;
  auto ns = devices::DeviceNamespace::Open(root, &error);
  if (!ns) return false;
  cameras = ns->List(devices::kCategoryVideo);
  return true;
}

std::unique_ptr<CameraConnection> CameraConnection::Open(const std::string& name,
                                                         std::string& error,
                                                         const std::string& runtimeDir) {
  std::vector<devices::PublishedDevice> cameras;
  if (!ListCameras(cameras, error, runtimeDir)) return nullptr;
  if (cameras.empty()) {
    error = "no camera: is zkm37d running? (device namespace " +
            (runtimeDir.empty() ? devices::DeviceNamespace::DefaultRoot() : runtimeDir) + ")";
    return nullptr;
  }
  const devices::PublishedDevice* chosen = nullptr;
  for (const auto& c : cameras) {
    if (name.empty() || c.name == name) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) {
    error = "no camera named " + name + " (zkm37 cameras lists them)";
    return nullptr;
  }
  std::string why;
  auto client = ks::Client::Connect(chosen->socketPath, &why);
  if (!client) {
    error = chosen->name + ": " + why;
    return nullptr;
  }
  return std::unique_ptr<CameraConnection>(new CameraConnection(chosen->name, std::move(client)));
}

bool CameraConnection::Call(ks::Code code, const std::vector<uint8_t>& payload,
                            std::vector<uint8_t>& answer, std::string& error, NTSTATUS* status,
                            int timeoutMs) {
  const ks::Client::Result r = client_->Call(code, payload, answer, timeoutMs);
  // Set ahead of both failure returns, so the caller gets the status whatever the outcome.
  if (status) *status = r.status;
  // Only a failed delivery marks the connection lost; a camera that answers with a failing status
  // does not.
  if (!r.delivered) {
    lost_ = true;
    error = name_ + ": " + r.error;
    return false;
  }
  if (!NT_SUCCESS(r.status)) {
    error = name_ + ": " + DescribeStatus(code, r.status);
    return false;
  }
  return true;
}

// Two texts depend on the request as well: busy is explained only for kOpenStream, insufficient
// resources only for kSetState. From other requests these statuses read "failed" plus the status
// name.
std::string DescribeStatus(ks::Code code, NTSTATUS status) {
  std::string text;
  if (status == STATUS_DEVICE_BUSY && code == ks::Code::kOpenStream) {
    text = "the stream is in use by another client";
  } else if (status == STATUS_NO_MATCH) {
    text = "the camera offers no such format";
  } else if (status == STATUS_NOT_SUPPORTED) {
    text = "not supported by this camera";
  } else if (status == STATUS_INVALID_PARAMETER) {
    text = "the camera refused the value";
  } else if (status == STATUS_TIMEOUT) {
    text = "no picture came in time";
  } else if (status == STATUS_INSUFFICIENT_RESOURCES && code == ks::Code::kSetState) {
    text = "not enough USB bandwidth";
  } else if (status == STATUS_ACCESS_DENIED) {
    text = "access denied (the daemon serves its own user only)";
  } else {
    text = "failed";
  }
  return text + " (" + StatusName(status) + ")";
}

std::unique_ptr<CameraStream> CameraStream::Start(CameraConnection& camera, const Request& request,
                                                  std::string& error, NTSTATUS* status) {
  const uint64_t oneSecond = 10000000;  // 100-ns units
  // An explicit frame time wins over fps. 30 fps gives 10000000 / 30 = 333333 units; fps 0 counts
  // as 1, which avoids a division by zero.
  const uint64_t frameTime =
      request.frameTime != 0 ? request.frameTime : oneSecond / (request.fps ? request.fps : 1);
  std::vector<uint8_t> payload, answer;
  EncodeIntersectionRequest({request.width, request.height, kFourccI420, frameTime}, payload);
  if (!camera.Call(Code::kDataIntersection, payload, answer, error, status)) {
    error = std::to_string(request.width) + "x" + std::to_string(request.height) + ": " + error;
    return nullptr;
  }
  const auto format = ParseIntersectionAnswer(answer);
  if (!format) {
    if (status) *status = STATUS_UNSUCCESSFUL;
    error = camera.name() + ": unreadable format answer";
    return nullptr;
  }
  payload.clear();
  EncodeOpenStream({format->formatIndex, format->averageFrameTime}, payload);
  if (!camera.Call(Code::kOpenStream, payload, answer, error, status)) return nullptr;
  // Built as soon as the open succeeds, so that a failure to start still sends the close.
  std::unique_ptr<CameraStream> stream(new CameraStream(camera, *format));
  payload.clear();
  EncodeU32(static_cast<uint32_t>(StreamState::kRun), payload);
  if (!camera.Call(Code::kSetState, payload, answer, error, status, 10000)) {
    error = "cannot start the stream: " + error;
    return nullptr;  // the destructor closes the stream
  }
  return stream;
}

CameraStream::~CameraStream() {
  Stop();
}

void CameraStream::Stop() {
  if (!open_) return;
  // Cleared before the calls, so a second Stop sends nothing, even when these calls fail.
  open_ = false;
  std::string ignored;
  std::vector<uint8_t> payload;
  EncodeU32(static_cast<uint32_t>(StreamState::kStop), payload);
  camera_.Call(Code::kSetState, payload, answer_, ignored, nullptr, 10000);
  camera_.Call(Code::kCloseStream, {}, answer_, ignored, nullptr, 10000);
}

bool CameraStream::Read(Picture& picture, uint32_t waitMs, std::string& error, NTSTATUS* status) {
  std::vector<uint8_t> payload;
  EncodeU32(waitMs, payload);
  // The local limit is two seconds longer than the one sent, leaving room for the daemon's own
  // time-out answer: waitMs 5000 gives 7000 here.
  if (!camera_.Call(Code::kReadFrame, payload, answer_, error, status,
                    static_cast<int>(waitMs) + 2000)) {
    return false;
  }
  const auto header = ParseFrameHeader(answer_);
  // The length must fit the agreed format exactly: an imageSize of 460800 (640x480 in I420) needs
  // 460816 bytes with the header. Until this passes, picture keeps its old content.
  if (!header || answer_.size() != kFrameHeaderSize + format_.imageSize) {
    error = camera_.name() + ": picture of the wrong size from the camera";
    return false;
  }
  picture.header = *header;
  picture.data.assign(answer_.begin() + kFrameHeaderSize, answer_.end());
  return true;
}

}  // namespace zkm37::ks
