// Plays the machine's side of a usbredir link against the camera's side, with
// every message the machine sends taken from the input.
//
// Byte 0 sets the scene:
//   bit 0  the camera: 0 the video camera, 1 the still camera
//   bit 1  0: the rest of the input is a list of messages (below), sent through
//          a guest-side parser; 1: the rest is written to the socket as it
//          stands, in pieces of (byte 1 % 64) + 1 bytes, and the link is then
//          closed from the machine's side
//   bit 2  the machine lacks 64-bit ids
//   bit 3  the machine lacks 32-bit bulk lengths
//   bit 4  (raw bytes) the machine's hello is not sent first
//
// A message is an opcode byte and its fields, taken in order (missing bytes
// read as 0):
//   0  control packet: request type, request, value (2), index (2), length (2),
//      for a request out min(length, 64) bytes of data (and the length cut
//      to them)
//   14 the same with the endpoint given after the request type (its direction
//      may contradict the request type's)
//   1  set configuration (1)          2  get configuration
//   3  set alternate setting (2)      4  get alternate setting (1)
//   5  start isochronous stream (3)   6  stop isochronous stream (1)
//   7  bulk packet: endpoint, length (4), stream (1: 3 mod 4 is followed by
//      a stream id), for an OUT endpoint up to 64 bytes
//   8  cancel: the id of an earlier message (1)
//   9  reset
//   10 time passes: (1) milliseconds, the session ticking every one
//   11 interrupt receiving and bulk streams: kind (1), endpoint (1)
//   12 isochronous or interrupt OUT packet: kind (1), endpoint (1), data (1 + n)
//   13 the camera is pulled out, or plugged in again
// The link is pumped after every message. At the end the camera is pulled out.
//
// Checked: every request the machine's parser sent is answered exactly once
// by the end (bulk reads still waiting are answered when the camera is pulled
// out), and nothing is answered that was never asked; the link stays up while
// the machine speaks the protocol and is closed once the machine hangs up.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/fuzz_target.h"
#include "emulator/still/still_camera.h"
#include "emulator/usbredir/redir_camera.h"
#include "emulator/usbredir/usbredir_session.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

using namespace zkm37;
using namespace zkm37::emulator;

namespace {

// Virtual time one input may spend: a few video frames at most.
constexpr uint64_t kMaxMs = 120;
// Rounds of reading and writing until both ends are quiet.
constexpr int kMaxRounds = 16;

int Unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - std::min(pos_, size_); }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, Left());
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The machine's end: notes every answer by id.
struct Guest {
  int fd;
  usbredirparser* parser = nullptr;
  bool connected = false;
  std::map<uint64_t, int> answers;  // id -> number of answers
  std::set<uint64_t> sent;          // ids of requests that expect an answer
  bool checkIds = true;             // false when requests bypass the parser
  bool duplicate = false;           // an id answered twice, or one never sent

  static Guest& G(void* priv) { return *static_cast<Guest*>(priv); }
  void Answer(uint64_t id) {
    if (checkIds && (++answers[id] > 1 || !sent.contains(id))) duplicate = true;
  }
  void Free(uint8_t* data) {
    if (data) usbredirparser_free_packet_data(parser, data);
  }

  Guest(int socket, bool ids64, bool bulk32) : fd(socket) {
    parser = usbredirparser_create();
    parser->priv = this;
    parser->log_func = [](void*, int, const char*) {};
    parser->read_func = [](void* p, uint8_t* data, int count) {
      const ssize_t n = ::read(G(p).fd, data, static_cast<size_t>(count));
      return n > 0 ? static_cast<int>(n) : 0;
    };
    parser->write_func = [](void* p, uint8_t* data, int count) {
      const ssize_t n = ::send(G(p).fd, data, static_cast<size_t>(count), MSG_NOSIGNAL);
      return n > 0 ? static_cast<int>(n) : 0;
    };
    parser->device_connect_func = [](void* p, usb_redir_device_connect_header*) {
      G(p).connected = true;
    };
    parser->device_disconnect_func = [](void* p) { G(p).connected = false; };
    parser->interface_info_func = [](void*, usb_redir_interface_info_header*) {};
    parser->ep_info_func = [](void*, usb_redir_ep_info_header*) {};
    parser->configuration_status_func =
        [](void* p, uint64_t id, usb_redir_configuration_status_header*) { G(p).Answer(id); };
    parser->alt_setting_status_func = [](void* p, uint64_t id,
                                         usb_redir_alt_setting_status_header*) { G(p).Answer(id); };
    parser->iso_stream_status_func = [](void* p, uint64_t id, usb_redir_iso_stream_status_header*) {
      G(p).Answer(id);
    };
    parser->interrupt_receiving_status_func =
        [](void* p, uint64_t id, usb_redir_interrupt_receiving_status_header*) { G(p).Answer(id); };
    parser->bulk_streams_status_func =
        [](void* p, uint64_t id, usb_redir_bulk_streams_status_header*) { G(p).Answer(id); };
    parser->control_packet_func = [](void* p, uint64_t id, usb_redir_control_packet_header*,
                                     uint8_t* data, int) {
      G(p).Answer(id);
      G(p).Free(data);
    };
    parser->bulk_packet_func = [](void* p, uint64_t id, usb_redir_bulk_packet_header*,
                                  uint8_t* data, int) {
      G(p).Answer(id);
      G(p).Free(data);
    };
    parser->iso_packet_func = [](void* p, uint64_t, usb_redir_iso_packet_header*, uint8_t* data,
                                 int) { G(p).Free(data); };
    parser->interrupt_packet_func = [](void* p, uint64_t, usb_redir_interrupt_packet_header*,
                                       uint8_t* data, int) { G(p).Free(data); };
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
    if (ids64) usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    if (bulk32) usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    usbredirparser_init(parser, "fuzz guest", caps, USB_REDIR_CAPS_SIZE, 0);
  }
  ~Guest() { usbredirparser_destroy(parser); }
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;
};

std::unique_ptr<RedirCamera> MakeCamera(bool still, kernel::Clock& clock) {
  if (!still) {
    return std::make_unique<RedirVideoCamera>(std::make_unique<VideoCamera>(clock));
  }
  StillCameraConfig config;
  config.storages[0].entries.push_back(FileEntry("PICT0001.JPG", std::vector<uint8_t>(700, 0x5A)));
  config.storages[0].entries.push_back(FileEntry("PICT0002.JPG", {1, 2, 3}));
  config.storages[1].state = StorageState::kUnformatted;
  config.timings = {2, 1, 2, 1, 3, 5, 1};
  return std::make_unique<RedirStillCamera>(
      std::make_unique<EmulatedStillCamera>(clock, std::move(config)));
}

class Link {
 public:
  Link(int sessionFd, int guestFd, uint8_t scene)
      : still_(scene & 1),
        session_(sessionFd, [](const std::string&) {}),
        guest_(guestFd, (scene & 4) == 0, (scene & 8) == 0) {
    session_.Plug(MakeCamera(still_, clock_));
  }

  void Messages(Input& in) {
    // Hellos both ways first: until the machine has the camera side's hello it
    // does not know how long the ids in its headers are.
    Exchange();
    while (!in.Empty()) {
      Message(in);
      Exchange();
      if (session_.Closed()) __builtin_trap();  // the machine never hung up
    }
    Finish();
    if (session_.Closed()) __builtin_trap();
  }

  void Raw(Input& in, int guestFd, bool hello) {
    guest_.checkIds = false;
    const size_t total = in.Left();
    const size_t piece = in.U8() % 64 + 1;
    if (hello) usbredirparser_do_write(guest_.parser);
    while (!in.Empty()) {
      const std::vector<uint8_t> bytes = in.Bytes(piece);
      size_t at = 0;
      for (int tries = 0; at < bytes.size() && tries < kMaxRounds; ++tries) {
        const ssize_t n = ::send(guestFd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) at += static_cast<size_t>(n);
        Pump();
      }
      if (session_.Closed()) return;
      Pass(1);
    }
    // The machine hangs up: the session sees the end of the link once it has
    // read what is left (one bad header a read at least).
    shutdown(guestFd, SHUT_WR);
    for (size_t i = 0; i < total / 8 + kMaxRounds && !session_.Closed(); ++i) Pump();
    if (!session_.Closed()) __builtin_trap();
  }

  bool Duplicate() const { return guest_.duplicate; }

 private:
  void Pump() {
    session_.Pump();
    usbredirparser_do_read(guest_.parser);
  }
  void Exchange() {
    for (int i = 0; i < kMaxRounds; ++i) {
      usbredirparser_do_write(guest_.parser);
      session_.Pump();
      session_.Tick(nowMs_);
      usbredirparser_do_read(guest_.parser);
      if (!usbredirparser_has_data_to_write(guest_.parser) && !session_.WantsWrite() &&
          Unread(session_.fd()) == 0 && Unread(guest_.fd) == 0) {
        break;
      }
    }
  }
  void Pass(uint64_t ms) {
    for (uint64_t i = 0; i < ms && nowMs_ < kMaxMs; ++i) {
      clock_.Advance(1);
      ++nowMs_;
      session_.Tick(nowMs_);
      usbredirparser_do_read(guest_.parser);
    }
  }
  // Sends one request that expects an answer, noting its id when the guest's
  // parser took it (it refuses what the protocol does not allow).
  template <typename Send>
  void Request(Send send) {
    const uint64_t before = usbredirparser_get_bufferered_output_size(guest_.parser);
    const uint64_t id = nextId_++;
    send(id);
    if (usbredirparser_get_bufferered_output_size(guest_.parser) > before) guest_.sent.insert(id);
  }

  void Message(Input& in) {
    usbredirparser* p = guest_.parser;
    const uint8_t op = in.U8() % 15;
    switch (op) {
      case 0:
      case 14: {
        usb_redir_control_packet_header h{};
        h.requesttype = in.U8();
        h.endpoint = op == 0 ? h.requesttype & 0x80 : in.U8();
        h.request = in.U8();
        h.value = in.U16();
        h.index = in.U16();
        h.length = in.U16();
        std::vector<uint8_t> data;
        if ((h.endpoint & 0x80) == 0) {
          // Data out: as many bytes as the request says (the parser insists).
          data = in.Bytes(std::min<size_t>(h.length, 64));
          h.length = static_cast<uint16_t>(data.size());
        }
        Request([&](uint64_t id) {
          usbredirparser_send_control_packet(p, id, &h, data.empty() ? nullptr : data.data(),
                                             static_cast<int>(data.size()));
        });
        break;
      }
      case 1: {
        usb_redir_set_configuration_header h{in.U8()};
        Request([&](uint64_t id) { usbredirparser_send_set_configuration(p, id, &h); });
        break;
      }
      case 2:
        Request([&](uint64_t id) { usbredirparser_send_get_configuration(p, id); });
        break;
      case 3: {
        usb_redir_set_alt_setting_header h{};
        h.interface = in.U8();
        h.alt = in.U8();
        Request([&](uint64_t id) { usbredirparser_send_set_alt_setting(p, id, &h); });
        break;
      }
      case 4: {
        usb_redir_get_alt_setting_header h{in.U8()};
        Request([&](uint64_t id) { usbredirparser_send_get_alt_setting(p, id, &h); });
        break;
      }
      case 5: {
        usb_redir_start_iso_stream_header h{};
        h.endpoint = in.U8();
        h.pkts_per_urb = in.U8();
        h.no_urbs = in.U8();
        Request([&](uint64_t id) { usbredirparser_send_start_iso_stream(p, id, &h); });
        break;
      }
      case 6: {
        usb_redir_stop_iso_stream_header h{in.U8()};
        Request([&](uint64_t id) { usbredirparser_send_stop_iso_stream(p, id, &h); });
        break;
      }
      case 7: {
        usb_redir_bulk_packet_header h{};
        h.endpoint = in.U8();
        const uint32_t length = in.U32();
        h.length = static_cast<uint16_t>(length);
        h.length_high = static_cast<uint16_t>(length >> 16);
        h.stream_id = in.U8() % 4 == 3 ? in.U8() : 0;
        std::vector<uint8_t> data;
        if ((h.endpoint & 0x80) == 0) {
          data = in.Bytes(std::min<uint32_t>(length, 64));
          h.length = static_cast<uint16_t>(data.size());
          h.length_high = 0;
        }
        Request([&](uint64_t id) {
          usbredirparser_send_bulk_packet(p, id, &h, data.empty() ? nullptr : data.data(),
                                          static_cast<int>(data.size()));
        });
        break;
      }
      case 8:
        usbredirparser_send_cancel_data_packet(p, nextId_ > 1 ? 1 + in.U8() % (nextId_ - 1) : 0);
        break;
      case 9:
        usbredirparser_send_reset(p);
        break;
      case 10:
        Exchange();
        Pass(in.U8() % 40 + 1);
        break;
      case 11: {
        const uint8_t kind = in.U8();
        const uint8_t endpoint = in.U8();
        switch (kind % 4) {
          case 0: {
            usb_redir_start_interrupt_receiving_header h{endpoint};
            Request([&](uint64_t id) { usbredirparser_send_start_interrupt_receiving(p, id, &h); });
            break;
          }
          case 1: {
            usb_redir_stop_interrupt_receiving_header h{endpoint};
            Request([&](uint64_t id) { usbredirparser_send_stop_interrupt_receiving(p, id, &h); });
            break;
          }
          case 2: {
            usb_redir_alloc_bulk_streams_header h{};
            h.endpoints = 1u << (endpoint % 32);
            h.no_streams = endpoint;
            Request([&](uint64_t id) { usbredirparser_send_alloc_bulk_streams(p, id, &h); });
            break;
          }
          default: {
            usb_redir_free_bulk_streams_header h{};
            h.endpoints = 1u << (endpoint % 32);
            Request([&](uint64_t id) { usbredirparser_send_free_bulk_streams(p, id, &h); });
            break;
          }
        }
        break;
      }
      case 12: {
        const uint8_t kind = in.U8();
        const uint8_t endpoint = in.U8();
        std::vector<uint8_t> data = in.Bytes(in.U8() % 64 + 1);
        if (kind & 1) {
          usb_redir_interrupt_packet_header h{};
          h.endpoint = endpoint;
          h.length = static_cast<uint16_t>(data.size());
          usbredirparser_send_interrupt_packet(p, nextId_++, &h, data.data(),
                                               static_cast<int>(data.size()));
        } else {
          usb_redir_iso_packet_header h{};
          h.endpoint = endpoint;
          h.length = static_cast<uint16_t>(data.size());
          usbredirparser_send_iso_packet(p, nextId_++, &h, data.data(),
                                         static_cast<int>(data.size()));
        }
        break;
      }
      case 13:
        if (session_.Plugged()) {
          session_.Unplug();
        } else {
          session_.Plug(MakeCamera(still_, clock_));
        }
        break;
    }
  }

  // The camera leaves: every read still waiting is answered, so by now every
  // request the machine made has its answer.
  void Finish() {
    Exchange();
    session_.Unplug();
    Exchange();
    if (usbredirparser_has_data_to_write(guest_.parser) || session_.WantsWrite()) return;
    for (uint64_t id : guest_.sent) {
      if (!guest_.answers.contains(id)) {
        std::fprintf(stderr, "request %llu was never answered\n",
                     static_cast<unsigned long long>(id));
        __builtin_trap();
      }
    }
  }

  kernel::VirtualClock clock_;
  uint64_t nowMs_ = 0;
  bool still_;
  UsbredirSession session_;
  Guest guest_;
  uint64_t nextId_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input in(data + 1, size - 1);
  const uint8_t scene = data[0];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  bool duplicate = false;
  {
    Link link(fds[0], fds[1], scene);
    if (scene & 2) {
      link.Raw(in, fds[1], (scene & 16) == 0);
    } else {
      link.Messages(in);
    }
    duplicate = link.Duplicate();
  }
  close(fds[0]);
  close(fds[1]);
  if (duplicate) __builtin_trap();  // a request answered twice, or one never made
  return 0;
}
