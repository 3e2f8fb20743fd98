#include "platform/ks/ks_payloads.h"

#include <gtest/gtest.h>

namespace zkm37::ks {
namespace {

// Builds a payload of whole 32-bit fields, so U32s({5, 333333, 0}) is 12 bytes and leaving out a
// value makes it 4 bytes short.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) EncodeU32(v, out);
  return out;
}

TEST(KsPayloads, GuidTextKeepsTheInMemoryByteOrder) {
  auto g = ParseGuid("{C6E13360-30AC-11d0-A18C-00A0C9118956}");
  ASSERT_TRUE(g);
  // 0xC6E13360 is stored as 60 33 E1 C6, and the next field, 0x30AC, starts at byte 4 with AC.
  EXPECT_EQ(g->bytes[0], 0x60);  // first field little-endian
  EXPECT_EQ(g->bytes[4], 0xAC);
  EXPECT_EQ(g->bytes[8], 0xA1);  // last eight bytes as written
  EXPECT_EQ(FormatGuid(*g), "C6E13360-30AC-11D0-A18C-00A0C9118956");
  // In turn: empty, one digit short, a wrong separator, a letter that is no hex digit, and an
  // opening brace that is never closed.
  for (const char* bad :
       {"", "C6E13360-30AC-11d0-A18C-00A0C911895", "C6E13360+30AC-11d0-A18C-00A0C9118956",
        "G6E13360-30AC-11d0-A18C-00A0C9118956", "{C6E13360-30AC-11d0-A18C-00A0C9118956"}) {
    EXPECT_FALSE(ParseGuid(bad)) << bad;
  }
}

TEST(KsPayloads, AnswersSurviveTheRoundTrip) {
  DeviceInfo info{3, kDeviceEmulated, 2, "ZKM37 #1", "USB\\VID_7F5A&PID_0450"};
  std::vector<uint8_t> bytes;
  EncodeDeviceInfo(info, bytes);
  auto back = ParseDeviceInfo(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, info.name);
  EXPECT_EQ(back->hardwareId, info.hardwareId);
  EXPECT_EQ(back->flags, info.flags);
  bytes.push_back(0);  // trailing garbage
  EXPECT_FALSE(ParseDeviceInfo(bytes));

  StreamInfo stream;
  stream.formats.push_back({640, 480, 460800, 0x30323449, 333333, 10000000});
  bytes.clear();
  EncodeStreamInfo(stream, bytes);
  auto s = ParseStreamInfo(bytes);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->formats.size(), 1u);
  EXPECT_EQ(s->formats[0].maxFrameTime, 10000000u);
  bytes.pop_back();
  EXPECT_FALSE(ParseStreamInfo(bytes));

  bytes.clear();
  EncodePacketCapShortfall({128, 640}, bytes);
  const auto shortfall = ParsePacketCapShortfall(bytes);
  ASSERT_TRUE(shortfall);
  EXPECT_EQ(shortfall->packetCap, 128u);
  EXPECT_EQ(shortfall->smallestPacket, 640u);
  EXPECT_FALSE(ParsePacketCapShortfall({}));  // the answer of any other refusal

  // The picture timing: sequence, then three 64-bit microsecond times.
  bytes.clear();
  EncodePictureTiming({9, 0x0102030405060708ull, 2000001, 2000250}, bytes);
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(bytes[4], 0x08);  // packet time, low byte first
  EXPECT_EQ(bytes[11], 0x01);
  EXPECT_EQ(bytes[12], 0x81);  // 2000001 = 0x1E8481
  EXPECT_EQ(bytes[20], 0x7A);  // 2000250 = 0x1E857A
  const auto timing = ParsePictureTiming(bytes);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->sequence, 9u);
  EXPECT_EQ(timing->packetUs, 0x0102030405060708ull);
  EXPECT_EQ(timing->queuedUs, 2000001u);
  EXPECT_EQ(timing->answeredUs, 2000250u);
  bytes.push_back(0);
  EXPECT_FALSE(ParsePictureTiming(bytes));
}

// Requests of the wrong size or with a field out of range do not parse.
TEST(KsPayloads, MalformedRequestsAreRefused) {
  // 4 is refused and 3 accepted, which marks the upper edge of the range.
  EXPECT_FALSE(ParseSetState(U32s({4})));
  EXPECT_FALSE(ParseSetState({}));
  EXPECT_TRUE(ParseSetState(U32s({3})));
  EXPECT_FALSE(ParseReadFrame(U32s({kMaxReadTimeoutMs + 1})));
  EXPECT_FALSE(ParseReadFrame(U32s({1, 2})));
  // The accepted values lie between 0 and 5, both of which are refused.
  EXPECT_FALSE(ParsePower(U32s({0})));
  EXPECT_FALSE(ParsePower(U32s({5})));
  EXPECT_TRUE(ParsePower(U32s({4})));
  EXPECT_FALSE(ParseButton(U32s({3})));
  EXPECT_FALSE(ParseOpenStream(U32s({5, 0, 0})));  // no frame time
  EXPECT_TRUE(ParseOpenStream(U32s({5, 333333, 0})));
  EXPECT_FALSE(ParseOpenStream(U32s({5, 333333})));
  EXPECT_FALSE(ParseIntersectionRequest(U32s({640, 480, 0, 0})));
}

// The proc-amp GUID's bytes, then id and flags: a property header as it
// stands on the wire.
std::vector<uint8_t> Header(uint32_t id, uint32_t flags, size_t dataSize = 0) {
  std::vector<uint8_t> bytes = {0x60, 0x33, 0xE1, 0xC6, 0xAC, 0x30, 0xD0, 0x11,
                                0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56};
  for (uint32_t v : {id, flags}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  bytes.resize(bytes.size() + dataSize, 0);
  return bytes;
}

TEST(KsPayloads, PropertyBuffersMustMatchTheirRequest) {
  const std::vector<uint8_t> get = Header(4, 1, 16);
  auto p = ParsePropertyRequest(Code::kGetProperty, get);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->header.set, wire::kPropSetVideoProcAmp);
  EXPECT_EQ(p->header.id, 4u);
  EXPECT_EQ(p->buffer.size(), 40u);
  EXPECT_FALSE(ParsePropertyRequest(Code::kSetProperty, get));  // flags say get
  EXPECT_FALSE(ParsePropertyRequest(Code::kGetProperty, std::span(get).first(23)));
  EXPECT_FALSE(ParsePropertyRequest(Code::kGetProperty, Header(4, 3)));  // get and set
  EXPECT_FALSE(ParsePropertyRequest(Code::kGetProperty, Header(4, 1, kMaxPropertyBuffer)));
}

}  // namespace
}  // namespace zkm37::ks
