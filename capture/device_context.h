// The driver's per-camera context, the driver-wide context, and the context of
// one raw frame buffer.
//
// One DeviceContext per camera holds everything the driver keeps for it: the
// services it reaches the camera and the machine through, the frame-building
// state of the packet path, counters and first-error records for diagnostics,
// the working values of the picture controls, the shadows of the camera's
// firmware parameter bank, and the settings block loaded from the registry.
//
// Threads. The packet path owns the frame-building state. Fields that the
// worker thread or diagnostics requests also touch are SharedWords (see
// shared_word.h); everything else belongs to whichever caller the class driver
// serialises (lifecycle callbacks, raw frames, property requests).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "capture/camera_class_driver.h"
#include "capture/driver_platform.h"
#include "capture/frame_rate_gate.h"
#include "capture/property_request.h"
#include "capture/settings_table.h"
#include "capture/shared_word.h"
#include "capture/transfer_policy.h"
#include "capture/video_decoder.h"
#include "common/bitmap.h"
#include "common/stream_formats.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/registry/registry.h"

namespace zkm37::devices {
class DeviceNamespace;
}

namespace zkm37::capture {

// The camera's states; the diagnostics status word reports them in a 4-bit
// field shared with the link states, so the numbers are fixed.
enum DeviceState : uint32_t {
  StateNone = 0,  // a fresh context
  StateConfigured = 2,
  StateInitialized = 3,
  StateStreaming = 5,
  StateStopped = 6,
  StateBandwidthFreed = 7,
  StateExiting = 8,
};

// Whether the camera's frame headers carry a link indicator (a blank header
// means the camera lost its image size and must be told again).
enum LinkState : uint32_t {
  LinkNormal = 9,
  LinkBlank = 10,       // one blank header
  LinkBlankAgain = 11,  // two or more in a row
};

// Where frame building stands since the stream started.
enum SyncPhase : uint8_t {
  SyncSkip,     // warm-up: ignore packets, then wait for a header
  SyncCollect,  // collect one whole frame into the substitute buffer
  SyncStream,   // build, gate and deliver frames
};

// Frame substitution (FER): whether good frames are copied for replacing bad ones.
enum FerMode : uint32_t {
  FerOff = 0,        // no copies
  FerRecover = 1,    // a bad frame was seen: copy every good frame
  FerProbation = 2,  // copy until the packet clock passes the probation length
};

// The first error of a kind, as a (code, value) pair, kept until diagnostics
// read and clear it; later errors are lost until then.
class ErrorRecord {
 public:
  // True when this error is the one recorded (the record was empty).
  bool RecordFirst(uint32_t code, uint32_t value) {
    if (code_.get() != 0) return false;
    value_.set(value);
    code_.set(code);
    return true;
  }
  bool holdsError() const { return code_.get() != 0; }
  uint32_t code() const { return code_.get(); }
  uint32_t value() const { return value_.get(); }
  // Reads the record and clears it.
  std::pair<uint32_t, uint32_t> Take() {
    const uint32_t code = code_.Exchange(0);
    const uint32_t value = value_.Exchange(0);
    return {code, value};
  }
  void Clear() { Take(); }

 private:
  SharedWord<uint32_t> code_;
  SharedWord<uint32_t> value_;
};

// Packet-record codes.
inline constexpr uint32_t kErrorPacketStatus = 1;    // value: the packet's USB status
inline constexpr uint32_t kErrorPacketSequence = 2;  // value: expected * 65536 + marker
inline constexpr uint32_t kErrorPacketLength = 3;    // value: the packet length
// Frame-record codes (value 0).
inline constexpr uint32_t kErrorDecodeFailed = 6;
inline constexpr uint32_t kErrorFrameSubstituted = 9;

struct FrameCounters {
  SharedWord<uint32_t> packetErrors;
  SharedWord<uint32_t> packetsAccepted;
  SharedWord<uint32_t> framesStarted;
  SharedWord<uint32_t> rawFrames;
  SharedWord<uint32_t> framesDelivered;
  SharedWord<uint32_t> badFrames;
  SharedWord<uint32_t> fillerRun;
  SharedWord<uint32_t> maxFillerRun;
};

// The stream the camera is set up for (chosen at bandwidth allocation).
struct StreamSetup {
  const StreamFormat* format = nullptr;
  uint32_t fourcc = kFourccI420;  // the only compression the stream offers
  uint32_t maxPacketSize = 0;     // P: every video packet is 0 or P bytes
  uint32_t rawFrameCapacity = 0;  // P + 3E/2 + 15: the raw frame buffers' size
};

// The substitute buffer holds a compacted good frame: 640 x 480 x 3 / 2 bytes.
inline constexpr uint32_t kSubstituteFrameSize = kMaxImageSize;

// Frame-building state of the packet path.
struct FrameBuilder {
  // One tick per packet presented, whatever its content: the millisecond time
  // base of the gate and of FER probation, carried from run to run.
  SharedWord<uint32_t> packetClock;
  SharedWord<LinkState> linkState{LinkNormal};
  SyncPhase syncPhase = SyncSkip;
  uint32_t skipCountdown = 0;
  uint8_t expectedSequence = kMarkerHeader;    // 0xFE while a header is awaited
  std::unique_ptr<uint8_t[]> substituteFrame;  // kSubstituteFrameSize bytes
  uint32_t substituteLength = 0;
  SharedWord<FerMode> ferMode{FerOff};
  uint32_t ferProbationLength = 1048576;
  FrameRateGate gate;
  SharedWord<bool> resyncSeen;    // cleared by a restart: the frame in progress is discarded
  SharedWord<bool> stillPending;  // the next good picture carries the still marker
  uint32_t keptBytes = 0;         // bytes kept so far for the raw frame being built
};

// Working values of the picture controls, exposure and white balance.
struct PictureState {
  bool aeOn = false;
  bool awbOn = false;
  int32_t exposureTarget = 0;      // 0..255
  int32_t whiteBalanceTarget = 0;  // 0..20
  int32_t hue = 0;                 // the stored hue setting, 0..359 degrees
  int32_t hueCode = 0;             // what the camera's hue registers hold, 0..719
  int32_t saturation = 0;
  int32_t sharpness = 0;
  int32_t contrast = 0;
  int32_t gamma = 0;
  int32_t flickerState = 0;      // 1: fluorescent light compensation wanted
  int32_t flickerFrequency = 0;  // 0: 60 Hz mains, 1: 50 Hz (2 is accepted and acts as 0)

  bool operator==(const PictureState&) const = default;
};

// The camera's firmware parameter bank: ten 16-bit slots, eight of them used.
inline constexpr size_t kFirmwareSlotCount = 10;
inline constexpr uint8_t kSlotAeawbSwitch = 0;
inline constexpr uint8_t kSlotExposureTime = 1;
inline constexpr uint8_t kSlotGain = 2;
inline constexpr uint8_t kSlotRedGain = 4;
inline constexpr uint8_t kSlotBlueGain = 5;
inline constexpr uint8_t kSlotAdjAgc = 6;
inline constexpr uint8_t kSlotMinAgc = 8;
inline constexpr uint8_t kSlotMaxAgc = 9;

// The driver's copy of the bank, carried across streaming runs.
struct FirmwareShadows {
  std::array<uint16_t, kFirmwareSlotCount> slot{};
};

// The maximum packet size of each alternate setting 0..8 of the camera's video
// interface, and the lowest and highest settings with a non-zero size. Until a
// camera is configured it holds the camera's usual layout with both bounds 0.
struct AltSettingTable {
  static constexpr size_t kSettings = 9;
  std::array<uint16_t, kSettings> packetSize = {0, 128, 384, 512, 640, 768, 896, 1023, 0};
  uint32_t lowestAlt = 0;
  uint32_t highestAlt = 0;
};

// Bandwidth state of one camera.
struct BandwidthState {
  TransferPolicy* policy = nullptr;  // this camera's connection; set by the host
  bool policyStarted = false;        // initialised and registered
  PolicyHandle handle = 0;
  bool grant = false;                // the isochronous transfer grant is held
  SharedWord<uint32_t> allocations;  // since configuration
  uint8_t alternateSetting = 0;      // the video interface's current setting
  uint16_t packetSize = 0;           // and its pipe's maximum packet size
};

// The counters as the diagnostics last read them; a read reports the
// differences and takes a new snapshot.
struct DiagnosticsSnapshot {
  uint32_t packetsAccepted = 0;
  uint32_t framesStarted = 0;
  uint32_t rawFrames = 0;
  uint32_t framesDelivered = 0;
  uint32_t packetClock = 0;
};

// Driver-wide state shared by every camera.
struct DriverContext final : camclass::MinidriverDriver {
  DriverContext(kernel::Clock& clockRef, registry::Registry& registryRef, VideoDecoder& decoderRef)
      : clock(clockRef), registry(registryRef), decoder(decoderRef), decoderLock(clockRef) {}
  DriverContext(const DriverContext&) = delete;
  DriverContext& operator=(const DriverContext&) = delete;

  kernel::Clock& clock;          // every wait and delay
  registry::Registry& registry;  // the machine's settings
  VideoDecoder& decoder;
  // Serialises every decode and the decoder's open and close.
  kernel::Mutex decoderLock;
  uint32_t decoderUseCount = 0;  // under decoderLock

  // Set before the first camera initialises: the machine, and where device
  // names live (null: the camera is not named, for hosts that publish nothing).
  DriverPlatform* platform = &MachinePlatform();
  devices::DeviceNamespace* deviceNamespace = nullptr;
  // The property sets' entry; null: device property requests are not supported.
  PropertyHandler propertyHandler = nullptr;

  // Read at driver entry: the memory that must be free for a camera to start.
  uint32_t safeguardMemorySize = 0x80000;
  // Found when a camera is configured (see DriverPlatform).
  SharedWord<uint32_t> osLevel;
  // Rebuilt from the configuration descriptor whenever a camera is configured;
  // cameras of this kind share one layout.
  AltSettingTable altTable;
};

// Lifecycle state of one camera: what configuration and initialisation set up
// and removal takes down again.
struct LifecycleState {
  std::array<char, 4> signature{};  // "H450" once configured
  std::unique_ptr<InterfaceDescription> interfaceCopy;
  std::string deviceName;  // the device interface's link once registered
  std::string linkName;
  bool interfaceRegistered = false;
  std::unique_ptr<kernel::Event> exitEvent;  // signalled by the worker as its last act
  std::unique_ptr<kernel::Mutex> deviceMutex;
  std::unique_ptr<kernel::Thread> worker;
  bool decoderReference = false;
  // Set while the stream does not run; the watchdog does nothing then.
  SharedWord<bool> streamIdle;
};

struct DeviceContext final : camclass::MinidriverDevice {
  DeviceContext(DriverContext& driverRef, CameraClassDriver& classDriverRef)
      : driver(&driverRef), classDriver(&classDriverRef) {}
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  DriverContext* driver;
  CameraClassDriver* classDriver;

  SharedWord<DeviceState> deviceState{StateNone};
  DecoderSettings decoderSettings;

  StreamSetup stream;
  BandwidthState bandwidth;
  FrameBuilder frames;
  FrameCounters counters;
  DiagnosticsSnapshot diagnosticsSnapshot;  // belongs to property requests
  ErrorRecord packetErrorRecord;
  ErrorRecord frameErrorRecord;
  ErrorRecord watchdogErrorRecord;

  PictureState picture;
  FirmwareShadows firmware;
  SettingsBlock settings = BuiltInSettings();

  LifecycleState lifecycle;
};

}  // namespace zkm37::capture
