/*
 * Connects a RedirCamera to a usbredir parser over a socket. Pump feeds received bytes to the
 * parser, which calls the functions in Callbacks; these change the session's state or ask the
 * camera, and queue answers that Write sends afterwards. alt_ selects the descriptors that
 * SendInterfaceAndEndpoints turns into the endpoints_ table, and stream starts, bulk reads and
 * Tick go by that table. Bulk reads the camera has no data for wait in pending_, which TryBulk
 * goes through again after a new read, a control request or a tick. The device is announced when
 * both the peer's hello and a camera are there, whichever comes later.
 */
#include "emulator/usbredir/usbredir_session.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace zkm37::emulator {
namespace {

// Standard requests of endpoint 0.
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kSetFeature = 0x03;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;

// At most this many packets of a stream are sent at once to catch up after a
// late tick; older ones are lost, as a real camera's are when nobody takes
// them.
constexpr uint64_t kMaxCatchUp = 32;
// While this much is queued for the peer, new isochronous packets are lost.
constexpr uint64_t kMaxQueuedBytes = 4u << 20;
// Stands in startMs between StartIso, which has no clock, and the next Tick, which puts its own
// time there.
constexpr uint64_t kNotStarted = UINT64_MAX;

// Errors without a usbredir counterpart become an I/O error. There is no default case, so a
// compiler that checks enum switches can point out a status added later.
uint8_t ToRedirStatus(usb::UsbStatus status) {
  switch (status) {
    case usb::UsbStatus::kSuccess:
      return usb_redir_success;
    case usb::UsbStatus::kStall:
      return usb_redir_stall;
    case usb::UsbStatus::kTimeout:
      return usb_redir_timeout;
    case usb::UsbStatus::kError:
    case usb::UsbStatus::kNoDevice:
      break;
  }
  return usb_redir_ioerror;
}

}  // namespace

// Static functions, because the parser takes plain C function pointers; the session comes back
// through priv, which the constructor sets. Packet data handed to a callback belongs to the
// callback, so the ones that take data free it with usbredirparser_free_packet_data.
struct UsbredirSession::Callbacks {
  static UsbredirSession& S(void* priv) { return *static_cast<UsbredirSession*>(priv); }

  static void Log(void* priv, int level, const char* msg) {
    // Lower levels are more severe, so this passes errors and warnings and drops the chatter. log_
    // is tested because calling an empty std::function throws.
    if (level <= usbredirparser_warning && S(priv).log_)
      S(priv).log_(std::string("usbredir: ") + msg);
  }
  static int Read(void* priv, uint8_t* data, int count) {
    UsbredirSession& s = S(priv);
    const ssize_t n = ::read(s.fd_, data, static_cast<size_t>(count));
    if (n > 0) return static_cast<int>(n);
    // Returning 0 tells the parser that nothing is there for now; it keeps a half-read message and
    // continues on the next Pump. A read of 0 bytes is different: on a stream socket it means end
    // of stream, so it falls through to the close below.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    s.closed_ = true;  // the peer hung up or the link broke
    return -1;
  }
  static int Write(void* priv, uint8_t* data, int count) {
    UsbredirSession& s = S(priv);
    // Without MSG_NOSIGNAL, sending to a peer that has hung up would raise SIGPIPE and by default
    // end the process. A short count is fine: the parser keeps the rest queued.
    const ssize_t n = ::send(s.fd_, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    s.closed_ = true;
    return -1;
  }
  static void Hello(void* priv, usb_redir_hello_header* hello) {
    UsbredirSession& s = S(priv);
    s.helloSeen_ = true;
    if (s.log_) {
      // The version is a fixed 64-byte field that may be filled to the end without a terminator,
      // hence the bounded length.
      s.log_("peer says hello: " + std::string(hello->version, strnlen(hello->version, 64)));
    }
    // A camera plugged in before the hello is announced here; one plugged in later is announced by
    // Plug.
    if (s.camera_) s.SendDevice();
  }
  static void Reset(void* priv) {
    UsbredirSession& s = S(priv);
    if (!s.camera_) return;
    // A bus reset: every interface back to its first setting.
    s.StopStreams();
    // Only interfaces that have left setting 0 are passed to the camera. The configuration and the
    // waiting bulk reads are left as they are.
    for (uint8_t i = 0; i < 32; ++i) {
      if (s.alt_[i] != 0) s.camera_->SelectAlternateSetting(i, 0);
      s.alt_[i] = 0;
    }
    // Has to follow the loop, since it chooses descriptors by alt_. The streams had to be stopped
    // before it too, or those on unchanged endpoints would be carried over.
    s.SendInterfaceAndEndpoints();
  }
  static void SetConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* h) {
    UsbredirSession& s = S(priv);
    usb_redir_configuration_status_header status{};
    status.configuration = s.configuration_;
    // Only 0, the unconfigured state, and 1 are accepted. A refusal reports the configuration
    // still in force, filled in above.
    if (!s.camera_ || h->configuration > 1) {
      status.status = usb_redir_stall;
    } else {
      s.StopStreams();
      s.configuration_ = h->configuration;
      for (uint8_t i = 0; i < 32; ++i) s.alt_[i] = 0;
      s.camera_->SelectAlternateSetting(0, 0);
      // Queued ahead of the status, so the peer already knows the new endpoints when it learns
      // that the change is done.
      s.SendInterfaceAndEndpoints();
      status.status = usb_redir_success;
      status.configuration = s.configuration_;
    }
    usbredirparser_send_configuration_status(s.parser_, id, &status);
  }
  static void GetConfiguration(void* priv, uint64_t id) {
    UsbredirSession& s = S(priv);
    usb_redir_configuration_status_header status{};
    // Without a camera the answer still carries the last configuration value, but with an error
    // status.
    status.status = s.camera_ ? usb_redir_success : usb_redir_ioerror;
    status.configuration = s.configuration_;
    usbredirparser_send_configuration_status(s.parser_, id, &status);
  }
  static void SetAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* h) {
    UsbredirSession& s = S(priv);
    usb_redir_alt_setting_status_header status{};
    status.interface = h->interface;
    // Begins as a refusal that reports the old setting; only a change the camera accepts
    // overwrites it. The comparison with 32 keeps the index inside alt_.
    status.alt = h->interface < 32 ? s.alt_[h->interface] : 0;
    status.status = usb_redir_stall;
    if (s.camera_ && h->interface < 32) {
      // The interface's streams end with its old setting.
      for (Endpoint& e : s.endpoints_) {
        // Done before the camera is asked, so the streams end even if it refuses or the setting is
        // the same as before. Left running, a stream whose endpoint looks alike in both settings
        // would be carried over by SendInterfaceAndEndpoints.
        if (e.streaming && e.interfaceNumber == h->interface) e.streaming = false;
      }
      ++s.counters_.altSettingChanges;
      if (s.camera_->SelectAlternateSetting(h->interface, h->alt)) {
        s.alt_[h->interface] = h->alt;
        status.alt = h->alt;
        status.status = usb_redir_success;
      } else if (s.log_) {
        s.log_("the camera refused alternate setting " + std::to_string(h->alt));
      }
      s.SendInterfaceAndEndpoints();
    }
    usbredirparser_send_alt_setting_status(s.parser_, id, &status);
  }
  static void GetAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* h) {
    UsbredirSession& s = S(priv);
    usb_redir_alt_setting_status_header status{};
    status.interface = h->interface;
    status.status = s.camera_ && h->interface < 32 ? usb_redir_success : usb_redir_inval;
    status.alt = h->interface < 32 ? s.alt_[h->interface] : 0;
    usbredirparser_send_alt_setting_status(s.parser_, id, &status);
  }
  static void StartIso(void* priv, uint64_t id, usb_redir_start_iso_stream_header* h) {
    UsbredirSession& s = S(priv);
    usb_redir_iso_stream_status_header status{};
    status.endpoint = h->endpoint;
    // EndpointIndex gives 0 to 31 for any byte, so no range check is needed: 0x81 becomes 16 | 1 =
    // 17, and 0x01 becomes 1.
    Endpoint& e = s.endpoints_[EndpointIndex(h->endpoint)];
    // The table holds only endpoints of the current settings; the others have type 255 and size 0.
    // A stream in a setting that is not selected is therefore refused, as is an OUT endpoint.
    if (s.camera_ && e.type == usb_redir_type_iso && (h->endpoint & 0x80) != 0 &&
        e.maxPacketSize > 0) {
      e.streaming = true;
      e.startMs = kNotStarted;  // the next tick starts it
      e.due = 0;
      status.status = usb_redir_success;
    } else {
      status.status = usb_redir_inval;
    }
    usbredirparser_send_iso_stream_status(s.parser_, id, &status);
  }
  static void StopIso(void* priv, uint64_t id, usb_redir_stop_iso_stream_header* h) {
    UsbredirSession& s = S(priv);
    // Stopping succeeds even when nothing was running or no camera is plugged. Packets already
    // queued still leave before the status.
    s.endpoints_[EndpointIndex(h->endpoint)].streaming = false;
    usb_redir_iso_stream_status_header status{};
    status.endpoint = h->endpoint;
    status.status = usb_redir_success;
    usbredirparser_send_iso_stream_status(s.parser_, id, &status);
  }
  static void StartInterrupt(void* priv, uint64_t id,
                             usb_redir_start_interrupt_receiving_header* h) {
    usb_redir_interrupt_receiving_status_header status{};
    status.endpoint = h->endpoint;
    status.status = usb_redir_inval;  // the camera has no interrupt endpoint
    usbredirparser_send_interrupt_receiving_status(S(priv).parser_, id, &status);
  }
  static void StopInterrupt(void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
    usb_redir_interrupt_receiving_status_header status{};
    status.endpoint = h->endpoint;
    status.status = usb_redir_success;
    usbredirparser_send_interrupt_receiving_status(S(priv).parser_, id, &status);
  }
  static void AllocStreams(void* priv, uint64_t id, usb_redir_alloc_bulk_streams_header* h) {
    usb_redir_bulk_streams_status_header status{};
    status.endpoints = h->endpoints;
    // The constructor does not announce the bulk streams capability, so a request for them is
    // refused, and so is freeing them below.
    status.status = usb_redir_inval;
    usbredirparser_send_bulk_streams_status(S(priv).parser_, id, &status);
  }
  static void FreeStreams(void* priv, uint64_t id, usb_redir_free_bulk_streams_header* h) {
    usb_redir_bulk_streams_status_header status{};
    status.endpoints = h->endpoints;
    status.status = usb_redir_inval;
    usbredirparser_send_bulk_streams_status(S(priv).parser_, id, &status);
  }
  static void Cancel(void* priv, uint64_t id) {
    UsbredirSession& s = S(priv);
    const auto it = std::find_if(s.pending_.begin(), s.pending_.end(),
                                 [&](const PendingBulk& p) { return p.id == id; });
    // An id that is no longer pending got its answer from TryBulk; answering again would give the
    // peer two answers for one request.
    if (it == s.pending_.end()) return;  // already answered
    usb_redir_bulk_packet_header h{};
    h.endpoint = it->endpoint;
    h.status = usb_redir_cancelled;
    // The endpoint has been copied by now; erasing makes the iterator invalid.
    s.pending_.erase(it);
    ++s.counters_.cancelled;
    usbredirparser_send_bulk_packet(s.parser_, id, &h, nullptr, 0);
  }
  static void Control(void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                      int length) {
    UsbredirSession& s = S(priv);
    s.HandleControl(id, h, data, length);
    // Freed only after HandleControl returns, because it passes these bytes on to the camera.
    if (data) usbredirparser_free_packet_data(s.parser_, data);
  }
  static void Bulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data,
                   int length) {
    UsbredirSession& s = S(priv);
    // Bulk OUT data is never used, so it can go at once; the header is separate and stays valid.
    if (data) usbredirparser_free_packet_data(s.parser_, data);
    // The length comes in two 16-bit halves: length 0 with length_high 1 is 65536 bytes.
    const uint32_t wanted = h->length | (uint32_t{h->length_high} << 16);
    const Endpoint& e = s.endpoints_[EndpointIndex(h->endpoint)];
    if (!s.camera_ || (h->endpoint & 0x80) == 0 || e.type != usb_redir_type_bulk) {
      // Starts from the request's header so that the endpoint and stream id come back unchanged;
      // the lengths are zeroed because no data follows.
      usb_redir_bulk_packet_header answer = *h;
      answer.status = s.camera_ ? usb_redir_stall : usb_redir_ioerror;
      answer.length = 0;
      answer.length_high = 0;
      usbredirparser_send_bulk_packet(s.parser_, id, &answer, nullptr, 0);
      return;
    }
    (void)length;
    // The cap of 1 MiB bounds the buffer that TryBulk allocates, whatever the peer asks for. A
    // longer read is answered with at most that much.
    s.pending_.push_back({id, h->endpoint, std::min<uint32_t>(wanted, 1u << 20)});
    s.TryBulk();
  }
  // The peer acknowledges a disconnect: nothing more to do (the parser calls
  // this without checking it is set).
  static void DisconnectAck(void*) {}
  static void Iso(void* priv, uint64_t, usb_redir_iso_packet_header*, uint8_t* data, int) {
    // The camera has no isochronous OUT endpoint: dropped.
    if (data) usbredirparser_free_packet_data(S(priv).parser_, data);
  }
  static void Interrupt(void* priv, uint64_t, usb_redir_interrupt_packet_header*, uint8_t* data,
                        int) {
    if (data) usbredirparser_free_packet_data(S(priv).parser_, data);
  }
};

UsbredirSession::UsbredirSession(int fd, LogFunction log) : fd_(fd), log_(std::move(log)) {
  // Adds the flag to those already set. Read and Write rely on EAGAIN to return; a blocking socket
  // would hold up the owner's loop.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  parser_ = usbredirparser_create();
  // priv and the callbacks have to be in place before usbredirparser_init, which starts using the
  // parser and queues this side's hello.
  parser_->priv = this;
  parser_->log_func = &Callbacks::Log;
  parser_->read_func = &Callbacks::Read;
  parser_->write_func = &Callbacks::Write;
  parser_->hello_func = &Callbacks::Hello;
  parser_->reset_func = &Callbacks::Reset;
  parser_->set_configuration_func = &Callbacks::SetConfiguration;
  parser_->get_configuration_func = &Callbacks::GetConfiguration;
  parser_->set_alt_setting_func = &Callbacks::SetAltSetting;
  parser_->get_alt_setting_func = &Callbacks::GetAltSetting;
  parser_->start_iso_stream_func = &Callbacks::StartIso;
  parser_->stop_iso_stream_func = &Callbacks::StopIso;
  parser_->start_interrupt_receiving_func = &Callbacks::StartInterrupt;
  parser_->stop_interrupt_receiving_func = &Callbacks::StopInterrupt;
  parser_->alloc_bulk_streams_func = &Callbacks::AllocStreams;
  parser_->free_bulk_streams_func = &Callbacks::FreeStreams;
  parser_->cancel_data_packet_func = &Callbacks::Cancel;
  parser_->control_packet_func = &Callbacks::Control;
  parser_->bulk_packet_func = &Callbacks::Bulk;
  parser_->iso_packet_func = &Callbacks::Iso;
  parser_->interrupt_packet_func = &Callbacks::Interrupt;
  parser_->device_disconnect_ack_func = &Callbacks::DisconnectAck;
  // An optional protocol feature is in effect only when both hellos announce it, so this list
  // limits what the parser will send and accept.
  uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  // The host flag tells the parser which end of the link this is, and so which messages it may
  // send and which it should expect.
  usbredirparser_init(parser_, "zkm37-usbredir-camera", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
}

// Leaves fd_ open, as it belongs to the owner. Output still queued is dropped and waiting reads
// get no answer; Unplug is the orderly end.
UsbredirSession::~UsbredirSession() {
  usbredirparser_destroy(parser_);
}

bool UsbredirSession::WantsWrite() const {
  return !closed_ && usbredirparser_has_data_to_write(parser_) != 0;
}

void UsbredirSession::Write() {
  if (!closed_ && usbredirparser_has_data_to_write(parser_)) {
    // The parser writes until its queue is empty or the socket takes no more; what is left makes
    // WantsWrite() true. Only an error gives a nonzero result.
    if (usbredirparser_do_write(parser_) != 0) closed_ = true;
  }
}

bool UsbredirSession::Pump() {
  if (closed_) return false;
  // The callbacks run inside this call and queue their answers, which the Write below then sends.
  // closed_ may already have been set by Callbacks::Read.
  const int r = usbredirparser_do_read(parser_);
  if (r == usbredirparser_read_io_error) closed_ = true;
  // A parse error skips the bad packet; the link goes on.
  Write();
  return !closed_;
}

void UsbredirSession::Plug(std::unique_ptr<RedirCamera> camera) {
  camera_ = std::move(camera);
  // The old state is cleared before SendDevice, which reads alt_ to choose the settings and
  // endpoints_ to find streams to carry over.
  configuration_ = 0;
  for (uint8_t& a : alt_) a = 0;
  for (Endpoint& e : endpoints_) e = Endpoint{};
  if (helloSeen_) SendDevice();
  Write();
}

void UsbredirSession::Unplug() {
  if (!camera_) return;
  // Pending reads end with the device.
  while (!pending_.empty()) {
    // Each waiting id gets a final answer, queued before the disconnect so that it still belongs
    // to a device the peer knows.
    usb_redir_bulk_packet_header h{};
    h.endpoint = pending_.front().endpoint;
    h.status = usb_redir_ioerror;
    usbredirparser_send_bulk_packet(parser_, pending_.front().id, &h, nullptr, 0);
    pending_.pop_front();
  }
  StopStreams();
  camera_.reset();
  // A camera that was pulled out before the hello was never announced, so there is nothing to take
  // back.
  if (connectSent_) usbredirparser_send_device_disconnect(parser_);
  connectSent_ = false;
  Write();
}

// Needs a plugged camera and the peer's hello. Interfaces and endpoints go first because the
// protocol wants them known before the device connects.
void UsbredirSession::SendDevice() {
  SendInterfaceAndEndpoints();
  const std::vector<uint8_t> d = camera_->DeviceDescriptor();
  usb_redir_device_connect_header h{};
  h.speed = usb_redir_speed_full;
  // Fixed offsets in the USB device descriptor. The 16-bit fields are little-endian: bytes 0x34
  // 0x12 give 0x1234.
  h.device_class = d[4];
  h.device_subclass = d[5];
  h.device_protocol = d[6];
  h.vendor_id = static_cast<uint16_t>(d[8] | d[9] << 8);
  h.product_id = static_cast<uint16_t>(d[10] | d[11] << 8);
  h.device_version_bcd = static_cast<uint16_t>(d[12] | d[13] << 8);
  usbredirparser_send_device_connect(parser_, &h);
  connectSent_ = true;
}

// Tells the peer the interfaces and endpoints of the current settings, read
// from the configuration descriptor.
void UsbredirSession::SendInterfaceAndEndpoints() {
  usb_redir_interface_info_header interfaces{};
  usb_redir_ep_info_header eps{};
  // Type 0 means control, so a header left zeroed would show the peer 32 control endpoints.
  std::fill(std::begin(eps.type), std::end(eps.type), uint8_t{usb_redir_type_invalid});
  const std::vector<uint8_t> device = camera_->DeviceDescriptor();
  // Slots 0 and 16 are the OUT and IN halves of endpoint 0, which the configuration descriptor
  // does not list. Byte 7 of the device descriptor is its packet size.
  eps.type[0] = eps.type[16] = usb_redir_type_control;
  eps.max_packet_size[0] = eps.max_packet_size[16] = device[7];

  // Built from scratch, so endpoints that exist only in the settings just left fall back to the
  // unused type 255.
  Endpoint next[32];
  next[0].type = next[16].type = usb_redir_type_control;
  const std::vector<uint8_t> config = camera_->ConfigurationDescriptor();
  bool current = false;  // inside an interface descriptor of the current setting
  uint8_t interfaceNumber = 0;
  // Each descriptor begins with its length and type. A length below 2 ends the walk; with a length
  // of 0 it would never move on.
  for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2;) {
    const uint8_t length = config[at];
    const uint8_t type = config[at + 1];
    // A descriptor that claims more bytes than remain ends the walk before its fields are read.
    if (at + length > config.size()) break;
    const uint8_t* d = &config[at];
    if (type == 4 && length >= 9) {
      interfaceNumber = d[2];
      // The descriptor lists all alternate settings in turn, each followed by its endpoints. With
      // alt_[1] at 5, the endpoints after interface 1 setting 0 are passed over and those after
      // setting 5 are taken.
      current = interfaceNumber < 32 && d[3] == alt_[interfaceNumber];
      if (current && interfaces.interface_count < 32) {
        const uint32_t i = interfaces.interface_count++;
        interfaces.interface[i] = interfaceNumber;
        interfaces.interface_class[i] = d[5];
        interfaces.interface_subclass[i] = d[6];
        interfaces.interface_protocol[i] = d[7];
      }
    } else if (type == 5 && length >= 7 && current) {
      const int index = EndpointIndex(d[2]);
      Endpoint& e = next[index];
      // The low two attribute bits are the transfer type, numbered the same way in USB and in
      // usbredir.
      e.type = d[3] & 3;
      e.interval = d[6];
      e.interfaceNumber = interfaceNumber;
      e.maxPacketSize = static_cast<uint16_t>(d[4] | d[5] << 8);
      eps.type[index] = e.type;
      eps.interval[index] = e.interval;
      eps.interface[index] = interfaceNumber;
      eps.max_packet_size[index] = e.maxPacketSize;
    }
    at += length;
  }
  // Streams on endpoints that stay as they were go on.
  for (int i = 0; i < 32; ++i) {
    const Endpoint& old = endpoints_[i];
    // Type, packet size and interface must all match. The stream then keeps its start time and
    // count, so its pace does not jump. Callers that want streams to end clear the flags first.
    if (old.streaming && next[i].type == old.type && next[i].maxPacketSize == old.maxPacketSize &&
        next[i].interfaceNumber == old.interfaceNumber) {
      next[i].streaming = true;
      next[i].startMs = old.startMs;
      next[i].due = old.due;
    }
  }
  std::copy(std::begin(next), std::end(next), std::begin(endpoints_));
  usbredirparser_send_interface_info(parser_, &interfaces);
  usbredirparser_send_ep_info(parser_, &eps);
}

// Only clears the flags and tells the peer nothing. StartIso sets the timing afresh, so the old
// values may stay.
void UsbredirSession::StopStreams() {
  for (Endpoint& e : endpoints_) e.streaming = false;
}

// The result is in *status; the return value is true on every path. Needs a plugged camera. The
// answer may be longer than the peer asked for, and HandleControl cuts it.
bool UsbredirSession::StandardRequest(const usb::ControlSetup& setup, std::vector<uint8_t>& in,
                                      uint8_t* status) {
  *status = usb_redir_success;
  switch (setup.request) {
    case kGetDescriptor: {
      // The high byte is the descriptor type and the low byte its index: 0x0100 asks for device
      // descriptor 0.
      const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
      const uint8_t index = static_cast<uint8_t>(setup.value);
      if (type == kDescriptorDevice) {
        in = camera_->DeviceDescriptor();
      } else if (type == kDescriptorConfiguration && index == 0) {
        in = camera_->ConfigurationDescriptor();
      } else if (type == kDescriptorString && index == 0) {
        in = {4, 3, 0x09, 0x04};  // US English; the camera has no strings
      } else {
        *status = usb_redir_stall;
      }
      return true;
    }
    case kGetStatus:
      in = {0, 0};
      return true;
    case kClearFeature:
    case kSetFeature:
      return true;  // endpoint halt and remote wake-up: nothing to do
    // This includes setting the configuration or an interface, which have usbredir messages of
    // their own and arrive at SetConfiguration and SetAltSetting.
    default:
      *status = usb_redir_stall;
      return true;
  }
}

void UsbredirSession::HandleControl(uint64_t id, const void* header, const uint8_t* data,
                                    int length) {
  usb_redir_control_packet_header h;
  // The copy becomes the answer's header, so the request's fields go back to the peer with only
  // status and length changed.
  std::memcpy(&h, header, sizeof h);
  ++counters_.controlTransfers;
  // The link frames the transfer by the endpoint's direction (data comes with
  // a request out and goes with an answer in), so the answer follows it. The
  // request type says the direction again; a request whose two disagree, or
  // one for an endpoint other than 0, cannot be carried out and is refused.
  const bool dirIn = (h.endpoint & 0x80) != 0;
  std::vector<uint8_t> bytes;
  uint8_t status = usb_redir_success;
  if (!camera_) {
    status = usb_redir_ioerror;
  } else if ((h.endpoint & 0x7F) != 0 || dirIn != ((h.requesttype & 0x80) != 0)) {
    status = usb_redir_inval;
  } else if ((h.requesttype & 0x60) == 0) {
    StandardRequest({h.requesttype, h.request, h.value, h.index, h.length}, bytes, &status);
  } else {
    // Reached by class requests as well as vendor ones, and both are counted here: 0xA1 & 0x60 is
    // 0x20, not 0.
    ++counters_.vendorRequests;
    const usb::ControlSetup setup{h.requesttype, h.request, h.value, h.index, h.length};
    if (dirIn) {
      bytes.assign(h.length, 0);
    } else {
      // The camera gets exactly h.length bytes: surplus data is cut and missing bytes are zero.
      bytes.assign(data, data + std::min<int>(length, h.length));
      bytes.resize(h.length, 0);
    }
    const usb::ControlResult r = camera_->Control(setup, bytes);
    status = ToRedirStatus(r.status);
    // Keeps only what the camera filled in; after a failure nothing of the buffer goes out.
    if (dirIn) bytes.resize(r.status == usb::UsbStatus::kSuccess ? r.transferred : 0);
  }
  h.status = status;
  if (dirIn) {
    // Hosts often ask for the first 9 bytes of the configuration descriptor to learn its full
    // length; they get just those 9.
    if (bytes.size() > h.length) bytes.resize(h.length);
    if (status != usb_redir_success) bytes.clear();
    h.length = static_cast<uint16_t>(bytes.size());
    usbredirparser_send_control_packet(parser_, id, &h, bytes.empty() ? nullptr : bytes.data(),
                                       static_cast<int>(bytes.size()));
  } else {
    // An answer to an OUT request carries no data; its length says how much was accepted, all or
    // nothing.
    if (status != usb_redir_success) h.length = 0;
    usbredirparser_send_control_packet(parser_, id, &h, nullptr, 0);
  }
  // A control request may have given the camera bytes to send.
  TryBulk();
}

void UsbredirSession::TryBulk() {
  while (camera_ && !pending_.empty()) {
    // A copy, because the entry is removed before its id and endpoint are used for the answer.
    const PendingBulk p = pending_.front();
    // One buffer for every try: a read of up to a megabyte may be retried
    // every tick while the camera has nothing for it.
    bulkBuffer_.resize(p.length);
    const std::span<uint8_t> bytes(bulkBuffer_);
    const usb::ControlResult r = camera_->BulkIn(p.endpoint, bytes);
    // The read stays at the front and those behind it wait too, so reads are served in the order
    // they came.
    if (r.status == usb::UsbStatus::kTimeout) return;  // NAK: the read waits
    pending_.pop_front();
    ++counters_.bulkTransfers;
    usb_redir_bulk_packet_header h{};
    h.endpoint = p.endpoint;
    h.status = ToRedirStatus(r.status);
    const size_t n =
        r.status == usb::UsbStatus::kSuccess ? std::min<size_t>(r.transferred, p.length) : 0;
    // Split into halves again: 70000 bytes become length 4464 and length_high 1.
    h.length = static_cast<uint16_t>(n);
    h.length_high = static_cast<uint16_t>(n >> 16);
    usbredirparser_send_bulk_packet(parser_, p.id, &h, n ? bytes.data() : nullptr,
                                    static_cast<int>(n));
  }
}

bool UsbredirSession::Streaming() const {
  return std::any_of(std::begin(endpoints_), std::end(endpoints_),
                     [](const Endpoint& e) { return e.streaming; });
}

void UsbredirSession::Tick(uint64_t nowMs) {
  if (!camera_ || closed_) return;
  // Slots 16 to 31 are the IN endpoints; StartIso lets no other stream.
  for (int i = 16; i < 32; ++i) {
    Endpoint& e = endpoints_[i];
    if (!e.streaming) continue;
    if (e.startMs == kNotStarted) e.startMs = nowMs;
    // The 1 makes the first packet due at once. Started at 1000, a stream has 1 packet due at 1000
    // and 4 at 1003, so that later tick sends 3. The time must not fall below startMs, as the
    // difference is unsigned.
    const uint64_t due = nowMs - e.startMs + 1;  // packets due by now
    if (due <= e.due) continue;
    uint64_t count = due - e.due;
    if (count > kMaxCatchUp) {
      // With 50 packets due, 18 are counted as skipped and 32 are sent. The camera is not asked
      // for the skipped ones.
      counters_.isoPacketsSkipped += count - kMaxCatchUp;
      count = kMaxCatchUp;
    }
    // Set to everything due, not to what gets sent, so lost packets are not tried again on the
    // next tick.
    e.due = due;
    const uint8_t address = static_cast<uint8_t>(0x80 | (i - 16));
    for (uint64_t k = 0; k < count; ++k) {
      // Checked before each packet because each one adds to the queue. Here k packets have gone
      // out, so count - k are lost.
      if (usbredirparser_get_bufferered_output_size(parser_) > kMaxQueuedBytes) {
        counters_.isoPacketsSkipped += count - k;
        break;
      }
      camera_->NextIsoPacket(address, packet_);
      usb_redir_iso_packet_header h{};
      h.endpoint = address;
      h.status = ToRedirStatus(packet_.status);
      // The packet's length field has 16 bits, so longer data is cut to 65535 bytes.
      const size_t n = std::min<size_t>(packet_.bytes.size(), 0xFFFF);
      h.length = static_cast<uint16_t>(n);
      // Id 0, since a stream packet answers no particular request.
      usbredirparser_send_iso_packet(parser_, 0, &h, n ? packet_.bytes.data() : nullptr,
                                     static_cast<int>(n));
      ++counters_.isoPacketsSent;
    }
  }
  // Runs even with no stream going, since time passing may have given the camera data. Write comes
  // last so that everything queued above leaves in this tick if the socket takes it.
  TryBulk();
  Write();
}

}  // namespace zkm37::emulator
