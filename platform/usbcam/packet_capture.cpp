/*
 * Turns capture records into bytes and back. Reading starts with ReadHeader, which sets the
 * position and packet limit that Next relies on; Next then hands out one record per call and moves
 * the position only on success. Writing goes through Put, whose failure flag sticks, so a caller
 * can write a whole capture and check ok() once at the end. The writer stores header values
 * without checking them; the reader refuses bad ones.
 */
#include "platform/usbcam/packet_capture.h"

#include <cstring>

#include "common/byte_io.h"
#include "common/stream_formats.h"

namespace zkm37::usbcam {

std::string CheckCaptureHeader(const CaptureHeader& h) {
  if (h.maxPacketSize == 0 || h.maxPacketSize > kCaptureMaxPacketSize) {
    return "packet size " + std::to_string(h.maxPacketSize) + " is not 1 to 1023";
  }
  if (h.formatIndex >= kStreamFormatCount) {
    return "format index " + std::to_string(h.formatIndex) + " is not 0 to 5";
  }
  if (h.averageFrameTime == 0 || h.averageFrameTime > kCaptureMaxFrameTime) {
    return "average frame time " + std::to_string(h.averageFrameTime) +
           " is not 1 to 100000000 (100-ns units)";
  }
  return {};
}

bool CaptureReader::ReadHeader(CaptureHeader& header, std::string& error) {
  if (file_.size() < kCaptureHeaderSize) {
    error = "not a packet capture: shorter than its 32-byte header";
    return false;
  }
  if (std::memcmp(file_.data(), kCaptureMagic, sizeof kCaptureMagic) != 0) {
    error = "not a packet capture: it does not start with \"ZKMPKT01\"";
    return false;
  }
  LeReader r(file_.subspan(8, kCaptureHeaderSize - 8));
  header.maxPacketSize = r.U32();
  header.formatIndex = r.U32();
  header.averageFrameTime = r.U32();
  header.storedClock = r.U32();
  header.ferProbationLength = r.U32();
  header.msToSkipPackets = r.U32();
  if (std::string why = CheckCaptureHeader(header); !why.empty()) {
    error = "bad capture header: " + why;
    return false;
  }
  // Set only once the header has passed. Moving pos_ to 32 is also what unlocks Next, which
  // refuses to run while pos_ is smaller.
  maxPacketSize_ = header.maxPacketSize;
  pos_ = kCaptureHeaderSize;
  return true;
}

bool CaptureReader::Next(CaptureRecord& record, std::string& error) {
  error.clear();
  if (pos_ < kCaptureHeaderSize) {
    error = "capture header not read";
    return false;
  }
  // The end of the file returns false with error still empty, which is how callers tell it from a
  // bad record.
  if (pos_ >= file_.size()) return false;
  const size_t at = pos_;
  const uint8_t type = file_[pos_];
  auto where = [&] { return " at offset " + std::to_string(at); };
  switch (type) {
    case static_cast<uint8_t>(RecordType::kPacket): {
      // The fixed part is 7 bytes: type (1), status (4) and length (2). It must be present before
      // the loads below read it.
      if (file_.size() - pos_ < 7) {
        error = "packet record cut short" + where();
        return false;
      }
      const uint32_t status = LoadLe32(&file_[pos_ + 1]);
      const uint16_t length = LoadLe16(&file_[pos_ + 5]);
      if (length > maxPacketSize_) {
        error = "packet of " + std::to_string(length) + " bytes, longer than the packet size " +
                std::to_string(maxPacketSize_) + where();
        return false;
      }
      // Compares against what is left rather than adding to pos_; the check above keeps the
      // subtraction from wrapping. With 8 bytes left and a length of 3, 8 - 7 = 1 is less than 3,
      // so the record is cut short.
      if (file_.size() - pos_ - 7 < length) {
        error = "packet record cut short" + where();
        return false;
      }
      record.type = RecordType::kPacket;
      record.status = status;
      record.bytes = file_.subspan(pos_ + 7, length);
      record.offset = at;
      pos_ += 7 + length;
      return true;
    }
    case static_cast<uint8_t>(RecordType::kStillRequest):
      record.type = RecordType::kStillRequest;
      record.status = 0;
      record.bytes = {};
      record.offset = at;
      pos_ += 1;
      return true;
    default:
      // pos_ stays on the bad record, so calling again gives the same error instead of resuming at
      // a guessed place.
      error = "unknown record type " + std::to_string(type) + where();
      return false;
  }
}

CaptureWriter::CaptureWriter(std::FILE* out)
    : sink_([out](std::span<const uint8_t> bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
      }) {}

bool CaptureWriter::Put(std::span<const uint8_t> bytes) {
  // After one failure the sink is not called again, so nothing is appended behind a gap. Empty
  // input skips the sink and just reports the current state.
  if (ok_ && !bytes.empty() && !sink_(bytes)) ok_ = false;
  return ok_;
}

bool CaptureWriter::WriteHeader(const CaptureHeader& h) {
  uint8_t bytes[kCaptureHeaderSize];
  std::memcpy(bytes, kCaptureMagic, sizeof kCaptureMagic);
  LeWriter w(std::span<uint8_t>(bytes).subspan(8));
  w.U32(h.maxPacketSize);
  w.U32(h.formatIndex);
  w.U32(h.averageFrameTime);
  w.U32(h.storedClock);
  w.U32(h.ferProbationLength);
  w.U32(h.msToSkipPackets);
  return Put(bytes);
}

bool CaptureWriter::WritePacket(uint32_t status, std::span<const uint8_t> bytes) {
  // The length field has 16 bits, so a larger packet fails the writer for good rather than being
  // stored with a truncated length. The limit from the header is not checked here.
  if (bytes.size() > 0xFFFF) return ok_ = false;
  uint8_t head[7];
  head[0] = static_cast<uint8_t>(RecordType::kPacket);
  StoreLe32(&head[1], status);
  StoreLe16(&head[5], static_cast<uint16_t>(bytes.size()));
  return Put(head) && Put(bytes);
}

bool CaptureWriter::WriteStillRequest() {
  const uint8_t type = static_cast<uint8_t>(RecordType::kStillRequest);
  return Put(std::span<const uint8_t>(&type, 1));
}

}  // namespace zkm37::usbcam
