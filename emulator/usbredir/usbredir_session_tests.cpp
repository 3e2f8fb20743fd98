// The usbredir link from the machine's side: a guest-side parser over a
// socket pair talks to the session as QEMU's usb-redir device does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "emulator/usbredir/usbredir_session.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::emulator {
namespace {

// The machine's end of the link: records what the camera's side sends.
struct Guest {
  int fd = -1;
  usbredirparser* parser = nullptr;
  bool connected = false;
  bool disconnected = false;
  usb_redir_device_connect_header device{};
  usb_redir_ep_info_header eps{};
  std::map<uint64_t, std::pair<uint8_t, std::vector<uint8_t>>> answers;  // id -> status, data
  std::map<uint64_t, uint8_t> altStatus;
  std::vector<std::pair<uint8_t, size_t>> isoPackets;  // status, length

  static Guest& G(void* priv) { return *static_cast<Guest*>(priv); }
  static int Read(void* priv, uint8_t* data, int count) {
    const ssize_t n = ::read(G(priv).fd, data, static_cast<size_t>(count));
    return n > 0 ? static_cast<int>(n) : 0;
  }
  static int Write(void* priv, uint8_t* data, int count) {
    const ssize_t n = ::write(G(priv).fd, data, static_cast<size_t>(count));
    return n > 0 ? static_cast<int>(n) : 0;
  }

  explicit Guest(int socket) : fd(socket) {
    parser = usbredirparser_create();
    parser->priv = this;
    parser->read_func = Read;
    parser->write_func = Write;
    parser->log_func = [](void*, int, const char*) {};
    parser->device_connect_func = [](void* p, usb_redir_device_connect_header* h) {
      G(p).connected = true;
      G(p).device = *h;
    };
    parser->device_disconnect_func = [](void* p) { G(p).disconnected = true; };
    parser->interface_info_func = [](void*, usb_redir_interface_info_header*) {};
    parser->ep_info_func = [](void* p, usb_redir_ep_info_header* h) { G(p).eps = *h; };
    parser->configuration_status_func = [](void*, uint64_t,
                                           usb_redir_configuration_status_header*) {};
    parser->alt_setting_status_func = [](void* p, uint64_t id,
                                         usb_redir_alt_setting_status_header* h) {
      G(p).altStatus[id] = h->status;
    };
    parser->iso_stream_status_func = [](void*, uint64_t, usb_redir_iso_stream_status_header*) {};
    parser->control_packet_func = [](void* p, uint64_t id, usb_redir_control_packet_header* h,
                                     uint8_t* data, int length) {
      G(p).answers[id] = {h->status, std::vector<uint8_t>(data, data + length)};
      if (data) usbredirparser_free_packet_data(G(p).parser, data);
    };
    parser->bulk_packet_func = [](void* p, uint64_t id, usb_redir_bulk_packet_header* h,
                                  uint8_t* data, int length) {
      G(p).answers[id] = {h->status, std::vector<uint8_t>(data, data + length)};
      if (data) usbredirparser_free_packet_data(G(p).parser, data);
    };
    parser->iso_packet_func = [](void* p, uint64_t, usb_redir_iso_packet_header* h, uint8_t* data,
                                 int length) {
      G(p).isoPackets.emplace_back(h->status, static_cast<size_t>(length));
      if (data) usbredirparser_free_packet_data(G(p).parser, data);
    };
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                    usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length,
                    usb_redir_cap_device_disconnect_ack}) {
      usbredirparser_caps_set_cap(caps, cap);
    }
    usbredirparser_init(parser, "test guest", caps, USB_REDIR_CAPS_SIZE, 0);
  }
  ~Guest() { usbredirparser_destroy(parser); }
};

class UsbredirSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    session_ = std::make_unique<UsbredirSession>(fds[0], nullptr);
    fds_[0] = fds[0];
    fds_[1] = fds[1];
    guest_ = std::make_unique<Guest>(fds[1]);
  }
  void TearDown() override {
    guest_.reset();
    session_.reset();
    close(fds_[0]);
    close(fds_[1]);
  }
  // Lets both ends exchange what they queued, the camera's clock at `nowMs`.
  void Exchange(uint64_t nowMs = 0) {
    for (int i = 0; i < 8; ++i) {
      usbredirparser_do_write(guest_->parser);
      session_->Pump();
      session_->Tick(nowMs);
      usbredirparser_do_read(guest_->parser);
    }
  }
  uint64_t Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                   std::vector<uint8_t> out = {}) {
    return ControlOn(type & 0x80, type, request, value, index, length, std::move(out));
  }
  // A control transfer carried on `endpoint` (the link's own direction bit).
  uint64_t ControlOn(uint8_t endpoint, uint8_t type, uint8_t request, uint16_t value,
                     uint16_t index, uint16_t length, std::vector<uint8_t> out = {}) {
    usb_redir_control_packet_header h{};
    h.endpoint = endpoint;
    h.requesttype = type;
    h.request = request;
    h.value = value;
    h.index = index;
    h.length = length;
    const uint64_t id = nextId_++;
    usbredirparser_send_control_packet(guest_->parser, id, &h, out.empty() ? nullptr : out.data(),
                                       static_cast<int>(out.size()));
    Exchange();
    return id;
  }
  void PlugVideo() {
    session_->Plug(std::make_unique<RedirVideoCamera>(std::make_unique<VideoCamera>(clock_)));
    Exchange();
  }

  kernel::VirtualClock clock_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<UsbredirSession> session_;
  std::unique_ptr<Guest> guest_;
  uint64_t nextId_ = 1;
};

TEST_F(UsbredirSessionTest, TheVideoCameraEnumeratesAndAnswersItsRequests) {
  PlugVideo();
  ASSERT_TRUE(guest_->connected);
  EXPECT_EQ(guest_->device.vendor_id, usb::kVideoVendorId);
  EXPECT_EQ(guest_->device.product_id, usb::kVideoProductId);
  EXPECT_EQ(guest_->device.speed, usb_redir_speed_full);

  // Standard requests from the descriptors, vendor requests from the camera.
  const uint64_t device = Control(0x80, 6, 0x0100, 0, 64);
  const uint64_t config = Control(0x80, 6, 0x0200, 0, 1024);
  const uint64_t shortConfig = Control(0x80, 6, 0x0200, 0, 9);
  const uint64_t noString = Control(0x80, 6, 0x0301, 0x0409, 255);
  const uint64_t version = Control(0xC0, 0xFF, 0, 0, 2);
  const uint64_t unknown = Control(0xC0, 0x77, 0, 0, 1);
  EXPECT_EQ(guest_->answers[device].second.size(), 18u);
  EXPECT_EQ(guest_->answers[device].second[8], 0x5A);
  EXPECT_EQ(guest_->answers[config].second, BuildConfigurationDescriptor(kPacketSizes));
  EXPECT_EQ(guest_->answers[shortConfig].second.size(), 9u);
  EXPECT_EQ(guest_->answers[noString].first, usb_redir_stall);
  EXPECT_EQ(guest_->answers[version].first, usb_redir_success);
  EXPECT_EQ(guest_->answers[version].second, (std::vector<uint8_t>{0x37, 0x01}));
  EXPECT_EQ(guest_->answers[unknown].first, usb_redir_stall);
}

TEST_F(UsbredirSessionTest, AControlTransferWhoseDirectionsDisagreeIsAnsweredAsRefused) {
  PlugVideo();
  struct Case {
    uint8_t endpoint;
    uint8_t type;
    uint8_t request;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {0x80, 0x00, 0x00, 0, 2, {}},       // in on the link, out by its type
      {0x80, 0x40, 0x00, 0x2000, 0, {}},  // a register write sent as a read
      {0x00, 0xC0, 0xFF, 0, 2, {0, 0}},   // the version read sent as a write
      {0x81, 0x80, 0x06, 0, 18, {}},      // not endpoint 0
      {0x01, 0x40, 0xB0, 0, 1, {1}},      // not endpoint 0, out
  };
  for (const Case& c : cases) {
    const uint64_t id = ControlOn(c.endpoint, c.type, c.request, 0x0100, c.index, c.length, c.out);
    ASSERT_EQ(guest_->answers.count(id), 1u) << "endpoint " << int(c.endpoint);
    EXPECT_EQ(guest_->answers[id].first, usb_redir_inval) << "endpoint " << int(c.endpoint);
    EXPECT_TRUE(guest_->answers[id].second.empty());
  }
  // The link is still good for a proper request.
  const uint64_t version = Control(0xC0, 0xFF, 0, 0, 2);
  EXPECT_EQ(guest_->answers[version].second, (std::vector<uint8_t>{0x37, 0x01}));
}

TEST_F(UsbredirSessionTest, AnAlternateSettingStreamsOnePacketAMillisecond) {
  PlugVideo();
  usb_redir_set_configuration_header config{1};
  usbredirparser_send_set_configuration(guest_->parser, 100, &config);
  usb_redir_set_alt_setting_header alt{0, 2};
  usbredirparser_send_set_alt_setting(guest_->parser, 101, &alt);
  Exchange();
  EXPECT_EQ(guest_->altStatus[101], usb_redir_success);
  // The endpoint as the setting has it (index 17: endpoint 1 IN).
  EXPECT_EQ(guest_->eps.type[17], usb_redir_type_iso);
  EXPECT_EQ(guest_->eps.max_packet_size[17], kPacketSizes[2]);

  usb_redir_start_iso_stream_header start{0x81, 32, 8};
  usbredirparser_send_start_iso_stream(guest_->parser, 102, &start);
  Exchange(1000);
  Exchange(1009);  // ten milliseconds since the stream started
  EXPECT_EQ(guest_->isoPackets.size(), 10u);
  // A late tick catches up only so far; the rest are lost, as nobody took them.
  Exchange(5009);
  EXPECT_EQ(guest_->isoPackets.size(), 42u);
  EXPECT_EQ(session_->counters().isoPacketsSkipped, 3968u);

  // Another setting ends the stream on the old one.
  alt = {0, 0};
  usbredirparser_send_set_alt_setting(guest_->parser, 103, &alt);
  Exchange(6000);
  EXPECT_FALSE(session_->Streaming());
  EXPECT_EQ(guest_->isoPackets.size(), 42u);
}

TEST_F(UsbredirSessionTest, BulkReadsWaitForTheStillCameraAndEndWithAnUnplug) {
  StillCameraConfig config;
  config.storages[0].entries.push_back(FileEntry("PICT0001.JPG", std::vector<uint8_t>(700, 0x5A)));
  config.timings = {0, 0, 0, 0, 0, 0, 0};
  session_->Plug(std::make_unique<RedirStillCamera>(
      std::make_unique<EmulatedStillCamera>(clock_, std::move(config))));
  Exchange();
  ASSERT_TRUE(guest_->connected);
  usb_redir_bulk_packet_header read{};
  read.endpoint = kStillBulkEndpoint;
  read.length = 512;
  // Nothing armed: the read stays pending (a real camera answers NAK) ...
  usbredirparser_send_bulk_packet(guest_->parser, 200, &read, nullptr, 0);
  Exchange();
  EXPECT_EQ(guest_->answers.count(200), 0u);
  // ... until the host arms the file: select, prepare, length of entry 0.
  Control(0x40, 8, 0, 0xFF, 0);
  Control(0x40, 8, 0, 0x1000, 0);
  const uint64_t length = Control(0xC0, 8, 0, 0x1001, 4);
  EXPECT_EQ(guest_->answers[length].first, usb_redir_success);
  ASSERT_EQ(guest_->answers.count(200), 1u);
  EXPECT_EQ(guest_->answers[200].second, std::vector<uint8_t>(512, 0x5A));

  // A read the peer gives up on is cancelled; one pending at an unplug fails.
  usbredirparser_send_bulk_packet(guest_->parser, 201, &read, nullptr, 0);
  Exchange();
  ASSERT_EQ(guest_->answers.count(201), 1u);  // the rest of the file's block
  Control(0x40, 4, 0, 0, 0);                  // stop: nothing armed any more
  usbredirparser_send_bulk_packet(guest_->parser, 202, &read, nullptr, 0);
  usbredirparser_send_cancel_data_packet(guest_->parser, 202);
  usbredirparser_send_bulk_packet(guest_->parser, 203, &read, nullptr, 0);
  Exchange();
  EXPECT_EQ(guest_->answers[202].first, usb_redir_cancelled);
  EXPECT_EQ(guest_->answers.count(203), 0u);
  session_->Unplug();
  Exchange();
  EXPECT_EQ(guest_->answers[203].first, usb_redir_ioerror);
  EXPECT_TRUE(guest_->disconnected);
  // Requests after the unplug fail without a camera behind them.
  const uint64_t late = Control(0xC0, 6, 0, 0, 1);
  EXPECT_EQ(guest_->answers[late].first, usb_redir_ioerror);
}

}  // namespace
}  // namespace zkm37::emulator
