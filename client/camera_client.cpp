#include "client/camera_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "capture/property_tables.h"
#include "common/bitmap.h"
#include "common/byte_io.h"
#include "common/property_buffer.h"
#include "platform/files/account_names.h"
#include "platform/ks/peer_admission.h"

namespace zkm37::ks {
namespace {

// One diagnostics id's two words.
bool ReadDiagnosticsWords(CameraConnection& camera, uint32_t id, uint32_t& first,
                          uint32_t& second) {
  std::vector<uint8_t> answer;
  std::string ignored;
  if (!camera.Call(Code::kGetProperty,
                   wire::PropertyRequestPayload(wire::kPropSetDiagnostics, id, false), answer,
                   ignored)) {
    return false;
  }
  const auto words = wire::PropertyBuffer::Read(wire::PropertyLayout::kDiagnostics, answer);
  if (!words) return false;
  first = words->first;
  second = words->second;
  return true;
}

// "3 s", or "2.5 s" for a time that is not whole seconds.
std::string Seconds(uint64_t ms) {
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(ms / 1000));
  } else {
    // One decimal, rounded: 1260 ms reads "1.3 s" and 999 ms reads "1.0 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

}  // namespace

bool ListCameras(std::vector<devices::PublishedDevice>& cameras, std::string& error,
                 const std::string& runtimeDir) {
  // Cleared first, so the list is empty on a false return and when the folder is missing.
  cameras.clear();
  const std::string root = runtimeDir.empty() ? devices::DeviceNamespace::ClientRoot() : runtimeDir;
  struct stat st {};
  if (lstat(root.c_str(), &st) != 0 && errno == ENOENT) return true;  // no daemon ever ran
  // A daemon that admits a group lets only its members into the folder.
  for (const std::string& folder : {root, root + "/" + devices::kCategoryVideo}) {
    // Listing needs both read and search permission. The root is tried before its subfolder, so
    // the message names the outer folder when that is the one that refuses.
    if (std::string why = AccessRefusal(folder, R_OK | X_OK); !why.empty()) {
      error = why;
      return false;
    }
  }
  auto ns = devices::DeviceNamespace::Open(root, &error);
  if (!ns) return false;
  cameras = ns->List(devices::kCategoryVideo);
  return true;
}

std::string NoCameraReason(const std::string& runtimeDir) {
  const std::string root = runtimeDir.empty() ? devices::DeviceNamespace::ClientRoot() : runtimeDir;
  if (auto ns = devices::DeviceNamespace::Open(root, nullptr)) {
    // Only a positive process id counts as a running daemon; without one, the answer is the same
    // as for a namespace that does not open.
    if (const int pid = ns->DaemonProcess(); pid > 0) {
      return "zkm37d (process " + std::to_string(pid) +
             ") serves none: is the camera plugged in and in video mode?";
    }
  }
  return "is zkm37d running? (runtime folder " + root + ")";
}

std::string AccessRefusal(const std::string& path, int mode) {
  if (access(path.c_str(), mode) == 0 || errno != EACCES) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  std::string text = path + ": permission denied; it is open to root";
  if (st.st_uid != 0) text += " and user " + UserText(st.st_uid);
  if ((st.st_mode & 070) != 0) {
    const std::string name = files::GroupName(st.st_gid);
    text += " and to the members of group " + name + " (to join: sudo usermod -aG " + name +
            " $USER, then log in again)";
  }
  return text;
}

std::unique_ptr<Client> ConnectTrusted(const devices::PublishedDevice& camera, std::string& error) {
  std::string why;
  auto client = ks::Client::Connect(camera.socketPath, &why);
  if (!client) {
    const std::string refusal = AccessRefusal(camera.socketPath, R_OK | W_OK);
    error = camera.name + ": " + (refusal.empty() ? why : refusal);
    return nullptr;
  }
  uid_t server = 0;
  if (!client->PeerUser(&server)) {
    error = camera.name + ": cannot tell who serves " + camera.socketPath;
    return nullptr;
  }
  if (!devices::DeviceNamespace::TrustedUser(server)) {
    error = camera.name + ": " + camera.socketPath + " is served by user " +
            std::to_string(server) +
            ", not by root, this user or the daemon's user (ZKM37_DAEMON_USER); not used";
    return nullptr;
  }
  return client;
}

std::unique_ptr<CameraConnection> CameraConnection::Open(const std::string& name,
                                                         std::string& error,
                                                         const std::string& runtimeDir) {
  std::vector<devices::PublishedDevice> cameras;
  if (!ListCameras(cameras, error, runtimeDir)) return nullptr;
  if (cameras.empty()) {
    error = "no camera: " + NoCameraReason(runtimeDir);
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
  auto client = ConnectTrusted(*chosen, error);
  if (!client) return nullptr;
  return std::unique_ptr<CameraConnection>(new CameraConnection(chosen->name, std::move(client)));
}

bool CameraConnection::Call(ks::Code code, const std::vector<uint8_t>& payload,
                            std::vector<uint8_t>& answer, std::string& error, NTSTATUS* status,
                            int timeoutMs) {
  const ks::Client::Result r = client_->Call(code, payload, answer, timeoutMs);
  // Handed over before the delivery check, so the caller gets a status on each path out of here.
  if (status) *status = r.status;
  if (!r.delivered) {
    // Nothing resets this flag. A failing status from a delivered request does not set it, as the
    // connection still works then.
    lost_ = true;
    error = name_ + ": " + r.error;
    return false;
  }
  if (!NT_SUCCESS(r.status)) {
    error = name_ + ": " +
            (r.refusal.empty() ? DescribeStatus(code, r.status)
                               : "the daemon refused the connection: " + r.refusal);
    return false;
  }
  return true;
}

bool StreamEnded(const CameraConnection& camera, NTSTATUS status) {
  return camera.lost() || status == STATUS_INVALID_DEVICE_STATE ||
         status == STATUS_INVALID_DEVICE_REQUEST || status == STATUS_DEVICE_NOT_CONNECTED;
}

std::string DescribeStatus(ks::Code code, NTSTATUS status) {
  std::string text;
  // Some texts hold for one request only: busy means another client just for kOpenStream, and the
  // bandwidth and packet cap texts belong to kSetState. The same status from another request ends
  // as "failed" plus the status name.
  if (status == STATUS_DEVICE_BUSY && code == ks::Code::kOpenStream) {
    text = "the stream is in use by another client";
  } else if (status == STATUS_DEVICE_NOT_CONNECTED) {
    text = "the camera was unplugged; the stream has ended";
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
  } else if (status == STATUS_BUFFER_TOO_SMALL && code == ks::Code::kSetState) {
    text = "the camera's packet cap setting \"Max Pkt Size Allowed\" is below what this size needs";
  } else if (status == STATUS_ACCESS_DENIED) {
    text = "access denied (zkm37d admits root, its own user and the members of its group)";
  } else {
    text = "failed";
  }
  return text + " (" + StatusName(status) + ")";
}

std::string DescribeWatchdogRecord(uint32_t code, uint32_t value) {
  switch (code) {
    case wire::kWatchdogFillerStorm:
      return "the camera sent only filler packets (" + std::to_string(value) +
             " in a row) and was restarted";
    case wire::kWatchdogBadFrames:
      return std::to_string(value) + " bad frames within one second";
    case wire::kWatchdogNoFrames:
      return "no frame came from the camera within one second";
    default:
      return "code " + std::to_string(code) + ", value " + std::to_string(value);
  }
}

std::optional<std::pair<uint32_t, uint32_t>> TakeWatchdogRecord(CameraConnection& camera) {
  uint32_t a = 0, b = 0;
  if (!ReadDiagnosticsWords(camera, wire::kDiagStatusWords, a, b)) return std::nullopt;
  if (((b >> wire::kStatusBWatchdogErrorBit) & 1) == 0) return std::nullopt;
  if (!ReadDiagnosticsWords(camera, wire::kDiagWatchdogError, a, b) || a == 0) return std::nullopt;
  return std::make_pair(a, b);
}

std::unique_ptr<CameraStream> CameraStream::Start(CameraConnection& camera, const Request& request,
                                                  std::string& error, NTSTATUS* status) {
  const uint64_t oneSecond = 10000000;  // 100-ns units
  // An fps of 0 counts as 1, which avoids a division by zero. 30 fps gives 10000000 / 30 = 333333
  // units, rounded down.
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
    // The call succeeded, so status holds a success code by now; it is replaced so that nullptr
    // does not come with success.
    if (status) *status = STATUS_UNSUCCESSFUL;
    error = camera.name() + ": unreadable format answer";
    return nullptr;
  }
  payload.clear();
  EncodeOpenStream({format->formatIndex, format->averageFrameTime}, payload);
  if (!camera.Call(Code::kOpenStream, payload, answer, error, status)) return nullptr;
  // Created between open and run: from here on a failure destroys the object, which sends stop and
  // close. Before this point there is no open stream to undo.
  std::unique_ptr<CameraStream> stream(new CameraStream(camera, *format));
  payload.clear();
  EncodeU32(static_cast<uint32_t>(StreamState::kRun), payload);
  // Kept locally because the packet cap test needs the status even when the caller passed no
  // pointer.
  NTSTATUS runStatus = STATUS_SUCCESS;
  if (!camera.Call(Code::kSetState, payload, answer, error, &runStatus, 10000)) {
    if (status) *status = runStatus;
    const auto shortfall =
        runStatus == STATUS_BUFFER_TOO_SMALL ? ParsePacketCapShortfall(answer) : std::nullopt;
    if (shortfall) {
      const std::string smallest = std::to_string(shortfall->smallestPacket);
      error = camera.name() + ": " + std::to_string(format->width) + "x" +
              std::to_string(format->height) + " needs packets of " + smallest +
              " bytes, but the camera's packet cap setting \"Max Pkt Size Allowed\" is " +
              std::to_string(shortfall->packetCap) + ": raise it to " + smallest +
              " or more and save it (zkm37 props set custom max-packet " + smallest +
              " && zkm37 props set custom save)";
    }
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
  open_ = false;
  std::string ignored;
  std::vector<uint8_t> payload;
  EncodeU32(static_cast<uint32_t>(StreamState::kStop), payload);
  // A daemon known gone or not answering is not asked (each request would
  // wait out its time limit).
  if (camera_.lost()) return;
  camera_.Call(Code::kSetState, payload, answer_, ignored, nullptr, 10000);
  if (camera_.lost()) return;
  camera_.Call(Code::kCloseStream, {}, answer_, ignored, nullptr, 10000);
}

bool CameraStream::Read(Picture& picture, uint32_t waitMs, std::string& error, NTSTATUS* status) {
  std::span<const uint8_t> view;
  if (!Read(picture.header, view, waitMs, error, status)) return false;
  picture.data.assign(view.begin(), view.end());
  return true;
}

bool CameraStream::Read(FrameHeader& header, std::span<const uint8_t>& picture, uint32_t waitMs,
                        std::string& error, NTSTATUS* status) {
  waitMs = std::min(waitMs, kMaxReadTimeoutMs);
  std::vector<uint8_t> payload;
  EncodeU32(waitMs, payload);
  NTSTATUS local = STATUS_SUCCESS;
  NTSTATUS& result = status ? *status : local;
  if (!camera_.Call(Code::kReadFrame, payload, answer_, error, &result,
                    static_cast<int>(waitMs) + 2000)) {
    return false;
  }
  // STATUS_TIMEOUT is of the success class but carries no picture.
  if (result != STATUS_SUCCESS) {
    error = camera_.name() + ": " + DescribeStatus(Code::kReadFrame, result);
    return false;
  }
  const auto parsed = ParseFrameHeader(answer_);
  if (!parsed || answer_.size() != kFrameHeaderSize + format_.imageSize) {
    error = camera_.name() + ": picture of the wrong size from the camera";
    return false;
  }
  header = *parsed;
  picture = std::span<const uint8_t>(answer_).subspan(kFrameHeaderSize);
  return true;
}

bool CameraStream::LastTiming(PictureTiming& timing, std::string& error) {
  std::vector<uint8_t> answer;
  if (!camera_.Call(Code::kPictureTiming, {}, answer, error)) return false;
  const auto parsed = ParsePictureTiming(answer);
  if (!parsed) {
    error = camera_.name() + ": unreadable picture timing from the camera";
    return false;
  }
  timing = *parsed;
  return true;
}

bool CameraStream::Next(Picture& picture, uint32_t timeoutMs, std::string& error,
                        const std::function<bool(uint64_t silentMs)>& waiting) {
  uint64_t silentMs = 0;
  for (;;) {
    const auto slice =
        static_cast<uint32_t>(std::min<uint64_t>(kReadSliceMs, timeoutMs - silentMs));
    NTSTATUS status = STATUS_SUCCESS;
    if (Read(picture, slice, error, &status)) return true;
    if (status != STATUS_TIMEOUT) return false;
    silentMs += slice;
    if (silentMs >= timeoutMs) break;
    if (waiting && !waiting(silentMs)) {
      error = camera_.name() + ": stopped waiting for a picture after " + Seconds(silentMs);
      return false;
    }
  }
  error = DescribeSilence(camera_, silentMs);
  return false;
}

std::vector<ProcAmpControl> ProcAmpControls() {
  std::vector<ProcAmpControl> controls;
  for (const capture::PropertyEntry& p : capture::kProcAmpProperties) {
    if (p.name == nullptr || !p.range) continue;
    controls.push_back({p.name, p.id, p.range->minimum, p.range->maximum, p.range->defaultValue});
  }
  return controls;
}

bool GetProcAmp(CameraConnection& camera, uint32_t id, int32_t& value, std::string& error) {
  std::vector<uint8_t> answer;
  if (!camera.Call(Code::kGetProperty,
                   wire::PropertyRequestPayload(wire::kPropSetVideoProcAmp, id, false), answer,
                   error)) {
    return false;
  }
  const auto v = wire::PropertyBuffer::Read(wire::PropertyLayout::kProcAmp, answer);
  if (!v) {
    error = camera.name() + ": unreadable property answer";
    return false;
  }
  value = v->value;
  return true;
}

bool SetProcAmp(CameraConnection& camera, uint32_t id, int32_t value, std::string& error) {
  std::vector<uint8_t> answer;
  return camera.Call(Code::kSetProperty,
                     wire::PropertyRequestPayload(wire::kPropSetVideoProcAmp, id, true, value,
                                                  wire::kProcAmpFlagManual),
                     answer, error);
}

std::string DescribeSilence(CameraConnection& camera, uint64_t silentMs) {
  std::string text = camera.name() + ": no picture from the camera for " + Seconds(silentMs);
  if (const auto record = TakeWatchdogRecord(camera)) {
    text += "; the driver's watchdog recorded: " +
            DescribeWatchdogRecord(record->first, record->second);
  } else {
    text += "; the driver's watchdog recorded nothing";
  }
  return text;
}

}  // namespace zkm37::ks
