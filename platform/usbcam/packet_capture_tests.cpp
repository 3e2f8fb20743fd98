/*
 * Writes captures into memory with CaptureWriter and reads them back with CaptureReader. One test
 * checks the sizes, contents and offsets of a good file; the other runs a table of broken files,
 * each of which must produce a message containing a given text. The broken ones are hand-made
 * bytes, headers with a bad value, or a good header followed by raw record bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/usbcam/packet_capture.h"

namespace zkm37::usbcam {
namespace {

std::vector<uint8_t> Write(const CaptureHeader& h,
                           const std::function<void(CaptureWriter&)>& body) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  CaptureWriter w(f);
  w.WriteHeader(h);
  body(w);
  EXPECT_TRUE(w.ok());
  // The stream must be closed before buf and len are read: open_memstream brings them up to date
  // only on a flush or close. The buffer then belongs to the caller, hence the free below.
  std::fclose(f);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

TEST(PacketCapture, RoundTrip) {
  CaptureHeader h;
  h.maxPacketSize = 4;
  h.formatIndex = 5;
  h.storedClock = 1234;
  const uint8_t header[] = {0xFE, 1, 2, 3};
  const auto file = Write(h, [&](CaptureWriter& w) {
    w.WritePacket(0, header);
    w.WritePacket(2, {});
    w.WriteStillRequest();
  });
  // The 32-byte header, a packet of 7 + 4 bytes, an empty packet of 7, and a still request of 1.
  ASSERT_EQ(file.size(), 32u + 11 + 7 + 1);
  CaptureReader r(file);
  CaptureHeader back;
  std::string why;
  ASSERT_TRUE(r.ReadHeader(back, why)) << why;
  EXPECT_EQ(back.formatIndex, 5u);
  EXPECT_EQ(back.storedClock, 1234u);
  CaptureRecord rec;
  ASSERT_TRUE(r.Next(rec, why));
  EXPECT_EQ(rec.type, RecordType::kPacket);
  EXPECT_EQ(std::vector<uint8_t>(rec.bytes.begin(), rec.bytes.end()),
            std::vector<uint8_t>(header, header + 4));
  ASSERT_TRUE(r.Next(rec, why));
  EXPECT_EQ(rec.status, 2u);
  EXPECT_TRUE(rec.bytes.empty());
  ASSERT_TRUE(r.Next(rec, why));
  EXPECT_EQ(rec.type, RecordType::kStillRequest);
  EXPECT_EQ(rec.offset, 32u + 11 + 7);
  // A false result with an empty message is the clean end of the file, so both halves need
  // checking.
  EXPECT_FALSE(r.Next(rec, why));
  EXPECT_TRUE(why.empty());
}

TEST(PacketCapture, BadFilesSayWhatAndWhere) {
  CaptureHeader good;
  good.maxPacketSize = 4;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* says;
  };
  // The appended bytes follow a header that passes, so the first record starts at offset 32, the
  // offset the messages must name.
  auto withBody = [&](std::vector<uint8_t> body) {
    auto f = Write(good, [](CaptureWriter&) {});
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  // Works because WriteHeader does not validate; if it did, these files could not be built this
  // way.
  auto badHeader = [&](auto change) {
    CaptureHeader h = good;
    change(h);
    return Write(h, [](CaptureWriter&) {});
  };
  const Case cases[] = {
      {"short", {'Z', 'K', 'M'}, "shorter than its 32-byte header"},
      {"magic", std::vector<uint8_t>(32, 'x'), "does not start with"},
      {"P zero", badHeader([](CaptureHeader& h) { h.maxPacketSize = 0; }), "packet size 0"},
      {"P big", badHeader([](CaptureHeader& h) { h.maxPacketSize = 1024; }), "packet size 1024"},
      {"format", badHeader([](CaptureHeader& h) { h.formatIndex = 6; }), "format index 6"},
      {"frame time", badHeader([](CaptureHeader& h) { h.averageFrameTime = 0; }),
       "average frame time 0"},
      {"type", withBody({9}), "unknown record type 9 at offset 32"},
      {"cut head", withBody({1, 0, 0}), "cut short at offset 32"},
      {"cut body", withBody({1, 0, 0, 0, 0, 3, 0, 0xFE}), "cut short at offset 32"},
      {"too long", withBody({1, 0, 0, 0, 0, 5, 0, 1, 2, 3, 4, 5}),
       "longer than the packet size 4 at offset 32"},
  };
  for (const auto& c : cases) {
    CaptureReader r(c.file);
    CaptureHeader h;
    CaptureRecord rec;
    std::string why;
    // A refused header leaves its message in why. Otherwise the loop runs until Next fails, and
    // why holds the message of the bad record.
    if (r.ReadHeader(h, why)) {
      while (r.Next(rec, why)) {
      }
    }
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
}  // namespace zkm37::usbcam
