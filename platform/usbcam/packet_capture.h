// Packet capture files: a recording of one camera's isochronous traffic that
// can be replayed through frame assembly and decoding.
//
// Layout (all numbers little-endian):
//   header, 32 bytes:
//     0  8  "ZKMPKT01"
//     8  4  P, the maximum packet size of the selected alternate setting (1..1023)
//    12  4  format index 0..5 (160x120, 176x144, 240x180, 320x240, 352x288, 640x480)
//    16  4  average frame time, 100-ns units (1..100000000)
//    20  4  the stored "Current MS clock" (0 when none)
//    24  4  "F E R Probation Length" (8192..3145728)
//    28  4  "Ms to Skip Pkts" (33..500)
//   then records, each a type byte and its body:
//     1  packet: u32 USB status (0 = success), u16 length (0..P), then length bytes
//     2  still request: the snapshot button was seen pressed at this point
// Any other record type, a record cut short, or a packet longer than P makes
// the file unreadable from that offset on, with a message naming the offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zkm37::usbcam {

inline constexpr char kCaptureMagic[8] = {'Z', 'K', 'M', 'P', 'K', 'T', '0', '1'};
inline constexpr size_t kCaptureHeaderSize = 32;
inline constexpr uint32_t kCaptureMaxPacketSize = 1023;
inline constexpr uint32_t kCaptureMaxFrameTime = 100000000;  // 10 s

enum class RecordType : uint8_t { kPacket = 1, kStillRequest = 2 };

struct CaptureHeader {
  uint32_t maxPacketSize = 0;
  uint32_t formatIndex = 0;
  uint32_t averageFrameTime = 333333;
  uint32_t storedClock = 0;
  uint32_t ferProbationLength = 1048576;
  uint32_t msToSkipPackets = 125;
};

struct CaptureRecord {
  RecordType type = RecordType::kPacket;
  uint32_t status = 0;             // packets only
  std::span<const uint8_t> bytes;  // packets only; points into the reader's buffer
  size_t offset = 0;               // where the record starts in the file
};

// Reads a capture held in memory.
class CaptureReader {
 public:
  explicit CaptureReader(std::span<const uint8_t> file) : file_(file) {}

  // Checks the header; false with a message on a bad one.
  bool ReadHeader(CaptureHeader& header, std::string& error);
  // The next record: true and the record, or false at the end (error empty)
  // or on a bad record (error says what and where).
  bool Next(CaptureRecord& record, std::string& error);

 private:
  std::span<const uint8_t> file_;
  size_t pos_ = 0;
  uint32_t maxPacketSize_ = 0;
};

// Writes a capture to a stdio stream, or to any byte sink (a function that
// writes all the bytes or returns false).
class CaptureWriter {
 public:
  using Sink = std::function<bool(std::span<const uint8_t>)>;
  explicit CaptureWriter(std::FILE* out);
  explicit CaptureWriter(Sink sink) : sink_(std::move(sink)) {}
  bool WriteHeader(const CaptureHeader& header);
  bool WritePacket(uint32_t status, std::span<const uint8_t> bytes);
  bool WriteStillRequest();
  bool ok() const { return ok_; }

 private:
  bool Put(std::span<const uint8_t> bytes);
  Sink sink_;
  bool ok_ = true;
};

// Validates header values; empty when fine, else what is wrong.
std::string CheckCaptureHeader(const CaptureHeader& header);

}  // namespace zkm37::usbcam
