// Fault scripts for the emulated video camera: what goes wrong, and when.
//
// A script is plain text, one rule a line; '#' starts a comment, blank lines
// are ignored, words are separated by blanks, numbers are decimal or 0x-hex.
// The same scripts serve the tests, `zkm37 emulate --faults`, and later the
// daemon and the recorder.
//
// Counting. Ticks are the camera's milliseconds: every isochronous packet the
// host takes is one tick, counted from 0 since the camera was created. Frames
// are the frames the camera starts sending, counted from 0 since it was
// created (across capture runs). Within a frame, packet 0 is the header
// packet and packet k is the data packet with sequence number k - 1 (mod 128).
// Times after `at` are milliseconds of the camera's clock since it was created.
// A RANGE is N, N-M (both included) or N+ (N and everything after).
//
//   packet RANGE ACTION            ticks RANGE get a packet fault
//   frame RANGE packet RANGE ACTION    those packets of those frames
//   random RATE ACTION             each packet, with probability RATE (0.001, 0.5%),
//                                  drawn from the camera's seed ('repeat' not allowed)
//   frame RANGE blank              the header's link indicator is zero
//   frame RANGE blank-until-size   from that frame on, every header is blank until
//                                  the host sends the image size again
//   frame RANGE filler N           N filler packets before the frame's header
//   frame RANGE stall filler|silent [MS]
//                                  the camera stops sending frames: filler packets or
//                                  empty packets, for MS ticks or until capture stops
//                                  and starts again; the frames it would have sent
//                                  use up their numbers
//   request CODE [index N] [nth RANGE] fail [stall|error|timeout]
//                                  vendor requests CODE (with that index) fail; nth
//                                  counts the matching requests from 1 (default: all)
//   alt RANGE refuse               selecting those alternate settings is refused
//   busy MS                        the busy byte stays set MS ms after a start-up command
//   busy stuck                     the busy byte never clears once set
//   at MS button press|release|click
//                                  the snapshot button at that time of the camera's clock
//
// Packet faults (ACTION):
//   status stall|error|timeout|gone
//                                  the packet arrives with that failed status;
//                                  gone: the camera has left the bus (unplugged),
//                                  the packet is empty
//   length N                       the packet arrives N bytes long (cut or zero-padded)
//   drop                           the packet is lost: the host sees an empty packet
//   marker V                       byte 0 (the marker) is V
//   repeat                         the previous packet arrives again; the planned one
//                                  follows a tick later
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/usb_device.h"

namespace zkm37::emulator {

inline constexpr uint64_t kOpenEnd = UINT64_MAX;

struct Range {
  uint64_t first = 0;
  uint64_t last = 0;  // included; kOpenEnd for "N+"
  bool Contains(uint64_t v) const { return v >= first && v <= last; }
};

enum class PacketFaultKind { kStatus, kLength, kDrop, kMarker, kRepeat };

struct PacketFault {
  PacketFaultKind kind = PacketFaultKind::kDrop;
  usb::UsbStatus status = usb::UsbStatus::kSuccess;  // kStatus
  uint32_t value = 0;                                // kLength, kMarker
};

struct PacketRule {
  enum class Where { kTicks, kFramePackets, kRandom };
  Where where = Where::kTicks;
  Range ticks;                  // kTicks
  Range frames;                 // kFramePackets
  Range packets;                // kFramePackets
  uint32_t ratePerMillion = 0;  // kRandom
  PacketFault fault;
};

enum class FrameFaultKind { kBlank, kBlankUntilSize, kFiller, kStallFiller, kStallSilent };

struct FrameRule {
  Range frames;
  FrameFaultKind kind = FrameFaultKind::kBlank;
  uint64_t value = 0;  // kFiller: packets; kStall*: ticks (kOpenEnd: until restarted)
};

struct RequestRule {
  uint8_t request = 0;
  std::optional<uint16_t> index;
  Range nth{1, kOpenEnd};  // which of the matching requests, counted from 1
  usb::UsbStatus status = usb::UsbStatus::kStall;
};

enum class ButtonAction { kPress, kRelease, kClick };

struct ButtonEvent {
  uint64_t atMs = 0;
  ButtonAction action = ButtonAction::kPress;
};

struct FaultScript {
  std::vector<PacketRule> packetRules;
  std::vector<FrameRule> frameRules;
  std::vector<RequestRule> requestRules;
  std::vector<ButtonEvent> buttonEvents;  // sorted by time (stable)
  std::bitset<9> refusedAlts;
  std::optional<uint32_t> busyMs;
  bool busyStuck = false;

  bool empty() const {
    return packetRules.empty() && frameRules.empty() && requestRules.empty() &&
           buttonEvents.empty() && refusedAlts.none() && !busyMs && !busyStuck;
  }
};

struct ScriptError {
  size_t line = 0;  // 1-based
  std::string message;
};

// Parses a script; on failure returns nullopt and says where and why.
std::optional<FaultScript> ParseFaultScript(std::string_view text, ScriptError* error = nullptr);

// Reads and parses a script file; the error names the file's problem or line.
std::optional<FaultScript> LoadFaultScript(const std::string& path, ScriptError* error = nullptr);

// "PATH:LINE: why" for a refused line, "why" alone for a file that could not
// be read (that message names the file).
std::string DescribeScriptError(const std::string& path, const ScriptError& error);

// The script format, for --help texts.
extern const char* const kFaultScriptHelp;

}  // namespace zkm37::emulator
