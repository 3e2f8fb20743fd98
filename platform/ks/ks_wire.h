// The request protocol between applications and the camera daemon: one
// Unix-domain stream socket per camera, requests answered in order.
//
// Every message is a 20-byte (request) or 24-byte (answer) header followed by
// `length` payload bytes; all numbers little-endian.
//   request: u32 magic "ZKMQ", u16 version, u16 code, u32 id, u32 length, u32 reserved
//   answer:  u32 magic "ZKMA", u16 version, u16 code, u32 id, i32 status, u32 length, u32 reserved
// `status` is the driver's NTSTATUS for the request. Payloads are bounded
// (kMaxRequestPayload, kMaxAnswerPayload); a peer that sends a malformed or
// oversized header gets one error answer and is disconnected, since the
// stream can no longer be trusted to be in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"

namespace zkm37::ks {

inline constexpr uint32_t kRequestMagic = 0x514D4B5A;  // "ZKMQ"
inline constexpr uint32_t kAnswerMagic = 0x414D4B5A;   // "ZKMA"
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kRequestHeaderSize = 20;
inline constexpr size_t kAnswerHeaderSize = 24;
inline constexpr uint32_t kMaxRequestPayload = 64 * 1024;
inline constexpr uint32_t kMaxAnswerPayload = 1024 * 1024;

// Request codes. The payload of each is described where it is served.
enum class Code : uint16_t {
  kDeviceInfo = 1,        // name, hardware id, state
  kStreamInfo = 2,        // the stream's description and its formats
  kDataIntersection = 3,  // format negotiation
  kOpenStream = 4,        // open the one capture stream with a format
  kCloseStream = 5,
  kSetState = 6,     // stop, pause, run
  kReadFrame = 7,    // the next delivered picture
  kGetProperty = 8,  // KS property buffer: 24-byte header, then data
  kSetProperty = 9,
  kPower = 10,           // device power state
  kSnapshotButton = 11,  // emulated cameras: press or release the button
  kPictureTiming = 12,   // diagnostics: when the last picture read came and went
};
inline constexpr uint16_t kMaxCode = 12;

struct RequestHeader {
  Code code{};
  uint32_t id = 0;
  uint32_t length = 0;
};

struct AnswerHeader {
  Code code{};
  uint32_t id = 0;
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t length = 0;
};

enum class HeaderError { kNone, kShort, kMagic, kBadVersion, kCode, kTooLong };
const char* HeaderErrorText(HeaderError e);

// Parse a header from exactly kRequestHeaderSize / kAnswerHeaderSize bytes.
HeaderError ParseRequestHeader(std::span<const uint8_t> bytes, RequestHeader& out);
HeaderError ParseAnswerHeader(std::span<const uint8_t> bytes, AnswerHeader& out);

void EncodeRequestHeader(const RequestHeader& h, std::span<uint8_t, kRequestHeaderSize> out);
void EncodeAnswerHeader(const AnswerHeader& h, std::span<uint8_t, kAnswerHeaderSize> out);

}  // namespace zkm37::ks
