// The camera's packet stream: its format, the pictures in it (decoded by
// libjpeg-turbo after putting JPEG headers back), the uploaded tables, the
// scripted faults and the seed.
#include <gtest/gtest.h>

// clang-format off
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <jpeglib.h>
// clang-format on

#include "emulator/video/camera_host.h"
#include "emulator/video/video_camera.h"
#include "platform/kernel/virtual_clock.h"

namespace zkm37::emulator {
namespace {

using usb::IsoPacket;
using usb::UsbStatus;

// ---- A small independent frame reassembler -------------------------------

struct Frame {
  // Index of the NextIsoPacket call that returned the header, counted from 0 in each Capture. The
  // tests also use it as the pattern's time in milliseconds, so one tick stands for one
  // millisecond.
  uint64_t headerTick = 0;
  // With the marker gone, byte n of the header packet is bytes[n - 1]. The first 13 bytes are the
  // camera header and the scan follows at once in the same packet.
  std::vector<uint8_t> bytes;  // payloads without markers, header packet first
  // Goes from true to false and never back within a frame. A damaged frame is still kept in the
  // list, with the refused packets' bytes missing.
  bool intact = true;
};

// Frames from one header packet to the next; a frame with a bad packet, a
// wrong length or a sequence gap is marked not intact.
class Reassembler {
 public:
  // The size a non-empty packet must have, marker included. Capture passes the size that belongs
  // to the chosen alternate setting.
  explicit Reassembler(size_t packetSize) : p_(packetSize) {}

  // Takes packets in tick order. A header closes the open frame and starts the next, so a frame is
  // listed once the following header has arrived; the last one of a recording stays in current_.
  void Feed(uint64_t tick, const IsoPacket& packet) {
    if (packet.status != UsbStatus::kSuccess ||
        (!packet.bytes.empty() && packet.bytes.size() != p_)) {
      // The packet's bytes are not used and expected_ does not advance, so the data packet after a
      // bad one fails the sequence check as well.
      if (open_) current_.intact = false;
      return;
    }
    // Empty packets and filler neither close a frame nor mark it. A dropped packet therefore shows
    // up through the number of the next data packet, and a dropped last packet leaves intact true.
    if (packet.bytes.empty() || packet.bytes[0] == 0xFF) return;
    const uint8_t marker = packet.bytes[0];
    if (marker == 0xFE) {
      if (open_) frames.push_back(std::move(current_));
      current_ = Frame{tick, {}, true};
      open_ = true;
      expected_ = 0;
    } else if (!open_) {
      // Data before the first header belongs to a frame whose start was not recorded, as when a
      // second Capture begins in the middle of one.
      return;
    } else if (marker != expected_) {
      // After a gap expected_ stays where it was: waiting for 2 and getting 3, the frame also
      // refuses 4, 5 and so on, until the numbers wrap round to 2 or a header arrives.
      current_.intact = false;
      return;
    } else {
      // Data markers run from 0 to 127 and then start again at 0, which keeps them apart from the
      // 0xFE and 0xFF markers.
      expected_ = (expected_ + 1) % 128;
    }
    current_.bytes.insert(current_.bytes.end(), packet.bytes.begin() + 1, packet.bytes.end());
  }

  std::vector<Frame> frames;

 private:
  size_t p_;
  bool open_ = false;
  Frame current_;
  // Marker the next data packet must carry. The header has no number of its own, so the first data
  // packet after it is 0.
  uint8_t expected_ = 0;
};

// ---- Decoding a frame with libjpeg-turbo ----------------------------------

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The JPEG stream the frame's scan belongs in: tables, frame and scan
// headers, the scan with its 0xFF bytes stuffed again, end of image. No
// Huffman tables: the decoder supplies the standard ones when none are given.
std::vector<uint8_t> PutHeadersBack(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h,
                                    const QuantTablePair& tables) {
  std::vector<uint8_t> j = {0xFF, 0xD8};
  for (int t = 0; t < 2; ++t) {
    // Segment length 67 is 2 length bytes, 1 byte for precision and table number, and 64 entries.
    // A high half of 0 in that byte means 8-bit entries.
    j.insert(j.end(), {0xFF, 0xDB, 0, 67, static_cast<uint8_t>(t)});
    // The camera's tables are in row order but JPEG wants zigzag order: entry k = 2 comes from
    // index 8, the first column of the second row.
    for (int k = 0; k < 64; ++k) j.push_back((t == 0 ? tables.luma : tables.chroma)[kZigzag[k]]);
  }
  // Baseline frame header, 17 bytes long: 8 fixed and 3 for each of 3 components. Height comes
  // before width, so 640x480 gives 1, 0xE0, 2, 0x80. Component 1 is sampled 2x2 with table 0, the
  // two colour components 1x1 with table 1, which makes 16x16 pixel units.
  j.insert(j.end(), {0xFF, 0xC0, 0, 17, 8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 3, 1, 0x22, 0, 2, 0x11,
                     1, 3, 0x11, 1});
  // Scan header, 12 bytes long. Luma uses Huffman tables 0 and both colour components tables 1; 0,
  // 63, 0 says that one scan carries all coefficients at full precision.
  j.insert(j.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
  // Starts behind the 13-byte camera header. The padding at the end of the last packet is copied
  // too, since the frame does not say where its scan ends.
  for (size_t i = 13; i < frame.size(); ++i) {
    j.push_back(frame[i]);
    // In a JPEG scan a bare 0xFF begins a marker. Following it with 0x00 makes the decoder read it
    // as data; without that it would take the next byte for a marker code.
    if (frame[i] == 0xFF) j.push_back(0x00);
  }
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// Row by row without gaps: y has w * h samples, cb and cr a quarter of that, one for each 2x2
// block of pixels.
struct Planes {
  std::vector<uint8_t> y, cb, cr;
};

struct DecodeTrap {
  // Has to stay the first member: libjpeg hands the callbacks a pointer to this part, and they
  // cast it back to the whole DecodeTrap.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  int warnings;
};

extern "C" {

static void TestErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<DecodeTrap*>(cinfo->err)->jump, 1);
}
static void TestEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<DecodeTrap*>(cinfo->err)->warnings;
}

}  // extern "C"

// Decodes into the planes (already sized). No objects with destructors in
// here: a decoder error longjmps back. Returns 1 when the whole picture
// decoded without an error or a warning.
int DecodeRaw(const uint8_t* jpeg, size_t size, uint32_t w, uint32_t h, uint8_t* y, uint8_t* cb,
              uint8_t* cr) {
  jpeg_decompress_struct cinfo;
  DecodeTrap trap;
  // Fills in all the default handlers, so the two replacements have to come after it. It knows
  // nothing of the warnings counter, which is cleared separately.
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = TestErrorExit;
  trap.mgr.emit_message = TestEmitMessage;
  trap.warnings = 0;
  // Must be armed before the first libjpeg call that can fail. The direct call returns 0 and goes
  // on; a jump from TestErrorExit arrives here with 1 and releases the decoder.
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width != w || cinfo.image_height != h) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Raw output skips upsampling and colour conversion, so the planes are compared in the camera's
  // own sampling. It has to be set between reading the header and starting.
  cinfo.raw_data_out = TRUE;
  jpeg_start_decompress(&cinfo);
  JSAMPROW yr[16], cbr[8], crr[8];
  JSAMPARRAY planes[3] = {yr, cbr, crr};
  // Each pass yields one row of 16x16 units: 16 luma lines and 8 lines of each colour plane. Width
  // and height must be multiples of 16, or the rows would not fit the planes; 240 lines take 15
  // passes.
  while (cinfo.output_scanline < h) {
    const size_t row = cinfo.output_scanline;
    for (size_t r = 0; r < 16; ++r) yr[r] = y + (row + r) * w;
    for (size_t r = 0; r < 8; ++r) {
      // Colour rows run at half the luma position: with row = 32, r = 5 points at colour row 21.
      cbr[r] = cb + (row / 2 + r) * (w / 2);
      crr[r] = cr + (row / 2 + r) * (w / 2);
    }
    jpeg_read_raw_data(&cinfo, planes, 16);
  }
  // Not finish: the bytes after the scan (packet padding) are not the JPEG's.
  jpeg_abort_decompress(&cinfo);
  const int ok = trap.warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// Owns the vectors so that DecodeRaw can be left by longjmp without skipping destructors. It does
// not look at frame.intact; a frame with missing packets is simply given to the decoder.
bool DecodeFrame(const Frame& frame, uint32_t w, uint32_t h, const QuantTablePair& tables,
                 Planes& out) {
  const std::vector<uint8_t> jpeg = PutHeadersBack(frame.bytes, w, h, tables);
  out.y.assign(size_t{w} * h, 0);
  out.cb.assign(size_t{w} * h / 4, 0);
  out.cr.assign(size_t{w} * h / 4, 0);
  return DecodeRaw(jpeg.data(), jpeg.size(), w, h, out.y.data(), out.cb.data(), out.cr.data()) == 1;
}

// A scene in the camera's sampling, by the test's own colour conversion.
Planes ToPlanes(const RgbImage& rgb) {
  const uint32_t w = rgb.width, h = rgb.height;
  Planes p;
  p.y.resize(size_t{w} * h);
  p.cb.resize(size_t{w} * h / 4);
  p.cr.resize(size_t{w} * h / 4);
  for (uint32_t yy = 0; yy < h; ++yy) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* q = &rgb.rgb[(size_t{yy} * w + x) * 3];
      // Full-range JPEG luma. The weights add up to 1, so white stays at 255 and the rounded value
      // fits a byte.
      p.y[size_t{yy} * w + x] =
          static_cast<uint8_t>(std::lround(0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2]));
    }
  }
  for (uint32_t yy = 0; yy < h; yy += 2) {
    for (uint32_t x = 0; x < w; x += 2) {
      double cb = 0, cr = 0;
      // Visits the 2x2 block as (0,0), (1,0), (0,1), (1,1), with d % 2 as column and d / 2 as row.
      // Width and height must be even.
      for (uint32_t d = 0; d < 4; ++d) {
        const uint8_t* q = &rgb.rgb[(size_t{yy + d / 2} * w + x + d % 2) * 3];
        cb += 128 - 0.168736 * q[0] - 0.331264 * q[1] + 0.5 * q[2];
        cr += 128 + 0.5 * q[0] - 0.418688 * q[1] - 0.081312 * q[2];
      }
      // The four values are averaged before rounding, so there is one rounding step for each
      // colour sample rather than four.
      p.cb[size_t{yy / 2} * (w / 2) + x / 2] = static_cast<uint8_t>(std::lround(cb / 4));
      p.cr[size_t{yy / 2} * (w / 2) + x / 2] = static_cast<uint8_t>(std::lround(cr / 4));
    }
  }
  return p;
}

// The pattern as the camera saw it.
Planes Expected(uint64_t seed, uint64_t timeMs, uint32_t w, uint32_t h) {
  RgbImage rgb;
  rgb.Resize(w, h);
  TestPattern(static_cast<uint32_t>(seed)).Render(timeMs, rgb);
  return ToPlanes(rgb);
}

// Peak signal-to-noise ratio in dB for 8-bit samples: a mean squared error of 65.025 gives 30 dB,
// and ten times that gives 20 dB. Equal planes would divide by zero and get 99 instead. The planes
// must have the same size.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / double(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ---- Running a camera -----------------------------------------------------

struct Recording {
  std::vector<IsoPacket> packets;  // one per tick
  std::vector<Frame> frames;
};

// Each call starts a new Reassembler and counts ticks from 0 again, while the camera carries on
// from where it was. packetSize must match the alternate setting, otherwise every non-empty packet
// counts as bad.
Recording Capture(VideoCamera& camera, int ticks, size_t packetSize) {
  Recording run;
  Reassembler frames(packetSize);
  for (int t = 0; t < ticks; ++t) {
    IsoPacket packet;
    camera.NextIsoPacket(packet);
    // Feed copies what it needs, so it has to see the packet before the packet is moved into the
    // recording.
    frames.Feed(static_cast<uint64_t>(t), packet);
    run.packets.push_back(std::move(packet));
  }
  run.frames = std::move(frames.frames);
  return run;
}

// An empty script means no faults. A script that does not parse fails the test but still returns a
// config without faults, so the caller keeps running.
VideoCameraConfig Config(const char* faults = "", uint64_t seed = 1) {
  VideoCameraConfig config;
  config.seed = seed;
  ScriptError error;
  auto script = ParseFaultScript(faults, &error);
  EXPECT_TRUE(script) << error.message;
  if (script) config.faults = *script;
  return config;
}

TEST(VideoStream, PacketsFollowTheWireFormat) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock);
  const Recording idle = Capture(camera, 5, 0);
  for (const IsoPacket& p : idle.packets) EXPECT_TRUE(p.bytes.empty());  // not capturing

  ASSERT_TRUE(StartStreaming(camera, 0x0505, 3, QualityTables(3), 3));  // 160x128, P = 512
  const Recording run = Capture(camera, 400, 512);
  int headers = 0, fillers = 0;
  // No marker equals -1, so a data packet before the first header, or after filler without a new
  // header, fails the comparison below.
  int expected = -1;
  for (const IsoPacket& p : run.packets) {
    EXPECT_EQ(p.status, UsbStatus::kSuccess);
    ASSERT_EQ(p.bytes.size(), 512u);
    if (p.bytes[0] == 0xFE) {
      ++headers;
      expected = 0;
      EXPECT_NE(p.bytes[4] | p.bytes[5], 0) << "link indicator";
    } else if (p.bytes[0] == 0xFF) {
      ++fillers;
      expected = -1;  // a frame's packets come back to back
    } else {
      EXPECT_EQ(p.bytes[0], expected);
      expected = (expected + 1) % 128;
    }
  }
  EXPECT_GT(fillers, 0);
  // 30 frames a second: headers 33 or 34 ms apart.
  ASSERT_GE(run.frames.size(), 10u);
  EXPECT_GE(headers, 12);
  for (size_t i = 1; i < run.frames.size(); ++i) {
    // A frame period of 33 1/3 ticks cannot be met exactly in whole ticks, so the gaps have to mix
    // 33 and 34.
    const uint64_t gap = run.frames[i].headerTick - run.frames[i - 1].headerTick;
    EXPECT_TRUE(gap == 33 || gap == 34) << gap;
  }
  // The camera header.
  const Frame& f = run.frames[2];
  EXPECT_EQ(f.bytes[0], 2);                                               // frame number
  // The packet count is 16 bits, low byte first, and includes the header packet. Each 512-byte
  // packet adds 511 bytes to the frame once its marker is gone.
  EXPECT_EQ(size_t(f.bytes[1] | f.bytes[2] << 8), f.bytes.size() / 511);  // packets
  EXPECT_EQ(f.bytes[3], 0x05);
  // Width and height are in units of 8 pixels: 20 for 160 and 16 for 128.
  EXPECT_EQ(f.bytes[5] * 8, 160);
  EXPECT_EQ(f.bytes[6] * 8, 128);
  EXPECT_EQ(f.bytes[7], 3);  // the quality type register
  // Compared with the headers counted above and not with run.frames, which lacks the frame still
  // open at the end.
  EXPECT_EQ(camera.FramesSent(), static_cast<uint64_t>(headers));

  // Capture off: empty packets, and the frame in flight is dropped.
  VendorOut(camera, 0x00, 0, 0x2000);
  const Recording stopped = Capture(camera, 3, 512);
  for (const IsoPacket& p : stopped.packets) EXPECT_TRUE(p.bytes.empty());
}

TEST(VideoStream, FramesShowThePatternAtEverySize) {
  for (const ImageSize& size : kImageSizes) {
    kernel::VirtualClock clock;
    VideoCamera camera(clock);
    const QuantTablePair tables = QualityTables(3);
    ASSERT_TRUE(StartStreaming(camera, size.index, 7, tables, 3));
    const Recording run = Capture(camera, 300, 1023);
    ASSERT_GE(run.frames.size(), 3u) << size.width;
    for (size_t i = 0; i < 3; ++i) {
      Planes got;
      ASSERT_TRUE(DecodeFrame(run.frames[i], size.width, size.height, tables, got)) << size.width;
      // The picture must be the pattern at the tick of the header packet, not at the time the last
      // packet goes out. Seed 1 has to match that of a camera built without a config.
      const Planes want = Expected(1, run.frames[i].headerTick, size.width, size.height);
      EXPECT_GT(Psnr(got.y, want.y), 30.0) << size.width << "x" << size.height << " frame " << i;
      EXPECT_GT(Psnr(got.cb, want.cb), 30.0) << size.width << "x" << size.height;
      EXPECT_GT(Psnr(got.cr, want.cr), 30.0) << size.width << "x" << size.height;
    }
    // The picture moves: successive frames differ.
    EXPECT_NE(run.frames[0].bytes, run.frames[1].bytes);
  }
}

TEST(VideoStream, FramesShowAStillPicture) {
  // A 90x50 picture of soft colour ramps, shown at 176x144 (cropped to aspect).
  RgbImage photo;
  photo.Resize(90, 50);
  for (uint32_t y = 0; y < 50; ++y) {
    for (uint32_t x = 0; x < 90; ++x) {
      uint8_t* q = &photo.rgb[(size_t{y} * 90 + x) * 3];
      // The ramps stay within a byte: red reaches 178, green 207, and blue falls to 62 at the far
      // corner.
      q[0] = static_cast<uint8_t>(x * 2);
      q[1] = static_cast<uint8_t>(60 + y * 3);
      q[2] = static_cast<uint8_t>(200 - x - y);
    }
  }
  VideoCameraConfig config;
  config.picture = std::make_shared<StillPictures>(std::vector<RgbImage>{photo}, 1000);
  kernel::VirtualClock clock;
  VideoCamera camera(clock, config);
  ASSERT_TRUE(StartStreaming(camera, 0x0504, 7, QualityTables(3), 3));
  const Recording run = Capture(camera, 100, 1023);
  ASSERT_FALSE(run.frames.empty());
  RgbImage shown;
  shown.Resize(176, 144);
  // Covering 176x144 from 90x50 takes a scale of 2.88 to fill the height, which makes about 259
  // columns, of which 176 fit. The expected picture comes from the shared scaler, so this checks
  // the camera's framing and coding, not the scaler itself.
  ScaleToCover(photo, shown);
  const Planes want = ToPlanes(shown);
  Planes got;
  ASSERT_TRUE(DecodeFrame(run.frames[0], 176, 144, QualityTables(3), got));
  EXPECT_GT(Psnr(got.y, want.y), 30.0);
  EXPECT_GT(Psnr(got.cb, want.cb), 30.0);
  EXPECT_GT(Psnr(got.cr, want.cr), 30.0);
}

TEST(VideoStream, SmallPacketsSlowTheFrameRate) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock);
  ASSERT_TRUE(StartStreaming(camera, 0x0501, 1, QualityTables(3), 3));  // 640x480 at 128 bytes
  const Recording run = Capture(camera, 3000, 128);
  ASSERT_GE(run.frames.size(), 2u);
  for (size_t i = 1; i < run.frames.size(); ++i) {
    // With 127 payload bytes a packet, the previous frame's size divided by 127 is the number of
    // ticks it took, header included. An equal gap leaves no room for filler.
    const uint64_t gap = run.frames[i].headerTick - run.frames[i - 1].headerTick;
    // Back to back: a frame starts as soon as the previous one is out.
    EXPECT_EQ(gap, run.frames[i - 1].bytes.size() / 127);
    // More than 128 data packets: the numbers wrap round and stay in sequence.
    EXPECT_GT(run.frames[i - 1].bytes.size() / 127, 130u);
    // Shows that the step from 127 to 0 is accepted as being in sequence.
    EXPECT_TRUE(run.frames[i - 1].intact);
  }
  Planes got;
  ASSERT_TRUE(DecodeFrame(run.frames[0], 640, 480, QualityTables(3), got));
  EXPECT_GT(Psnr(got.y, Expected(1, run.frames[0].headerTick, 640, 480).y), 30.0);
}

TEST(VideoStream, UploadedTablesDecideTheCoding) {
  // Quality 0 quantises finer than 3: more bytes, and only its own tables
  // decode it to the picture.
  std::vector<Frame> frames[2];
  const unsigned types[2] = {3, 0};
  for (int i = 0; i < 2; ++i) {
    kernel::VirtualClock clock;
    VideoCamera camera(clock);
    // The last argument stays 3 in both runs, so the tables are the one thing that differs.
    ASSERT_TRUE(StartStreaming(camera, 0x0503, 7, QualityTables(types[i]), 3));
    frames[i] = Capture(camera, 100, 1023).frames;
    ASSERT_FALSE(frames[i].empty());
  }
  const Frame& coarse = frames[0][0];
  const Frame& fine = frames[1][0];
  ASSERT_EQ(coarse.headerTick, fine.headerTick);  // the same picture
  // Skips the 13-byte camera header, so the difference has to lie in the scan.
  EXPECT_NE(std::vector<uint8_t>(coarse.bytes.begin() + 13, coarse.bytes.end()),
            std::vector<uint8_t>(fine.bytes.begin() + 13, fine.bytes.end()));
  EXPECT_GT(fine.bytes.size(), coarse.bytes.size());
  const Planes want = Expected(1, fine.headerTick, 320, 240);
  Planes right, wrong;
  ASSERT_TRUE(DecodeFrame(fine, 320, 240, QualityTables(0), right));
  // Decoding with the wrong tables still succeeds, because they do not affect how the Huffman
  // codes are read. The coefficients just come out at the wrong scale, which the low ratio below
  // shows.
  ASSERT_TRUE(DecodeFrame(fine, 320, 240, QualityTables(3), wrong));
  EXPECT_GT(Psnr(right.y, want.y), 35.0);
  EXPECT_LT(Psnr(wrong.y, want.y), 20.0);  // a wrong upload shows as a wrong picture
}

// ---- Faults ----------------------------------------------------------------

// Where each frame's packets went in a clean run: tick of (frame, packet).
uint64_t TickOf(const Recording& clean, size_t frame, size_t packet) {
  // Packet 0 is the header, so packet n carries marker n - 1 while n is at most 128. This relies
  // on a clean frame going out back to back; a frame number out of range throws.
  return clean.frames.at(frame).headerTick + packet;
}

bool SamePacket(const IsoPacket& a, const IsoPacket& b) {
  return a.status == b.status && a.bytes == b.bytes;
}

TEST(VideoStream, PacketFaultsAppearWhereScripted) {
  constexpr int kTicks = 200;
  kernel::VirtualClock cleanClock;
  VideoCamera cleanCamera(cleanClock, Config());
  ASSERT_TRUE(StartStreaming(cleanCamera, 0x0503, 6, QualityTables(3), 3));  // P = 896
  const Recording clean = Capture(cleanCamera, kTicks, 896);
  ASSERT_GE(clean.frames.size(), 4u);
  // Each frame must go on after packet 3, because a dropped or renumbered packet is noticed by
  // what follows it.
  ASSERT_GE(clean.frames[1].bytes.size() / 895, 5u);  // frames of several packets

  const uint64_t t = TickOf(clean, 1, 3);  // frame 1, data packet 2
  // The checks capture t and clean by reference, so both must outlive this table.
  const struct {
    std::string script;
    // Checks the faulty packet at tick t (and its neighbours).
    std::function<void(const Recording&)> check;
    bool restSame;  // every other tick as in the clean run
  } cases[] = {
      {"frame 1 packet 3 status error",
       [&](const Recording& r) {
         EXPECT_EQ(r.packets[t].status, UsbStatus::kError);
         // The error status comes with the full data, so a receiver has to look at the status to
         // notice it.
         EXPECT_EQ(r.packets[t].bytes, clean.packets[t].bytes);
       },
       true},
      {"frame 1 packet 3 length 100",
       [&](const Recording& r) {
         ASSERT_EQ(r.packets[t].bytes.size(), 100u);
         EXPECT_TRUE(std::equal(r.packets[t].bytes.begin(), r.packets[t].bytes.end(),
                                clean.packets[t].bytes.begin()));
       },
       true},
      {"frame 1 packet 3 length 1000",
       [&](const Recording& r) { EXPECT_EQ(r.packets[t].bytes.size(), 1000u); }, true},
      {"frame 1 packet 3 marker 9",
       [&](const Recording& r) {
         // Data packet 2 should carry marker 2; the 9 breaks the sequence although the packet's
         // length and status are good.
         EXPECT_EQ(r.packets[t].bytes[0], 9);
         EXPECT_FALSE(r.frames[1].intact);
       },
       true},
      {"frame 1 packet 3 drop",
       [&](const Recording& r) {
         EXPECT_TRUE(r.packets[t].bytes.empty());
         EXPECT_EQ(r.packets[t].status, UsbStatus::kSuccess);
         EXPECT_FALSE(r.frames[1].intact);  // the next packet skips a number
       },
       true},
      {"packet " + std::to_string(t) + " drop",
       [&](const Recording& r) { EXPECT_TRUE(r.packets[t].bytes.empty()); }, true},
      {"frame 1 packet 3 repeat",
       [&](const Recording& r) {
         // The repeat takes up a tick of its own and pushes the rest of the frame one tick later,
         // so restSame is false for this case. The filler before frame 2 absorbs the delay.
         EXPECT_TRUE(SamePacket(r.packets[t], clean.packets[t - 1]));  // data packet 1 again
         EXPECT_TRUE(SamePacket(r.packets[t + 1], clean.packets[t]));  // then on as planned
         EXPECT_FALSE(r.frames[1].intact);
         EXPECT_EQ(r.frames[2].headerTick, clean.frames[2].headerTick);  // caught up in the gap
       },
       false},
  };
  // Each case gets a new camera with the same seed and settings as the clean run, which is what
  // makes a tick-by-tick comparison possible.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    kernel::VirtualClock clock;
    VideoCamera camera(clock, Config(c.script.c_str()));
    ASSERT_TRUE(StartStreaming(camera, 0x0503, 6, QualityTables(3), 3));
    const Recording run = Capture(camera, kTicks, 896);
    c.check(run);
    if (c.restSame) {
      for (size_t i = 0; i < run.packets.size(); ++i) {
        if (i == t) continue;
        EXPECT_TRUE(SamePacket(run.packets[i], clean.packets[i])) << "tick " << i;
      }
    }
    // Other frames stay whole and decodable.
    Planes planes;
    EXPECT_TRUE(run.frames[2].intact);
    EXPECT_TRUE(DecodeFrame(run.frames[2], 320, 240, QualityTables(3), planes));
  }
}

// These are bytes 4 and 5 of the header packet, the pair the wire format test requires not to be
// both zero.
bool Blank(const Frame& f) {
  return f.bytes[3] == 0 && f.bytes[4] == 0;
}

TEST(VideoStream, FrameFaultsAppearWhereScripted) {
  // A failed ASSERT in here leaves the lambda, not the test, so the block that called it carries
  // on.
  auto start = [](VideoCamera& camera) {
    ASSERT_TRUE(StartStreaming(camera, 0x0505, 7, QualityTables(3), 3));
  };
  {
    SCOPED_TRACE("blank header");
    kernel::VirtualClock clock;
    VideoCamera camera(clock, Config("frame 2 blank"));
    start(camera);
    const Recording run = Capture(camera, 200, 1023);
    for (size_t i = 0; i < run.frames.size(); ++i) EXPECT_EQ(Blank(run.frames[i]), i == 2) << i;
  }
  {
    SCOPED_TRACE("blank until the image size is sent again");
    kernel::VirtualClock clock;
    VideoCamera camera(clock, Config("frame 1 blank-until-size"));
    start(camera);
    Recording run = Capture(camera, 150, 1023);
    ASSERT_GE(run.frames.size(), 4u);
    EXPECT_FALSE(Blank(run.frames[0]));
    for (size_t i = 1; i < run.frames.size(); ++i) EXPECT_TRUE(Blank(run.frames[i])) << i;
    // Sends the size already in use. Writing it again is what ends the blank frames, not a change
    // of value.
    VendorOut(camera, 0xA0, 0, 0x0505);
    // The frame in flight during the write may still be a blank one; its remaining data is
    // ignored, because the new Reassembler waits for a header.
    run = Capture(camera, 150, 1023);
    ASSERT_GE(run.frames.size(), 3u);
    for (const Frame& f : run.frames) EXPECT_FALSE(Blank(f));
  }
  {
    SCOPED_TRACE("long filler run");
    kernel::VirtualClock clock;
    VideoCamera camera(clock, Config("frame 2 filler 1200"));
    start(camera);
    const Recording run = Capture(camera, 1400, 1023);
    ASSERT_GE(run.frames.size(), 4u);
    const uint64_t gap = run.frames[2].headerTick - run.frames[1].headerTick;
    EXPECT_GE(gap, 1200u);
    // The upper bound leaves 40 ticks beyond the scripted filler, a little more than one frame
    // period.
    EXPECT_LE(gap, 1240u);
    int longest = 0, runLength = 0;
    for (const IsoPacket& p : run.packets) {
      runLength = p.bytes[0] == 0xFF ? runLength + 1 : 0;
      longest = std::max(longest, runLength);
    }
    EXPECT_GE(longest, 1200);
  }
  {
    SCOPED_TRACE("a camera that stops sending, until capture restarts");
    kernel::VirtualClock clock;
    VideoCamera camera(clock, Config("frame 3 stall silent"));
    start(camera);
    Recording run = Capture(camera, 2000, 1023);
    EXPECT_EQ(run.frames.size(), 2u);  // frames 0 and 1 (2 never ends: no header after it)
    EXPECT_TRUE(run.packets.back().bytes.empty());
    // Frames 0, 1 and 2 went out. Frame 2 is counted here although run.frames cannot list it
    // without a following header.
    EXPECT_EQ(camera.FramesSent(), 3u);
    VendorOut(camera, 0x00, 0, 0x2000);
    VendorOut(camera, 0x00, 3, 0x2000);
    run = Capture(camera, 200, 1023);
    EXPECT_GE(run.frames.size(), 4u);
    EXPECT_EQ(run.frames[0].bytes[0], 4);  // frame 3 was never sent
  }
  {
    SCOPED_TRACE("a stall of filler for a while");
    kernel::VirtualClock clock;
    VideoCamera camera(clock, Config("frame 1 stall filler 500"));
    start(camera);
    const Recording run = Capture(camera, 800, 1023);
    ASSERT_GE(run.frames.size(), 3u);
    const uint64_t gap = run.frames[1].headerTick - run.frames[0].headerTick;
    EXPECT_GE(gap, 500u);
    EXPECT_LE(gap, 540u);
    // The first 40 ticks are left out because frame 0's own packets are in them; from there to the
    // next header the stall must show as filler.
    for (uint64_t i = run.frames[0].headerTick + 40; i < run.frames[1].headerTick; ++i) {
      EXPECT_EQ(run.packets[i].bytes[0], 0xFF) << i;
    }
  }
}

TEST(VideoStream, SameSeedSameBytes) {
  const char* faults = "random 2% drop\nrandom 1% status error";
  // The seed goes into the config that drives both the picture and the random faults, so repeating
  // it must give the same packets tick for tick.
  auto record = [&](uint64_t seed) {
    kernel::VirtualClock clock;
    VideoCamera camera(clock, Config(faults, seed));
    EXPECT_TRUE(StartStreaming(camera, 0x0504, 5, QualityTables(3), 3));
    return Capture(camera, 300, 768).packets;
  };
  const auto a = record(7);
  const auto b = record(7);
  const auto c = record(8);
  ASSERT_EQ(a.size(), b.size());
  size_t dropped = 0;
  bool differs = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(SamePacket(a[i], b[i])) << "tick " << i;
    // While capturing, the camera fills gaps with 0xFF packets, so an empty packet means a drop.
    // At 2% of 300 ticks about 6 are likely, and the fixed seed gives the same number on each run.
    dropped += a[i].bytes.empty();
    differs = differs || !SamePacket(a[i], c[i]);
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_TRUE(differs);
}

TEST(VideoStream, ChangingTheAlternateSettingMidFrameStartsAFreshFrame) {
  kernel::VirtualClock clock;
  VideoCamera camera(clock);
  ASSERT_TRUE(StartStreaming(camera, 0x0501, 7, QualityTables(3), 3));
  IsoPacket packet;
  camera.NextIsoPacket(packet);  // the header of a frame of many packets
  ASSERT_EQ(packet.bytes[0], 0xFE);
  camera.NextIsoPacket(packet);
  ASSERT_EQ(packet.bytes[0], 0);
  // Setting 4 has 640-byte packets. It is selected with the header and one data packet already
  // out, so the old frame cannot be finished in equal pieces.
  ASSERT_TRUE(camera.SelectAlternateSetting(0, 4));
  const Recording run = Capture(camera, 400, 640);
  for (const IsoPacket& p : run.packets) ASSERT_EQ(p.bytes.size(), 640u);
  EXPECT_EQ(run.packets[0].bytes[0], 0xFE);  // not data packet 1 cut to the new size
  ASSERT_FALSE(run.frames.empty());
  Planes planes;
  // Decoding without a warning shows that the first frame after the switch has its whole scan,
  // with nothing lost to the abandoned one.
  EXPECT_TRUE(DecodeFrame(run.frames[0], 640, 480, QualityTables(3), planes));
}

}  // namespace
}  // namespace zkm37::emulator
