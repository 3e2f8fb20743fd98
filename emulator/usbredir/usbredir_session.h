// One USB redirection link (the usbredir protocol, as QEMU's usb-redir device
// speaks it) with a camera behind it: this side is the USB host side that owns
// the device, the peer is the machine the device appears in.
//
// The session answers the standard requests of endpoint 0 from the camera's
// descriptors (device, configuration, language list, status), passes vendor
// requests to the camera, carries out configuration and alternate-setting
// changes (telling the peer each time what the interfaces and endpoints now
// are), sends one isochronous packet per millisecond on every started stream,
// and keeps bulk IN requests pending until the camera has bytes for them or
// the peer cancels them. A camera can be plugged in and pulled out while the
// link stays up.
//
// Single-threaded: the owner polls fd() (for writing when WantsWrite()) and
// calls Pump() when it is ready and Tick() at least every millisecond while
// Streaming().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/usbredir/redir_camera.h"

struct usbredirparser;

namespace zkm37::emulator {

struct UsbredirCounters {
  uint64_t controlTransfers = 0;
  uint64_t vendorRequests = 0;
  uint64_t altSettingChanges = 0;
  uint64_t isoPacketsSent = 0;
  uint64_t isoPacketsSkipped = 0;  // not sent: the link was behind or full
  uint64_t bulkTransfers = 0;
  uint64_t cancelled = 0;
};

class UsbredirSession {
 public:
  using LogFunction = std::function<void(const std::string&)>;

  // `fd` is a connected stream socket, made non-blocking here and closed by
  // the owner. `log` receives one line per notable event (may be empty).
  UsbredirSession(int fd, LogFunction log);
  ~UsbredirSession();
  UsbredirSession(const UsbredirSession&) = delete;
  UsbredirSession& operator=(const UsbredirSession&) = delete;

  int fd() const { return fd_; }
  // Reads what the peer sent, handles it and writes what is queued. False
  // once the link is closed or broken.
  bool Pump();
  bool WantsWrite() const;
  bool Closed() const { return closed_; }

  // Plugs a camera in (sent once the peer's hello has come) or pulls it out.
  void Plug(std::unique_ptr<RedirCamera> camera);
  void Unplug();
  bool Plugged() const { return camera_ != nullptr; }
  RedirCamera* camera() { return camera_.get(); }

  // Sends the isochronous packets due at `nowMs` (one per millisecond since
  // each stream started) and retries pending bulk reads.
  void Tick(uint64_t nowMs);
  bool Streaming() const;

  const UsbredirCounters& counters() const { return counters_; }

  // For the parser's callbacks.
  struct Callbacks;

 private:
  struct Endpoint {
    uint8_t type = 255;  // usb_redir_type_*
    uint8_t interval = 0;
    uint8_t interfaceNumber = 0;
    uint16_t maxPacketSize = 0;
    bool streaming = false;
    uint64_t startMs = 0;
    uint64_t due = 0;  // packets due since startMs and handled
  };
  struct PendingBulk {
    uint64_t id;
    uint8_t endpoint;
    uint32_t length;
  };

  void SendDevice();
  void SendInterfaceAndEndpoints();
  void StopStreams();
  void Write();
  void HandleControl(uint64_t id, const void* header, const uint8_t* data, int length);
  bool StandardRequest(const usb::ControlSetup& setup, std::vector<uint8_t>& in, uint8_t* status);
  void TryBulk();
  static int EndpointIndex(uint8_t address) { return ((address & 0x80) >> 3) | (address & 0x0F); }

  int fd_;
  LogFunction log_;
  usbredirparser* parser_ = nullptr;
  bool closed_ = false;
  bool helloSeen_ = false;
  bool connectSent_ = false;
  std::unique_ptr<RedirCamera> camera_;
  uint8_t configuration_ = 0;
  uint8_t alt_[32] = {};
  Endpoint endpoints_[32];
  std::deque<PendingBulk> pending_;
  UsbredirCounters counters_;
  usb::IsoPacket packet_;
  std::vector<uint8_t> bulkBuffer_;
};

}  // namespace zkm37::emulator
