// The camera's control side: descriptor, vendor requests, registers, the
// firmware bank and its loops, the busy byte, the button, scripted failures.
#include "emulator/video/video_camera.h"

#include <gtest/gtest.h>

#include "emulator/video/camera_host.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::emulator {
namespace {

using usb::UsbStatus;

// Request types for the setups that tests build by hand to reach fields the helpers below fix.
// They differ in the direction bit alone.
constexpr uint8_t kOut = usb::kTypeVendor | usb::kRecipientDevice;
constexpr uint8_t kIn = usb::kDirIn | usb::kTypeVendor | usb::kRecipientDevice;

// A script that does not parse fails the test with the parser's message, but EXPECT does not stop
// it. The empty script returned then lets the test run on without reading a missing result.
FaultScript Script(const char* text) {
  ScriptError error;
  auto script = ParseFaultScript(text, &error);
  EXPECT_TRUE(script) << error.message;
  return script ? *script : FaultScript{};
}

VideoCameraConfig WithFaults(const char* text) {
  VideoCameraConfig config;
  config.faults = Script(text);
  return config;
}

// A 16-bit IN request; nullopt when it fails.
std::optional<uint16_t> Read16(VideoCamera& camera, uint8_t request, uint16_t index) {
  // The fill makes a success that wrote nothing show up as 0xAAAA instead of a believable 0.
  uint8_t data[2] = {0xAA, 0xAA};
  if (VendorIn(camera, request, 0, index, data) != UsbStatus::kSuccess) return std::nullopt;
  // The low byte comes first: 0x37, 0x01 reads as 0x0137.
  return static_cast<uint16_t>(data[0] | data[1] << 8);
}

std::optional<uint8_t> Read8(VideoCamera& camera, uint8_t request, uint16_t index) {
  uint8_t data[1] = {0xAA};
  if (VendorIn(camera, request, 0, index, data) != UsbStatus::kSuccess) return std::nullopt;
  return data[0];
}

// Reads the descriptor as a host would, by following the length bytes, so a wrong length or a
// total that disagrees with the data breaks the walk.
TEST(VideoCamera, DescriptorWalksLikeARealOne) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock);
  const std::vector<uint8_t> d = camera.ConfigurationDescriptor();
  // An ASSERT, since the lines below index the first nine bytes.
  ASSERT_GE(d.size(), 9u);
  EXPECT_EQ(d[0], 9);
  EXPECT_EQ(d[1], 2);  // configuration
  const size_t total = d[2] | d[3] << 8;
  EXPECT_EQ(total, d.size());
  EXPECT_EQ(d[4], 1);  // one interface
  // Walk by lengths: each interface descriptor of interface 0 is followed by
  // one endpoint descriptor giving its packet size.
  std::vector<int> alts;
  std::vector<uint16_t> sizes;
  for (size_t pos = d[0]; pos < total;) {
    // A length of 0 would keep the walk at one place for ever, and the type byte read next needs a
    // length of at least 2.
    ASSERT_GE(d[pos], 2u);
    ASSERT_LE(pos + d[pos], total);
    if (d[pos + 1] == 4) {
      EXPECT_EQ(d[pos + 2], 0);  // interface 0
      alts.push_back(d[pos + 3]);
      const size_t ep = pos + d[pos];
      // Offset 6 is the last byte of a 7-byte endpoint descriptor, so all the reads through ep
      // stay inside the data.
      ASSERT_LT(ep + 6, total);
      ASSERT_EQ(d[ep + 1], 5);
      EXPECT_EQ(d[ep + 2], 0x81);         // endpoint 1 IN
      // The low two bits hold the transfer type. The camera sends 0x05, and 0x05 & 0x03 is 1.
      EXPECT_EQ(d[ep + 3] & 0x03, 0x01);  // isochronous
      sizes.push_back(static_cast<uint16_t>(d[ep + 4] | d[ep + 5] << 8));
    }
    // After an interface this lands on its endpoint descriptor, which is not type 4 and is stepped
    // over in the next round.
    pos += d[pos];
  }
  EXPECT_EQ(alts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(sizes, (std::vector<uint16_t>{0, 128, 384, 512, 640, 768, 896, 1023, 0}));
}

// Sends a whole start-up sequence, then checks it through the accessors and, for the slots, also
// through read requests, so both views must agree.
TEST(VideoCamera, RequestScriptLeavesRegistersAndSlots) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock);
  const struct {
    uint8_t request;
    uint16_t value;
    uint16_t index;
  } script[] = {
      {0xE0, 0, 0},       {0x00, 1, 0x21A6}, {0x00, 0xFF80, 0x21A7}, {0x00, 3032, 0x21A8},
      {0x20, 0, 0},       {0x00, 3, 0x2880}, {0x00, 5, 0x2800},      {0x00, 30, 0x287F},
      {0x0C, 0, 0},       {0x30, 640, 1},    {0x30, 600, 2},         {0x30, 104, 4},
      {0x30, 143, 5},     {0x30, 7, 9},      {0xA0, 0, 0x0502},      {0x00, 0, 0x2000},
      {0x00, 19, 0x2301}, {0x00, 3, 0x2000}, {0x0C, 3, 0},           {0xB0, 1, 0},
  };
  for (const auto& s : script) {
    EXPECT_EQ(VendorOut(camera, s.request, s.value, s.index), UsbStatus::kSuccess)
        << std::hex << int{s.request} << " " << s.index;
  }
  EXPECT_EQ(camera.Register(0x21A6), 1);
  EXPECT_EQ(camera.Register(0x21A7), 0xFF80);  // the whole value field is kept
  EXPECT_EQ(camera.Register(0x21A8), 3032);
  EXPECT_EQ(camera.Register(0x2880), 3);
  EXPECT_EQ(camera.Register(0x2800), 5);
  EXPECT_EQ(camera.Register(0x287F), 30);
  EXPECT_EQ(camera.Register(0x2301), 19);
  EXPECT_EQ(camera.Register(0x2000), 3);
  EXPECT_EQ(camera.Register(0x2001), 0);  // never written
  // Slots 1, 2, 4, 5 and 9 come from the script; the others must still hold what the bank started
  // with. Mode 3 switches a loop on, but no packet is taken, so no frame is made and nothing moves
  // the slots.
  const uint16_t slots[10] = {4, 640, 600, 0, 104, 143, 6, 0, 550, 7};
  for (uint16_t i = 0; i < 10; ++i) {
    EXPECT_EQ(camera.Slot(i), slots[i]) << "slot " << i;
    EXPECT_EQ(Read16(camera, 0x30, i), slots[i]) << "slot " << i;
  }
  EXPECT_EQ(camera.LoopMode(), 3);
  EXPECT_EQ(camera.Flicker(), 1);
  ASSERT_TRUE(camera.CurrentImageSize());
  EXPECT_EQ(camera.CurrentImageSize()->width, 352u);
  EXPECT_FALSE(camera.Capturing());  // no alternate setting yet
  // The capture register and the image size are already set, so this selection is the last
  // condition and capture starts with it.
  EXPECT_TRUE(camera.SelectAlternateSetting(0, 2));
  EXPECT_TRUE(camera.Capturing());
  EXPECT_EQ(Read16(camera, 0xFF, 0), 0x0137);  // firmware version
  EXPECT_EQ(Read16(camera, 0x0E, 0x18), 0);    // no frame sent yet

  const std::vector<ControlRecord> log = camera.ControlLog();
  // The 20 scripted requests, ten slot reads and two final reads make 32. Accessors and alternate
  // settings are not control transfers and leave no record.
  ASSERT_EQ(log.size(), std::size(script) + 10 + 2);
  EXPECT_EQ(log[0].setup.request, 0xE0);
  EXPECT_EQ(log[2].setup.value, 0xFF80);
}

// Several cases sit just outside a range: registers 0x1FFF and 0x3000 around the space, sizes
// 0x0500 and 0x0506 around the table, and slot 10 after the last slot.
TEST(VideoCamera, RequestsOfTheWrongShapeStall) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock);
  uint8_t buf[4] = {};
  const struct {
    const char* what;
    usb::ControlSetup setup;
  } cases[] = {
      {"standard request", {0x00, 0x00, 0, 0x2000, 0}},
      {"endpoint recipient", {usb::kTypeVendor | usb::kRecipientEndpoint, 0x00, 1, 0x2000, 0}},
      {"register below the space", {kOut, 0x00, 1, 0x1FFF, 0}},
      {"register above the space", {kOut, 0x00, 1, 0x3000, 0}},
      {"register write as IN", {kIn, 0x00, 1, 0x2000, 1}},
      {"OUT with a data stage", {kOut, 0x00, 1, 0x2000, 2}},
      {"button with index 0", {kIn, 0x05, 0, 0, 1}},
      {"button read of 2 bytes", {kIn, 0x05, 0, 1, 2}},
      {"busy byte as OUT", {kOut, 0x06, 0, 0, 0}},
      {"mode 2", {kOut, 0x0C, 2, 0, 0}},
      {"diagnostic with index 0", {kIn, 0x0E, 0, 0, 2}},
      {"slot 10", {kIn, 0x30, 0, 10, 2}},
      {"slot read of 1 byte", {kIn, 0x30, 0, 1, 1}},
      {"image size 0x0500", {kOut, 0xA0, 0, 0x0500, 0}},
      {"image size 0x0506", {kOut, 0xA0, 0, 0x0506, 0}},
      {"flicker 2", {kOut, 0xB0, 2, 0, 0}},
      {"sleep index 2", {kOut, 0xE0, 0, 2, 0}},
      {"start-up with a value", {kOut, 0x20, 1, 0, 0}},
      {"unknown request", {kOut, 0x42, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const usb::ControlResult r = camera.Control(c.setup, buf);
    EXPECT_EQ(r.status, UsbStatus::kStall) << c.what;
    EXPECT_EQ(r.transferred, 0u) << c.what;
  }
  // Some of the stalled cases aimed a 1 at this register, and others a size or a flicker value, so
  // these reads show that a stall changes nothing.
  EXPECT_EQ(camera.Register(0x2000), 0);
  EXPECT_FALSE(camera.CurrentImageSize());
  EXPECT_EQ(camera.Flicker(), 0);
  // The interface recipient is accepted too.
  EXPECT_EQ(
      camera.Control({usb::kTypeVendor | usb::kRecipientInterface, 0x00, 3, 0x2000, 0}, {}).status,
      UsbStatus::kSuccess);
}

TEST(VideoCamera, BusyByteFollowsTheClock) {
  const struct {
    const char* script;
    uint64_t clearsAfterMs;  // 0: never
  } cases[] = {{"", 40}, {"busy 200", 200}, {"busy stuck", 0}};
  for (const auto& c : cases) {
    // Starting at 1000 shows that the busy time runs from the request. A deadline of plain 40
    // would already have passed here.
    kernel::VirtualClock clock(1000);
    VideoCamera camera(clock, WithFaults(c.script));
    EXPECT_EQ(Read8(camera, 0x06, 0), 0) << c.script << ": ready before any start-up";
    ASSERT_EQ(VendorOut(camera, 0xE0, 0, 0), UsbStatus::kSuccess);
    uint64_t waited = 0;
    // The busy times are multiples of the 10 ms step, so the count ends exactly on them: at 40 ms
    // the byte already reads 0. The cap of 5000 ends the stuck case. A failed read is nullopt,
    // which also differs from 0 and would run to the cap.
    while (Read8(camera, 0x06, 0) != 0 && waited < 5000) {
      clock.Advance(10);
      waited += 10;
    }
    if (c.clearsAfterMs == 0) {
      EXPECT_EQ(waited, 5000u) << c.script;
    } else {
      EXPECT_EQ(waited, c.clearsAfterMs) << c.script;
    }
  }
  // The start-up command sets it too; going to sleep does not.
  kernel::VirtualClock clock;
  VideoCamera camera(clock);
  VendorOut(camera, 0xE0, 0, 1);
  // Had sleep set the busy byte, this read at the same instant would give 1.
  EXPECT_EQ(Read8(camera, 0x06, 0), 0);
  VendorOut(camera, 0x20, 0, 0);
  EXPECT_EQ(Read8(camera, 0x06, 0), 1);
}

TEST(VideoCamera, ButtonIsHeldOrLatchedUntilRead) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock,
                     WithFaults("at 100 button click\nat 300 button press\nat 400 button release"));
  EXPECT_EQ(Read8(camera, 0x05, 1), 0);
  camera.PressButton();
  // This read takes the latch, so the next one gives 1 only because the button is still down.
  EXPECT_EQ(Read8(camera, 0x05, 1), 1);
  EXPECT_EQ(Read8(camera, 0x05, 1), 1);  // still held
  camera.ReleaseButton();
  EXPECT_EQ(Read8(camera, 0x05, 1), 0);
  camera.PressButton();
  camera.ReleaseButton();
  EXPECT_EQ(Read8(camera, 0x05, 1), 1);  // a short press is not lost between polls
  EXPECT_EQ(Read8(camera, 0x05, 1), 0);
  // Scripted: a click at 100 ms, a press held from 300 to 400 ms.
  clock.Advance(150);
  // At 150 ms the click has left only a latch, which the first read takes and the second no longer
  // finds.
  EXPECT_EQ(Read8(camera, 0x05, 1), 1);
  EXPECT_EQ(Read8(camera, 0x05, 1), 0);
  clock.Advance(200);  // 350
  // At 350 ms the press from 300 is held, so repeated reads agree.
  EXPECT_EQ(Read8(camera, 0x05, 1), 1);
  EXPECT_EQ(Read8(camera, 0x05, 1), 1);
  clock.Advance(100);  // 450
  // The reads at 350 ms took the latch of the press, so after the release at 400 nothing is left
  // to report.
  EXPECT_EQ(Read8(camera, 0x05, 1), 0);
}

// A rule counts only the requests that match it. The write to index 5 does not advance the rule
// for index 4, whose second match alone fails.
TEST(VideoCamera, ScriptedRequestFailuresChangeNothing) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock, WithFaults("request 0x30 index 4 nth 2 fail timeout\n"
                                       "request 0x00 index 0x2880 fail\n"
                                       "request 0x06 nth 1-2 fail error"));
  EXPECT_EQ(VendorOut(camera, 0x30, 100, 4), UsbStatus::kSuccess);
  EXPECT_EQ(VendorOut(camera, 0x30, 200, 4), UsbStatus::kTimeout);  // the second one
  EXPECT_EQ(VendorOut(camera, 0x30, 300, 5), UsbStatus::kSuccess);  // another index
  EXPECT_EQ(VendorOut(camera, 0x30, 400, 4), UsbStatus::kSuccess);
  // The refused 200 never arrived, and the 400 was the rule's third match and went through.
  EXPECT_EQ(camera.Slot(4), 400);
  EXPECT_EQ(camera.Slot(5), 300);
  // A rule that names no status fails the request with a stall. The next register, 0x2881, lies
  // outside the rule.
  EXPECT_EQ(VendorOut(camera, 0x00, 3, 0x2880), UsbStatus::kStall);
  EXPECT_EQ(VendorOut(camera, 0x00, 3, 0x2881), UsbStatus::kSuccess);
  EXPECT_EQ(camera.Register(0x2880), 0);
  uint8_t busy[1] = {0x55};
  // Match 1 of the range 1-2. The Read8 after it is match 2 and fails too, and the one after that
  // gets through.
  const usb::ControlResult failed = camera.Control({kIn, 0x06, 0, 0, 1}, busy);
  EXPECT_EQ(failed.status, UsbStatus::kError);
  EXPECT_EQ(failed.transferred, 0u);
  EXPECT_FALSE(Read8(camera, 0x06, 0));
  EXPECT_EQ(Read8(camera, 0x06, 0), 0);
  const auto log = camera.ControlLog();
  // The timed-out write was the second transfer, logged although the camera did not act on it.
  EXPECT_EQ(log[1].status, UsbStatus::kTimeout);
}

// Refusals come from two sources, the script and RefuseAltSettings, and a setting is open only
// when neither names it.
TEST(VideoCamera, AlternateSettingsCanBeRefused) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock, WithFaults("alt 7 refuse"));
  EXPECT_FALSE(camera.SelectAlternateSetting(0, 7));
  EXPECT_FALSE(camera.SelectAlternateSetting(1, 1));  // no interface 1
  // The settings are 0 to 8, so 9 is the first one out of range.
  EXPECT_FALSE(camera.SelectAlternateSetting(0, 9));
  EXPECT_TRUE(camera.SelectAlternateSetting(0, 6));
  camera.RefuseAltSettings(std::bitset<9>(0b111110000));  // a crowded bus: 4 and up
  EXPECT_FALSE(camera.SelectAlternateSetting(0, 5));
  // Setting 6 is now in the refused set, yet it stays selected: refusing acts on later selections
  // only, and the failed try for 5 changed nothing.
  EXPECT_EQ(camera.AltSetting(), 6);
  EXPECT_TRUE(camera.SelectAlternateSetting(0, 3));
  camera.RefuseAltSettings({});
  EXPECT_TRUE(camera.SelectAlternateSetting(0, 5));
  EXPECT_FALSE(camera.SelectAlternateSetting(0, 7));  // the script's refusal stays
  EXPECT_TRUE(camera.SelectAlternateSetting(0, 0));
}

// Runs the camera for `ms` packets.
void Stream(VideoCamera& camera, int ms) {
  // One packet object serves all the calls. Only the stream's ticks advance; the virtual clock
  // stands still.
  usb::IsoPacket packet;
  for (int i = 0; i < ms; ++i) camera.NextIsoPacket(packet);
}

TEST(VideoCamera, FirmwareLoopsMoveTheirSlotsOnlyWhileRunning) {
  // Mode 2 has no row because the camera stalls it.
  const struct {
    uint16_t mode;
    bool exposureMoves;
    bool whiteBalanceMoves;
  } cases[] = {{0, false, false}, {1, false, true}, {3, true, false}, {4, true, true}};
  for (const auto& c : cases) {
    kernel::VirtualClock clock;
    VideoCamera camera(clock);
    ASSERT_TRUE(StartStreaming(camera, 0x0505, 7, QualityTables(3), 3));
    VendorOut(camera, 0x0C, c.mode, 0);
    Stream(camera, 1000);
    // 1000 packets are one second of stream, about 30 frames at the default rate, so 20 leaves
    // room for the start.
    EXPECT_GT(camera.FramesSent(), 20u);
    // The request gives just the low 16 bits, which equal the full count for a run this short.
    EXPECT_EQ(Read16(camera, 0x0E, 0x18), camera.FramesSent());
    VendorOut(camera, 0x0C, 0, 0);  // the host stops the loops before reading back
    const uint16_t exposure = *Read16(camera, 0x30, 1);
    const uint16_t gain = *Read16(camera, 0x30, 2);
    const uint16_t red = *Read16(camera, 0x30, 4);
    const uint16_t blue = *Read16(camera, 0x30, 5);
    // For exposure it is enough that one of its two slots has moved, while white balance must have
    // moved both red and blue.
    EXPECT_EQ(exposure != kPowerOnSlots[1] || gain != kPowerOnSlots[2], c.exposureMoves)
        << "mode " << c.mode;
    EXPECT_EQ(red != kPowerOnSlots[4] && blue != kPowerOnSlots[5], c.whiteBalanceMoves)
        << "mode " << c.mode;
    // Stopped loops hold still.
    Stream(camera, 500);
    EXPECT_EQ(camera.Slot(1), exposure);
    EXPECT_EQ(camera.Slot(4), red);
  }
}

TEST(VideoCamera, ExposureLoopFollowsTheTarget) {
  // A brighter target asks for more exposure than a darker one.
  uint32_t exposure[2];
  // The cast turns -60 into 0xFFC4, which the camera reads back as a signed -60 before adding 128.
  const uint16_t targets[2] = {static_cast<uint16_t>(-60), 60};  // 68 and 188
  for (int i = 0; i < 2; ++i) {
    kernel::VirtualClock clock;
    VideoCameraConfig config;
    config.lightPercent = 100;
    VideoCamera camera(clock, config);
    ASSERT_TRUE(StartStreaming(camera, 0x0505, 7, QualityTables(3), 3));
    VendorOut(camera, 0x00, targets[i], 0x21A7);
    VendorOut(camera, 0x0C, 3, 0);
    // Three seconds of stream, about 90 frames, give the loop time to move away from its starting
    // values.
    Stream(camera, 3000);
    // The product of exposure time and gain is compared, so it does not matter which of the two
    // the loop moves. Two 16-bit factors cannot overflow 32 bits.
    exposure[i] = camera.Slot(1) * uint32_t{camera.Slot(2)};
  }
  // Both runs are held against the same product, 456407: the darker target must end below it and
  // the brighter one above, which is stricter than comparing the two runs with each other.
  EXPECT_LT(exposure[0], 791u * 577u);
  EXPECT_GT(exposure[1], 791u * 577u);
}

}  // namespace
}  // namespace zkm37::emulator
