#include "platform/ks/ks_payloads.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/byte_io.h"

namespace zkm37::ks {
namespace {

void PutU16(uint16_t v, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first: 333333 (0x51615) becomes 15 16 05 00 00 00 00 00.
void PutU64(uint64_t v, std::vector<uint8_t>& out) {
  EncodeU32(static_cast<uint32_t>(v), out);
  EncodeU32(static_cast<uint32_t>(v >> 32), out);
}
uint64_t TakeU64(LeReader& r) {
  // Read in a statement of its own because C++ does not fix the order in which the operands of |
  // are evaluated; in one expression the halves could be swapped.
  const uint64_t low = r.U32();
  return low | (static_cast<uint64_t>(r.U32()) << 32);
}
void PutText(const std::string& s, std::vector<uint8_t>& out) {
  // Longer text is cut to kMaxNameLength bytes, since TakeText refuses anything longer. The limit
  // also keeps the length within 16 bits.
  const size_t n = std::min(s.size(), kMaxNameLength);
  PutU16(static_cast<uint16_t>(n), out);
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}
std::optional<std::string> TakeText(LeReader& r) {
  const uint16_t n = r.U16();
  // The length is checked before it is used, so a bad one never reaches Bytes.
  if (!r.ok() || n > kMaxNameLength) return std::nullopt;
  const std::span<const uint8_t> bytes = r.Bytes(n);
  if (!r.ok()) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A dash lands here too, which is how ParseGuid notices one in the wrong place.
  return -1;
}

}  // namespace

std::optional<Guid> ParseGuid(std::string_view text) {
  // 38 characters are the 36 of the plain form plus a pair of braces; a single brace leaves a
  // length that fails the next test.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // Fields of 8, 4, 4, 4 and 12 hex digits; the first three are stored little-endian.
  uint8_t digits[16];
  // Counts whole bytes, not digits. Each group has an even number of digits, so a pair never spans
  // a dash.
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0 || count >= 16) return std::nullopt;
    digits[count++] = static_cast<uint8_t>(high * 16 + low);
    // Skips the low digit; the loop's own increment then moves on to the next pair.
    ++i;
  }
  if (count != 16) return std::nullopt;
  Guid g;
  // order[i] is the place in the text of stored byte i. Text starting 00112233-4455-6677 is stored
  // as 33 22 11 00 55 44 77 66; the last eight bytes keep their order.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < 16; ++i) g.bytes[i] = digits[order[i]];
  return g;
}

// Applies the same byte swaps as ParseGuid in reverse. The result is upper case without braces, so
// text parsed from another style comes back normalised. It takes 36 characters and a terminator,
// which fit the 40-byte buffer.
std::string FormatGuid(const Guid& g) {
  const auto& b = g.bytes;
  char text[40];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

void EncodeU32(uint32_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void EncodeDeviceInfo(const DeviceInfo& v, std::vector<uint8_t>& out) {
  EncodeU32(v.deviceState, out);
  EncodeU32(v.flags, out);
  EncodeU32(v.streamState, out);
  PutText(v.name, out);
  PutText(v.hardwareId, out);
}

std::optional<DeviceInfo> ParseDeviceInfo(std::span<const uint8_t> p) {
  LeReader r(p);
  DeviceInfo v;
  // These three reads have no check of their own; the ok() tests in TakeText and below decide
  // whether the payload was long enough.
  v.deviceState = r.U32();
  v.flags = r.U32();
  v.streamState = r.U32();
  auto name = TakeText(r);
  if (!name) return std::nullopt;
  auto hardwareId = TakeText(r);
  // Bytes left over after the second text make the payload malformed, just as missing ones do.
  if (!hardwareId || !r.ok() || r.remaining() != 0) return std::nullopt;
  v.name = std::move(*name);
  v.hardwareId = std::move(*hardwareId);
  return v;
}

void EncodeStreamInfo(const StreamInfo& v, std::vector<uint8_t>& out) {
  EncodeU32(v.possibleInstances, out);
  // The count is written as it is, but ParseStreamInfo refuses more than kMaxFormats, so a longer
  // list would not be readable at the other end.
  EncodeU32(static_cast<uint32_t>(v.formats.size()), out);
  for (const FormatInfo& f : v.formats) {
    EncodeU32(f.width, out);
    EncodeU32(f.height, out);
    EncodeU32(f.imageSize, out);
    EncodeU32(f.fourcc, out);
    PutU64(f.minFrameTime, out);
    PutU64(f.maxFrameTime, out);
  }
}

std::optional<StreamInfo> ParseStreamInfo(std::span<const uint8_t> p) {
  LeReader r(p);
  StreamInfo v;
  v.possibleInstances = r.U32();
  const uint32_t count = r.U32();
  // One format takes 4 * 4 + 2 * 8 = 32 bytes, so two formats need exactly 64 after the count.
  // Testing the count first keeps the product at 512 or less, where it cannot wrap. The reads in
  // the loop rely on this check.
  if (!r.ok() || count > kMaxFormats || r.remaining() != count * 32u) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    FormatInfo f;
    f.width = r.U32();
    f.height = r.U32();
    f.imageSize = r.U32();
    f.fourcc = r.U32();
    f.minFrameTime = TakeU64(r);
    f.maxFrameTime = TakeU64(r);
    v.formats.push_back(f);
  }
  return v;
}

void EncodeIntersectionRequest(const IntersectionRequest& v, std::vector<uint8_t>& out) {
  EncodeU32(v.width, out);
  EncodeU32(v.height, out);
  EncodeU32(v.fourcc, out);
  PutU64(v.averageFrameTime, out);
}

std::optional<IntersectionRequest> ParseIntersectionRequest(std::span<const uint8_t> p) {
  // Three u32 and one u64: 3 * 4 + 8 = 20.
  if (p.size() != 20) return std::nullopt;
  LeReader r(p);
  IntersectionRequest v;
  v.width = r.U32();
  v.height = r.U32();
  v.fourcc = r.U32();
  v.averageFrameTime = TakeU64(r);
  return v;
}

void EncodeIntersectionAnswer(const IntersectionAnswer& v, std::vector<uint8_t>& out) {
  EncodeU32(v.formatIndex, out);
  EncodeU32(v.width, out);
  EncodeU32(v.height, out);
  EncodeU32(v.imageSize, out);
  PutU64(v.averageFrameTime, out);
  EncodeU32(v.bitRate, out);
}

std::optional<IntersectionAnswer> ParseIntersectionAnswer(std::span<const uint8_t> p) {
  // Five u32 and one u64: 5 * 4 + 8 = 28.
  if (p.size() != 28) return std::nullopt;
  LeReader r(p);
  IntersectionAnswer v;
  v.formatIndex = r.U32();
  v.width = r.U32();
  v.height = r.U32();
  v.imageSize = r.U32();
  v.averageFrameTime = TakeU64(r);
  v.bitRate = r.U32();
  return v;
}

void EncodeOpenStream(const OpenStreamRequest& v, std::vector<uint8_t>& out) {
  EncodeU32(v.formatIndex, out);
  PutU64(v.averageFrameTime, out);
}

std::optional<OpenStreamRequest> ParseOpenStream(std::span<const uint8_t> p) {
  if (p.size() != 12) return std::nullopt;
  LeReader r(p);
  OpenStreamRequest v;
  v.formatIndex = r.U32();
  v.averageFrameTime = TakeU64(r);
  // A frame time of zero is refused here, whereas ParseIntersectionRequest lets it through.
  if (v.averageFrameTime == 0) return std::nullopt;
  return v;
}

std::optional<StreamState> ParseSetState(std::span<const uint8_t> p) {
  if (p.size() != 4) return std::nullopt;
  const uint32_t s = LoadLe32(p.data());
  // The value is unsigned, so the upper bound is enough. It relies on kRun being the highest state
  // and on the states having no gaps.
  if (s > static_cast<uint32_t>(StreamState::kRun)) return std::nullopt;
  return static_cast<StreamState>(s);
}

std::optional<uint32_t> ParseReadFrame(std::span<const uint8_t> p) {
  if (p.size() != 4) return std::nullopt;
  const uint32_t timeout = LoadLe32(p.data());
  // The limit itself is allowed: 10000 parses, 10001 does not. Zero parses too.
  if (timeout > kMaxReadTimeoutMs) return std::nullopt;
  return timeout;
}

void EncodeFrameHeader(const FrameHeader& v, std::vector<uint8_t>& out) {
  EncodeU32(v.sequence, out);
  EncodeU32(v.dropped, out);
  PutU64(v.timeMs, out);
}

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> p) {
  // Only a minimum, because the picture follows the header in the same payload; CameraStream::Read
  // checks the full length.
  if (p.size() < kFrameHeaderSize) return std::nullopt;
  LeReader r(p);
  FrameHeader v;
  v.sequence = r.U32();
  v.dropped = r.U32();
  v.timeMs = TakeU64(r);
  return v;
}

void EncodePictureTiming(const PictureTiming& v, std::vector<uint8_t>& out) {
  EncodeU32(v.sequence, out);
  PutU64(v.packetUs, out);
  PutU64(v.queuedUs, out);
  PutU64(v.answeredUs, out);
}

std::optional<PictureTiming> ParsePictureTiming(std::span<const uint8_t> p) {
  if (p.size() != kPictureTimingSize) return std::nullopt;
  LeReader r(p);
  PictureTiming v;
  v.sequence = r.U32();
  v.packetUs = TakeU64(r);
  v.queuedUs = TakeU64(r);
  v.answeredUs = TakeU64(r);
  return v;
}

void EncodePacketCapShortfall(const PacketCapShortfall& v, std::vector<uint8_t>& out) {
  EncodeU32(v.packetCap, out);
  EncodeU32(v.smallestPacket, out);
}

std::optional<PacketCapShortfall> ParsePacketCapShortfall(std::span<const uint8_t> p) {
  if (p.size() != kPacketCapShortfallSize) return std::nullopt;
  return PacketCapShortfall{LoadLe32(p.data()), LoadLe32(p.data() + 4)};
}

std::optional<uint32_t> ParsePower(std::span<const uint8_t> p) {
  if (p.size() != 4) return std::nullopt;
  const uint32_t state = LoadLe32(p.data());
  // Zero needs its own test because the power states start at 1.
  if (state < 1 || state > 4) return std::nullopt;
  return state;
}

std::optional<ButtonAction> ParseButton(std::span<const uint8_t> p) {
  if (p.size() != 4) return std::nullopt;
  const uint32_t a = LoadLe32(p.data());
  if (a > static_cast<uint32_t>(ButtonAction::kClick)) return std::nullopt;
  return static_cast<ButtonAction>(a);
}

std::optional<PropertyRequest> ParsePropertyRequest(Code code, std::span<const uint8_t> p) {
  const std::optional<wire::PropertyHeader> header = wire::ReadPropertyHeader(p);
  if (!header || p.size() > kMaxPropertyBuffer) return std::nullopt;
  const uint32_t wanted = code == Code::kGetProperty   ? wire::kPropertyFlagGet
                          : code == Code::kSetProperty ? wire::kPropertyFlagSet
                                                       : 0;
  const uint32_t both = wire::kPropertyFlagGet | wire::kPropertyFlagSet;
  if (wanted == 0 || (header->flags & both) != wanted) return std::nullopt;
  return PropertyRequest{*header, p};
}

}  // namespace zkm37::ks
