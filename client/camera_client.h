// A client of the camera daemon zkm37d, for every program that talks to it
// (the zkm37 commands, the settings pages, the GStreamer source): finding the
// published cameras, connecting to one, calling it with readable errors, and
// running a picture stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/device_namespace.h"
#include "platform/ks/ks_payloads.h"
#include "platform/ks/ks_server.h"

namespace zkm37::ks {

// The cameras zkm37d publishes (under video/), in name order. False with a
// message when the device namespace cannot be opened. `runtimeDir` empty
// takes the default runtime folder ($ZKM37_RUNTIME_DIR, ...).
bool ListCameras(std::vector<devices::PublishedDevice>& cameras, std::string& error,
                 const std::string& runtimeDir = "");

// Why no camera is listed, in words for a user: a running zkm37d that serves
// none (is the camera plugged in?), or no zkm37d at all.
std::string NoCameraReason(const std::string& runtimeDir = "");

// When this user may not open `path` (a folder to list: R_OK | X_OK, a
// socket or a device node: R_OK | W_OK), why not and how to be let in (the
// group to join); empty otherwise.
std::string AccessRefusal(const std::string& path, int mode);

// Connects to a published camera's socket, and keeps the connection only when
// the process serving it runs as a trusted user (root, this user or the
// daemon's user): only such a daemon gets our requests and is believed.
// nullptr and a message naming the camera otherwise (a refused socket says
// how to be let in).
std::unique_ptr<Client> ConnectTrusted(const devices::PublishedDevice& camera, std::string& error);

// A connection to one camera: `name` empty takes the first camera;
// `runtimeDir` empty the default runtime folder.
class CameraConnection {
 public:
  static std::unique_ptr<CameraConnection> Open(const std::string& name, std::string& error,
                                                const std::string& runtimeDir = "");

  const std::string& name() const { return name_; }
  // True once a request did not cross (the daemon went away or stopped
  // answering): the connection is of no further use.
  bool lost() const { return lost_; }
  // One request; false with a message when it did not cross or the camera
  // refused it (the message names the status). `status` gets the status.
  bool Call(Code code, const std::vector<uint8_t>& payload, std::vector<uint8_t>& answer,
            std::string& error, NTSTATUS* status = nullptr, int timeoutMs = 3000);

 private:
  CameraConnection(std::string name, std::unique_ptr<Client> client)
      : name_(std::move(name)), client_(std::move(client)) {}
  std::string name_;
  std::unique_ptr<Client> client_;
  bool lost_ = false;
};

// Whether a failed read means the stream ended under the client: the daemon
// went away, or closed the stream because it is shutting down (the stream is
// then no longer this client's), or the camera was unplugged.
bool StreamEnded(const CameraConnection& camera, NTSTATUS status);

// A readable text for a request's status ("the stream is in use by another
// client", ...), with the status's name.
std::string DescribeStatus(Code code, NTSTATUS status);

// The driver's watchdog record (code, value) read readably: what the camera
// did that the watchdog noticed.
std::string DescribeWatchdogRecord(uint32_t code, uint32_t value);

// Takes the camera's watchdog record if it holds one (the status words are
// read first, so a camera without one keeps its records untouched). nullopt
// when there is none or the diagnostics cannot be read.
std::optional<std::pair<uint32_t, uint32_t>> TakeWatchdogRecord(CameraConnection& camera);

// A picture control of the camera's proc-amp set, as the driver declares it
// (`name` as the zkm37 commands name it: "brightness", "contrast", ...).
struct ProcAmpControl {
  const char* name;
  uint32_t id;
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
};
// The declared controls, in the driver's order.
std::vector<ProcAmpControl> ProcAmpControls();
// Reads or sets (in manual mode) one control; false with a message.
bool GetProcAmp(CameraConnection& camera, uint32_t id, int32_t& value, std::string& error);
bool SetProcAmp(CameraConnection& camera, uint32_t id, int32_t value, std::string& error);

// What a user is told when the camera sent no picture for silentMs: how long,
// and what the driver's watchdog recorded, if anything (the record is taken).
std::string DescribeSilence(CameraConnection& camera, uint64_t silentMs);

// One picture stream of a camera: the format negotiated with the daemon, the
// stream opened and run; pictures read one at a time.
class CameraStream {
 public:
  struct Request {
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t fps = 30;
    uint64_t frameTime = 0;  // 100-ns units; 0: one second / fps
  };
  // Negotiates the format, opens the stream and runs it. nullptr and a
  // message when any step fails (the stream is closed again); `status` gets
  // the failed step's status.
  static std::unique_ptr<CameraStream> Start(CameraConnection& camera, const Request& request,
                                             std::string& error, NTSTATUS* status = nullptr);
  ~CameraStream();  // stops and closes the stream
  CameraStream(const CameraStream&) = delete;
  CameraStream& operator=(const CameraStream&) = delete;

  const IntersectionAnswer& format() const { return format_; }

  struct Picture {
    FrameHeader header;
    std::vector<uint8_t> data;  // the I420 picture, format().imageSize bytes
  };
  // Reads the next picture, waiting at most waitMs (up to kMaxReadTimeoutMs)
  // in the daemon. False with a message when no picture came; `status` gets
  // the daemon's status: STATUS_TIMEOUT when the camera sent none within
  // waitMs (the stream runs on: read again), anything else when the read failed.
  bool Read(Picture& picture, uint32_t waitMs, std::string& error, NTSTATUS* status = nullptr);
  // As Read, without copying the picture: `picture` views it in the stream's
  // own buffer, valid until the next read or Stop.
  bool Read(FrameHeader& header, std::span<const uint8_t>& picture, uint32_t waitMs,
            std::string& error, NTSTATUS* status = nullptr);
  // The daemon's times of the picture read last (a diagnostics request: when
  // its frame's last packet came, when it was ready, when its answer went
  // out), in microseconds of kernel::MonotonicUs. False with a message.
  bool LastTiming(PictureTiming& timing, std::string& error);

  // Reads the next picture, waiting through a silent camera: reads of at most
  // kReadSliceMs each until a picture comes or `timeoutMs` pass without one.
  // After each read that came back empty, `waiting` (if given) is told how
  // long the camera has been silent and answers whether to wait on (false:
  // give up now, e.g. when the user interrupts). When no picture comes in
  // time, false with a message that says how long the camera was silent and
  // what the driver's watchdog recorded, if anything (the record is taken).
  static constexpr uint32_t kReadSliceMs = 1000;
  static constexpr uint32_t kDefaultTimeoutMs = 10000;
  bool Next(Picture& picture, uint32_t timeoutMs, std::string& error,
            const std::function<bool(uint64_t silentMs)>& waiting = {});
  // Stops and closes the stream now (also done by the destructor); nothing is
  // asked of a daemon whose connection is lost.
  void Stop();

 private:
  CameraStream(CameraConnection& camera, const IntersectionAnswer& format)
      : camera_(camera), format_(format) {}
  CameraConnection& camera_;
  IntersectionAnswer format_;
  bool open_ = true;
  std::vector<uint8_t> answer_;
};

}  // namespace zkm37::ks
