/*
 * Finds the published cameras, connects to one over its socket, and turns failed requests into
 * messages that start with the camera's name. Open takes its choice from ListCameras, and the
 * connection it returns owns the client used by each Call. A Call can fail in two ways: the
 * request was not delivered, and the client's own text is used, or the camera answered with a
 * failing status, which DescribeStatus puts into words.
 */
#include "tools/daemon_client.h"

namespace zkm37::tools {

// On failure `cameras` keeps what it held, so callers must look at the result first.
bool ListCameras(std::vector<devices::PublishedDevice>& cameras, std::string& error) {
  const std::string root = devices::DeviceNamespace::DefaultRoot();
  auto ns = devices::DeviceNamespace::Open(root, &error);
  if (!ns) return false;
  cameras = ns->List(devices::kCategoryVideo);
  return true;
}

std::unique_ptr<CameraConnection> CameraConnection::Open(const std::string& name,
                                                         std::string& error) {
  std::vector<devices::PublishedDevice> cameras;
  if (!ListCameras(cameras, error)) return nullptr;
  if (cameras.empty()) {
    error = "no camera: is zkm37d running? (device namespace " +
            devices::DeviceNamespace::DefaultRoot() + ")";
    return nullptr;
  }
  // Points into `cameras`, which is not changed after this, so the pointer holds until the
  // function returns.
  const devices::PublishedDevice* chosen = nullptr;
  for (const auto& c : cameras) {
    // An empty name matches at once and so takes the first entry; otherwise the match is exact,
    // including case.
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
  // The constructor is private, which std::make_unique could not reach, hence the plain new.
  return std::unique_ptr<CameraConnection>(new CameraConnection(chosen->name, std::move(client)));
}

bool CameraConnection::Call(ks::Code code, const std::vector<uint8_t>& payload,
                            std::vector<uint8_t>& answer, std::string& error, NTSTATUS* status,
                            int timeoutMs) {
  const ks::Client::Result r = client_->Call(code, payload, answer, timeoutMs);
  // Stored ahead of both failure checks, so a caller that asked for the status gets it on failure
  // too.
  if (status) *status = r.status;
  if (!r.delivered) {
    error = name_ + ": " + r.error;
    return false;
  }
  // NT_SUCCESS also holds for informational statuses; only warnings and errors count as refusals.
  if (!NT_SUCCESS(r.status)) {
    error = name_ + ": " + DescribeStatus(code, r.status);
    return false;
  }
  return true;
}

std::string DescribeStatus(ks::Code code, NTSTATUS status) {
  std::string text;
  // The wording depends on the request: a busy status means a stream in use only when opening one.
  // From any other request it falls through to "failed".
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
  // The status name is added to each text, so even the plain "failed" says which status came back.
  return text + " (" + StatusName(status) + ")";
}

}  // namespace zkm37::tools
