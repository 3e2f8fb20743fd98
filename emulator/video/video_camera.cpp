/*
 * Answers control transfers out of a register array, a firmware object and a few flags, and turns
 * rendered pictures into coded frames for the packet stream. A control transfer passes the
 * scripted failure rules, then HandleRequest, and is logged with its outcome. A packet request
 * goes to the stream, which calls back through Maker into MakeFrameLocked when it wants a frame.
 * Both paths share state under one mutex: the public entry points that touch it take the lock,
 * while HandleRequest and the methods ending in Locked expect it held.
 */
#include "emulator/video/video_camera.h"

#include <algorithm>

#include "common/byte_io.h"
#include "emulator/video/scan_encoder.h"

namespace zkm37::emulator {
namespace {

// Addresses become array positions by subtracting the base, so register 0x21A7 sits at position
// 0x1A7.
constexpr uint16_t kRegisterBase = 0x2000;
constexpr size_t kRegisterCount = 0x1000;
constexpr uint16_t kCaptureRegister = 0x2000;
// Read as a signed offset from 128 when a frame is made: 0xFF80 is -128 and gives a target of 0.
constexpr uint16_t kExposureTargetRegister = 0x21A7;
constexpr uint16_t kQualityRegister = 0x2880;
constexpr size_t kLogLimit = 4096;

using usb::UsbStatus;

}  // namespace

std::optional<ImageSize> FindImageSize(uint16_t index) {
  for (const ImageSize& s : kImageSizes) {
    if (s.index == index) return s;
  }
  return std::nullopt;
}

std::vector<uint8_t> BuildConfigurationDescriptor(const std::array<uint16_t, 9>& packetSizes) {
  constexpr size_t kConfigLength = 9, kInterfaceLength = 9, kEndpointLength = 7;
  // Nine settings give 9 + 9 * (9 + 7) = 153 bytes. The host learns this total from the first
  // descriptor, so it must match what is appended below.
  const size_t total = kConfigLength + packetSizes.size() * (kInterfaceLength + kEndpointLength);
  std::vector<uint8_t> d;
  d.reserve(total);
  // Configuration: one interface, bus powered, 500 mA.
  d.insert(d.end(), {9, 2, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), 1, 1, 0,
                     0x80, 250});
  for (size_t alt = 0; alt < packetSizes.size(); ++alt) {
    // Interface 0, this alternate setting, one endpoint, vendor class.
    d.insert(d.end(), {9, 4, 0, static_cast<uint8_t>(alt), 1, 0xFF, 0xFF, 0xFF, 0});
    // Endpoint 1 IN, isochronous (asynchronous), every frame.
    const uint16_t p = packetSizes[alt];
    // The packet size goes low byte first: 1023 is 0x03FF, stored as 0xFF, 0x03. A setting of size
    // 0 still gets its endpoint descriptor.
    d.insert(d.end(), {7, 5, 0x81, 0x05, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), 1});
  }
  return d;
}

// Lets the packet stream ask the camera for frames while the camera's lock is
// held (the stream runs only inside NextIsoPacket).
class VideoCamera::Maker final : public FrameMaker {
 public:
  explicit Maker(VideoCamera& camera) : camera_(camera) {}
  bool MakeFrame(uint64_t tick, uint64_t frameNumber, uint16_t packetSize,
                 std::vector<uint8_t>& frame) override {
    // NextIsoPacket already holds the mutex here. A std::mutex must not be locked twice by one
    // thread, so this has to be the Locked method.
    return camera_.MakeFrameLocked(tick, frameNumber, packetSize, frame);
  }

 private:
  VideoCamera& camera_;
};

// Members are initialised in declaration order, and config_ comes before those that read it. They
// must use config_, not the parameter, which has been moved from. Each request rule gets its own
// match counter, starting at 0.
VideoCamera::VideoCamera(kernel::Clock& clock, VideoCameraConfig config)
    : clock_(clock),
      config_(std::move(config)),
      originMs_(clock.NowMs()),
      registers_(kRegisterCount, 0),
      refusedAlts_(config_.faults.refusedAlts),
      requestRuleMatches_(config_.faults.requestRules.size(), 0),
      maker_(std::make_unique<Maker>(*this)),
      stream_(config_.faults, config_.seed, config_.framesPerSecond),
      source_(config_.picture
                  ? config_.picture
                  : std::make_shared<TestPattern>(static_cast<uint32_t>(config_.seed))) {}

// Defined here because unique_ptr needs Maker to be a complete type when it deletes it.
VideoCamera::~VideoCamera() = default;

std::vector<uint8_t> VideoCamera::ConfigurationDescriptor() {
  return BuildConfigurationDescriptor(config_.packetSizes);
}

bool VideoCamera::SelectAlternateSetting(uint8_t interfaceNumber, uint8_t altSetting) {
  std::lock_guard lock(mutex_);
  // The range check comes before the bitset test, which throws for a position past its end. A
  // refusal leaves the former setting in force.
  if (interfaceNumber != 0 || altSetting >= config_.packetSizes.size()) return false;
  if (refusedAlts_.test(altSetting)) return false;
  alt_ = altSetting;
  // Going back to setting 0, for example, ends a capture, and the stream has to hear of it.
  NoteCaptureLocked();
  return true;
}

void VideoCamera::RefuseAltSettings(std::bitset<9> refused) {
  std::lock_guard lock(mutex_);
  // Replaces earlier run-time refusals but adds the script's again, so an empty set lifts only the
  // former. The setting now selected stays, even if it is in the new set.
  refusedAlts_ = refused | config_.faults.refusedAlts;
}

void VideoCamera::PressButton() {
  std::lock_guard lock(mutex_);
  buttonDown_ = true;
  // The latch outlives the release, so a press that falls between two polls is still reported
  // once.
  buttonLatched_ = true;
}

void VideoCamera::ReleaseButton() {
  std::lock_guard lock(mutex_);
  buttonDown_ = false;
}

// Catches up with the scripted button events when a transfer or packet arrives; no timer runs.
// Events are taken in list order, each once, and one that is not yet due holds back those after
// it. A press at 300 and a release at 400 first seen at 450 leave the button up but latched, so
// the next read still reports it.
void VideoCamera::ApplyTimedEventsLocked() {
  const auto& events = config_.faults.buttonEvents;
  if (nextButtonEvent_ >= events.size()) return;
  const uint64_t now = clock_.NowMs() - originMs_;
  while (nextButtonEvent_ < events.size() && events[nextButtonEvent_].atMs <= now) {
    switch (events[nextButtonEvent_].action) {
      case ButtonAction::kPress:
        buttonDown_ = buttonLatched_ = true;
        break;
      case ButtonAction::kRelease:
        buttonDown_ = false;
        break;
      case ButtonAction::kClick:
        buttonLatched_ = true;
        buttonDown_ = false;
        break;
    }
    ++nextButtonEvent_;
  }
}

// The flag stays set after the first wake or start-up, and from then on the deadline decides. Set
// at 1000 for 40 ms, the camera is busy at 1039 and ready at 1040.
bool VideoCamera::BusyLocked() {
  if (!busySet_) return false;
  if (config_.faults.busyStuck) return true;
  return clock_.NowMs() < busyUntilMs_;
}

// Tells the stream about the change from capturing to idle, once per stop. It has to run after
// anything that CapturingLocked depends on may have changed.
void VideoCamera::NoteCaptureLocked() {
  const bool now = CapturingLocked();
  if (capturingSeen_ && !now) stream_.CaptureStopped();
  capturingSeen_ = now;
}

// The size test keeps MakeFrameLocked from dividing by zero, since it divides by the packet size
// less 1. With the default sizes, settings 1 to 7 can capture, while 8 has size 0 and cannot.
bool VideoCamera::CapturingLocked() const {
  return registers_[kCaptureRegister - kRegisterBase] == 3 && imageSize_.has_value() && alt_ != 0 &&
         config_.packetSizes[alt_] >= 2;
}

usb::ControlResult VideoCamera::Control(const usb::ControlSetup& setup, std::span<uint8_t> data) {
  std::lock_guard lock(mutex_);
  ApplyTimedEventsLocked();
  usb::ControlResult result;
  // A scripted failure: the request does nothing.
  for (size_t i = 0; i < config_.faults.requestRules.size(); ++i) {
    const RequestRule& rule = config_.faults.requestRules[i];
    if (rule.request != setup.request || (rule.index && *rule.index != setup.index)) continue;
    // The counter is raised before the status is tested, so a rule counts its matches even when an
    // earlier rule has already failed the request. The first match is number 1, and the first
    // failing status wins.
    if (rule.nth.Contains(++requestRuleMatches_[i]) && result.status == UsbStatus::kSuccess) {
      result.status = rule.status;
    }
  }
  if (result.status == UsbStatus::kSuccess) {
    result.status = HandleRequest(setup, data, result.transferred);
    NoteCaptureLocked();
  }
  if (result.status != UsbStatus::kSuccess) result.transferred = 0;
  if (log_.size() >= kLogLimit) log_.pop_front();
  // Stalls and scripted failures are logged as well as successes.
  log_.push_back({clock_.NowMs() - originMs_, setup, result.status});
  return result;
}

// Each case checks the request before it changes anything, so a stalled request leaves the
// camera's state as it was.
UsbStatus VideoCamera::HandleRequest(const usb::ControlSetup& setup, std::span<uint8_t> data,
                                     size_t& transferred) {
  const uint8_t type = setup.requestType & 0x60;
  const uint8_t recipient = setup.requestType & 0x1F;
  const bool in = (setup.requestType & usb::kDirIn) != 0;
  if (type != usb::kTypeVendor ||
      (recipient != usb::kRecipientDevice && recipient != usb::kRecipientInterface)) {
    return UsbStatus::kStall;
  }
  // Checks the fixed fields of a request: direction, length, value (when fixed).
  auto shape = [&](bool wantIn, uint16_t length, std::optional<uint16_t> value) {
    return in == wantIn && setup.length == length && (!value || setup.value == *value);
  };
  // Sends v low byte first, cut to the host's buffer: an empty buffer gives success with 0 bytes.
  // The length must not exceed 2, the size of the local array.
  auto reply = [&](uint16_t v, size_t length) {
    uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    transferred = std::min(length, data.size());
    std::copy_n(bytes, transferred, data.begin());
    return UsbStatus::kSuccess;
  };
  switch (setup.request) {
    case 0x00:  // register write
      if (!shape(false, 0, std::nullopt) || setup.index < kRegisterBase ||
          setup.index >= kRegisterBase + kRegisterCount) {
        return UsbStatus::kStall;
      }
      registers_[setup.index - kRegisterBase] = setup.value;
      return UsbStatus::kSuccess;
    case 0x05:  // snapshot button
      if (!shape(true, 1, 0) || setup.index != 1) return UsbStatus::kStall;
      {
        const bool pressed = buttonDown_ || buttonLatched_;
        buttonLatched_ = false;
        return reply(pressed ? 1 : 0, 1);
      }
    case 0x06:  // busy byte
      if (!shape(true, 1, 0) || setup.index != 0) return UsbStatus::kStall;
      return reply(BusyLocked() ? 1 : 0, 1);
    case 0x0C:  // loop mode
      if (!shape(false, 0, std::nullopt) || setup.index != 0 ||
          !(setup.value == 0 || setup.value == 1 || setup.value == 3 || setup.value == 4)) {
        return UsbStatus::kStall;
      }
      firmware_.SetMode(static_cast<uint8_t>(setup.value));
      return UsbStatus::kSuccess;
    case 0x0E:  // frames sent
      if (!shape(true, 2, 0) || setup.index != 0x18) return UsbStatus::kStall;
      // The count wraps at 16 bits: after 65537 frames the host reads 1.
      return reply(static_cast<uint16_t>(framesSent_), 2);
    case 0x20:  // start-up command
    case 0xE0:  // wake (0) or sleep (1)
      if (!shape(false, 0, 0) || setup.index > (setup.request == 0xE0 ? 1 : 0)) {
        return UsbStatus::kStall;
      }
      // Sleep succeeds without touching the busy deadline. A repeated wake or start-up command
      // moves the deadline on from the present time.
      if (setup.index == 0) {
        busySet_ = true;
        busyUntilMs_ = clock_.NowMs() + config_.faults.busyMs.value_or(config_.busyMs);
      }
      return UsbStatus::kSuccess;
    case 0x30:  // firmware slot
      if (setup.index >= kFirmwareSlots) return UsbStatus::kStall;
      if (in) {
        if (!shape(true, 2, 0)) return UsbStatus::kStall;
        return reply(firmware_.Slot(setup.index), 2);
      }
      if (!shape(false, 0, std::nullopt)) return UsbStatus::kStall;
      firmware_.SetSlot(setup.index, setup.value);
      return UsbStatus::kSuccess;
    case 0xA0:  // image size
      if (!shape(false, 0, 0)) return UsbStatus::kStall;
      if (auto size = FindImageSize(setup.index)) {
        imageSize_ = size;
        stream_.ImageSizeSent();
        return UsbStatus::kSuccess;
      }
      return UsbStatus::kStall;
    case 0xB0:  // flicker compensation
      if (!shape(false, 0, std::nullopt) || setup.index != 0 || setup.value > 1) {
        return UsbStatus::kStall;
      }
      flicker_ = static_cast<uint8_t>(setup.value);
      return UsbStatus::kSuccess;
    case 0xFF:  // firmware version
      if (!shape(true, 2, 0) || setup.index != 0) return UsbStatus::kStall;
      return reply(config_.firmwareVersion, 2);
    default:
      return UsbStatus::kStall;
  }
}

void VideoCamera::NextIsoPacket(usb::IsoPacket& packet) {
  std::lock_guard lock(mutex_);
  ApplyTimedEventsLocked();
  const bool capturing = CapturingLocked();
  // SelectAlternateSetting admits only indexes inside the table, so this lookup stays in range.
  const uint16_t p = config_.packetSizes[alt_];
  // The tick count rises with every packet, capturing or not.
  stream_.Next(ticks_++, capturing, p, *maker_, packet);
}

// Renders and measures the scene, steps the firmware loops, adds noise, codes the picture and puts
// the header in front. The step precedes the header, so slots 1 and 2 are reported as this frame's
// step left them. On false, `frame` is unchanged and no frame is counted.
bool VideoCamera::MakeFrameLocked(uint64_t tick, uint64_t frameNumber, uint16_t packetSize,
                                  std::vector<uint8_t>& frame) {
  if (!imageSize_) return false;
  const uint32_t w = imageSize_->width;
  const uint32_t h = imageSize_->height;
  if (scene_.width != w || scene_.height != h) scene_.Resize(w, h);
  source_->Render(tick, scene_);
  const SceneStats stats = MeasureScene(scene_);
  const int target =
      128 + static_cast<int16_t>(registers_[kExposureTargetRegister - kRegisterBase]);
  firmware_.Step(stats, target, config_.lightPercent);
  RgbTo420(scene_, picture_);
  if (config_.noise > 0) {
    // Seeded from the configuration and the frame number alone, so a frame's noise can be
    // repeated. The product wraps modulo 2^64.
    SeededRandom noise(config_.seed * 0x9E3779B97F4A7C15ull + frameNumber);
    // Counts the values from -noise to +noise: noise 2 gives 5, and a remainder of 0 to 4 less 2
    // gives -2 to 2.
    const int64_t span = 2 * int64_t{config_.noise} + 1;
    for (uint8_t& v : picture_.y) {
      const int64_t n =
          static_cast<int64_t>(noise.Next() % static_cast<uint64_t>(span)) - int64_t{config_.noise};
      // Without the clamp, 255 + 2 would wrap to 1 and turn a white sample black.
      v = static_cast<uint8_t>(std::clamp<int64_t>(v + n, 0, 255));
    }
  }
  QuantTablePair tables;
  for (size_t i = 0; i < 64; ++i) {
    // Only the low byte counts, so 0x0105 gives 5 and 0x0100 gives 0. Registers start at 0 and
    // EncodeScan rejects a zero quantiser, so the 1 lets frames be coded before the host uploads
    // tables.
    const uint8_t l = static_cast<uint8_t>(registers_[kLumaQuantRegister - kRegisterBase + i]);
    const uint8_t c = static_cast<uint8_t>(registers_[kChromaQuantRegister - kRegisterBase + i]);
    tables.luma[i] = l == 0 ? 1 : l;
    tables.chroma[i] = c == 0 ? 1 : c;
  }
  if (!EncodeScan(picture_, tables, scan_)) return false;

  const size_t payload = packetSize - 1u;
  const size_t total = kCameraHeaderSize + scan_.size();
  // Rounds up. With 1023-byte packets each carries 1022 frame bytes, so 5013 bytes need (5013 +
  // 1021) / 1022 = 5 packets.
  const size_t packets = (total + payload - 1) / payload;
  frame.assign(kCameraHeaderSize, 0);
  frame[0] = static_cast<uint8_t>(frameNumber);
  StoreLe16(&frame[1], static_cast<uint16_t>(std::min<size_t>(packets, 0xFFFF)));
  frame[3] = static_cast<uint8_t>(imageSize_->index);
  frame[4] = static_cast<uint8_t>(0x80 | firmware_.mode());
  // The widest size, 640, gives 80, so both dimensions fit a byte.
  frame[5] = static_cast<uint8_t>(w / 8);
  frame[6] = static_cast<uint8_t>(h / 8);
  frame[7] = static_cast<uint8_t>(registers_[kQualityRegister - kRegisterBase]);
  StoreLe16(&frame[8], firmware_.Slot(1));
  StoreLe16(&frame[10], firmware_.Slot(2));
  frame[12] = flicker_;
  frame.insert(frame.end(), scan_.begin(), scan_.end());
  ++framesSent_;
  return true;
}

uint16_t VideoCamera::Register(uint16_t address) const {
  std::lock_guard lock(mutex_);
  // An address outside the space gives 0, the same as a register never written.
  if (address < kRegisterBase || address >= kRegisterBase + kRegisterCount) return 0;
  return registers_[address - kRegisterBase];
}

uint16_t VideoCamera::Slot(size_t slot) const {
  std::lock_guard lock(mutex_);
  return firmware_.Slot(slot);
}

uint8_t VideoCamera::LoopMode() const {
  std::lock_guard lock(mutex_);
  return firmware_.mode();
}

uint8_t VideoCamera::Flicker() const {
  std::lock_guard lock(mutex_);
  return flicker_;
}

uint8_t VideoCamera::AltSetting() const {
  std::lock_guard lock(mutex_);
  return alt_;
}

std::optional<ImageSize> VideoCamera::CurrentImageSize() const {
  std::lock_guard lock(mutex_);
  return imageSize_;
}

bool VideoCamera::Capturing() const {
  std::lock_guard lock(mutex_);
  return CapturingLocked();
}

uint64_t VideoCamera::Ticks() const {
  std::lock_guard lock(mutex_);
  return ticks_;
}

uint64_t VideoCamera::FramesSent() const {
  std::lock_guard lock(mutex_);
  return framesSent_;
}

std::vector<ControlRecord> VideoCamera::ControlLog() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, so the caller can walk it while transfers go on.
  return {log_.begin(), log_.end()};
}

}  // namespace zkm37::emulator
