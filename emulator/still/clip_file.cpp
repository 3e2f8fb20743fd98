/*
 * Builds AVI clips and WAV files entirely in memory. MakeClip renders and codes one picture after
 * another, makes a tone of the same duration and passes both to WriteClip, which lays out the
 * file. Builder appends bytes in file order; sizes and index entries that aren't known yet are
 * written as zeros and patched once the data behind them has its place. Each Open therefore needs
 * its Close after the last byte of the content, with nested chunks closed first.
 */
#include "emulator/still/clip_file.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zkm37::emulator {
namespace {

// Everything written before the movie list, including the JUNK header, has to fit below this
// position, as the padding is an unsigned difference.
constexpr uint32_t kMovieListPosition = 2048;
// Only one slot is filled; the others stay zero but take up space in the header.
constexpr uint32_t kSuperIndexSlots = 4;
constexpr uint32_t kKeyFrame = 0x10;  // idx1 flag

// Appends little-endian fields and patches sizes afterwards.
class Builder {
 public:
  size_t size() const { return bytes_.size(); }
  void Fourcc(const char* code) { bytes_.insert(bytes_.end(), code, code + 4); }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  // RIFF chunks start at even positions. Call this after Close, so that the padding byte stays out
  // of the chunk's own size but still counts in the enclosing list.
  void PadEven() {
    if (bytes_.size() % 2) U8(0);
  }
  // Overwrites bytes that were already appended and never grows the buffer, so the field must have
  // been reserved first.
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Patch64(size_t at, uint64_t v) {
    Patch32(at, static_cast<uint32_t>(v));
    Patch32(at + 4, static_cast<uint32_t>(v >> 32));
  }
  // Starts a chunk or list: returns the position of its size field.
  size_t Open(const char* code, const char* listType = nullptr) {
    Fourcc(code);
    const size_t sizeAt = size();
    U32(0);
    // The list type comes after the size field and so counts towards the list's size.
    if (listType) Fourcc(listType);
    return sizeAt;
  }
  // The size covers what follows the size field. With the field at 16 and the buffer at 36 bytes,
  // 36 - 16 - 4 gives 16.
  void Close(size_t sizeAt) { Patch32(sizeAt, static_cast<uint32_t>(size() - sizeAt - 4)); }
  // Moves the buffer out, so this has to be the last call on the builder.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// A super index with one entry in use; returns the position of that entry.
size_t SuperIndex(Builder& b, const char* chunkId) {
  const size_t sizeAt = b.Open("indx");
  b.U16(4);  // longs per entry
  b.U8(0);   // sub type
  b.U8(0);   // index of indexes
  b.U32(1);  // entries in use
  b.Fourcc(chunkId);
  b.Zeros(12);
  // The slot is 16 bytes: the position of a standard index (8), its size (4) and its duration (4).
  // WriteClip patches them at offsets 0, 8 and 12.
  const size_t entry = b.size();
  b.Zeros(16 * kSuperIndexSlots);
  b.Close(sizeAt);
  return entry;
}

// dataPosition is where a chunk's payload starts, 8 bytes after the chunk's code.
struct IndexEntry {
  uint64_t dataPosition;
  uint32_t size;
};

uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

// Compresses the picture, then copies the JPEG segment by segment, leaving out the Huffman tables.
// The result is empty when compression fails, which MakeClip checks for.
std::vector<uint8_t> EncodeClipFrame(const RgbImage& picture, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> frame;
  if (tj && tjCompress2(tj, picture.rgb.data(), static_cast<int>(picture.width), 0,
                        static_cast<int>(picture.height), TJPF_RGB, &jpeg, &size, TJSAMP_422,
                        quality, 0) == 0) {
    // Copy every segment before the scan except the Huffman tables.
    size_t i = 2;
    // The start marker has no length field, so it is copied outside the loop.
    frame.assign(jpeg, jpeg + 2);
    while (i + 4 <= size && jpeg[i] == 0xFF) {
      const uint8_t marker = jpeg[i + 1];
      const size_t length = (size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
      if (marker == 0xDA) break;  // the scan header: the rest is copied whole
      // The length includes its own two bytes but not the marker, hence the extra 2 here and in
      // the step below.
      if (marker != 0xC4) frame.insert(frame.end(), jpeg + i, jpeg + i + 2 + length);
      i += 2 + length;
    }
    // The loop stops with i on the scan header's marker, so this takes the header, the coded data
    // and the end marker together.
    frame.insert(frame.end(), jpeg + i, jpeg + size);
  }
  // The library allocated this buffer, so it must be released with the library's own function.
  tjFree(jpeg);
  if (tj) tjDestroy(tj);
  return frame;
}

void RenderClipPicture(const ClipSettings& settings, uint32_t frame, RgbImage& out) {
  // The clip sensor mode bins 2 x 2 pixels: the scene is seen at half the
  // size and spread out again, so clips are softer than photographs.
  RgbImage binned;
  // 352 x 288 is rendered at 176 x 144. The lower bound of 1 keeps a one-pixel side from becoming
  // zero.
  binned.Resize(std::max(settings.width / 2, 1u), std::max(settings.height / 2, 1u));
  TestPattern pattern(settings.seed);
  // The time in milliseconds comes from the frame number, so rounding doesn't add up: at 15 frames
  // a second frame 1 is at 66 and frame 15 at exactly 1000.
  pattern.Render(uint64_t{frame} * 1000 / std::max(settings.framesPerSecond, 1u), binned);
  out.Resize(settings.width, settings.height);
  ScaleToCover(binned, out);
}

std::vector<uint8_t> MakeSound(uint32_t sampleRate, uint32_t samples, uint32_t seed) {
  std::vector<uint8_t> sound(samples);
  // Gives 220, 440, 660 or 880 Hz; the default seed 1 starts at 440.
  const double base = 220.0 * (1 + seed % 4);
  double phase = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double frequency = base * (1.0 + 0.5 * std::fmod(t, 2.0));  // glides up each 2 s
    // The phase is summed up sample by sample, so the wave stays continuous while the frequency
    // changes, even where the glide drops back to its start.
    phase += 2 * std::numbers::pi * frequency / sampleRate;
    // The sine swings between 38 and 218, within the 8-bit range around the silent level 128.
    sound[i] = Clamp(128.0 + 90.0 * std::sin(phase));
  }
  return sound;
}

std::vector<uint8_t> WriteClip(uint32_t width, uint32_t height, uint32_t framesPerSecond,
                               std::span<const std::vector<uint8_t>> frames, uint32_t sampleRate,
                               std::span<const uint8_t> sound) {
  const auto frameCount = static_cast<uint32_t>(frames.size());
  // Sound chunk n holds the samples of frame n's time span.
  std::vector<std::span<const uint8_t>> soundChunks;
  for (uint32_t n = 0; n < frameCount; ++n) {
    // A chunk ends where the next begins, so no sample is lost or repeated between frames. At 8000
    // Hz and 15 frames a second the bounds are 0, 533, 1066 and 1600, giving 533, 533 and 534
    // samples. Sound that ends early leaves empty chunks. framesPerSecond must not be zero.
    const uint64_t from =
        std::min<uint64_t>(uint64_t{n} * sampleRate / framesPerSecond, sound.size());
    const uint64_t to =
        std::min<uint64_t>(uint64_t{n + 1} * sampleRate / framesPerSecond, sound.size());
    soundChunks.push_back(sound.subspan(from, to - from));
  }
  uint32_t largestFrame = 0;
  for (const auto& f : frames)
    largestFrame = std::max(largestFrame, static_cast<uint32_t>(f.size()));

  Builder b;
  const size_t riff = b.Open("RIFF", "AVI ");
  const size_t hdrl = b.Open("LIST", "hdrl");
  {
    const size_t avih = b.Open("avih");
    // Microseconds per frame, 66666 at 15 frames a second.
    b.U32(1000000 / framesPerSecond);
    b.U32(largestFrame * framesPerSecond + sampleRate);
    b.U32(0);             // padding granularity
    b.U32(0x10 | 0x100);  // has an index, interleaved
    b.U32(frameCount);
    b.U32(0);  // initial frames
    b.U32(2);  // streams
    // The largest frame together with its 8-byte chunk header.
    b.U32(largestFrame + 8);
    b.U32(width);
    b.U32(height);
    b.Zeros(16);
    b.Close(avih);
  }
  size_t videoSuper = 0;
  {
    const size_t strl = b.Open("LIST", "strl");
    const size_t strh = b.Open("strh");
    b.Fourcc("vids");
    b.Fourcc("MJPG");
    b.U32(0);  // flags
    b.U16(0);  // priority
    b.U16(0);  // language
    b.U32(0);  // initial frames
    b.U32(1);  // scale
    b.U32(framesPerSecond);
    b.U32(0);  // start
    b.U32(frameCount);
    b.U32(largestFrame);
    b.U32(0xFFFFFFFF);  // quality
    b.U32(0);           // sample size
    b.U16(0);
    b.U16(0);
    b.U16(static_cast<uint16_t>(width));
    b.U16(static_cast<uint16_t>(height));
    b.Close(strh);
    const size_t strf = b.Open("strf");
    b.U32(40);
    b.U32(width);
    b.U32(height);
    b.U16(1);
    b.U16(24);
    b.Fourcc("MJPG");
    b.U32(width * height * 3);
    b.Zeros(16);
    b.Close(strf);
    videoSuper = SuperIndex(b, "00dc");
    b.Close(strl);
  }
  size_t soundSuper = 0;
  {
    const size_t strl = b.Open("LIST", "strl");
    const size_t strh = b.Open("strh");
    b.Fourcc("auds");
    b.U32(0);
    b.U32(0);
    b.U16(0);
    b.U16(0);
    b.U32(0);
    b.U32(1);  // scale: one sample
    b.U32(sampleRate);
    b.U32(0);
    b.U32(static_cast<uint32_t>(sound.size()));
    // The extra byte covers the rounding of chunk bounds: 533 + 1 holds the 534-sample chunks.
    b.U32(sampleRate / framesPerSecond + 1);
    b.U32(0xFFFFFFFF);
    b.U32(1);  // sample size
    b.Zeros(8);
    b.Close(strh);
    const size_t strf = b.Open("strf");
    b.U16(1);  // PCM
    b.U16(1);  // mono
    b.U32(sampleRate);
    b.U32(sampleRate);  // bytes a second
    b.U16(1);           // block align
    b.U16(8);           // bits a sample
    b.U16(0);           // no extra bytes
    b.U16(0);           // padding to 20 bytes
    b.Close(strf);
    soundSuper = SuperIndex(b, "01wb");
    b.Close(strl);
  }
  {
    const size_t odml = b.Open("LIST", "odml");
    const size_t dmlh = b.Open("dmlh");
    b.U32(frameCount);
    b.Zeros(244);
    b.Close(dmlh);
    b.Close(odml);
  }
  b.Close(hdrl);
  {
    const size_t junk = b.Open("JUNK");
    // The headers take 776 bytes and the JUNK header 8, so 1264 zeros bring the list to 2048. A
    // new header field shrinks this padding and leaves the list in place.
    b.Zeros(kMovieListPosition - b.size());
    b.Close(junk);
  }
  const size_t movi = b.Open("LIST", "movi");
  // movi is the position of the size field: the list starts 4 bytes before it and its "movi" code
  // 4 bytes after, at 2048 and 2056.
  const uint64_t moviFourcc = movi + 4;
  const uint64_t base = movi - 4;  // index offsets count from the movie list
  auto standardIndex = [&](const char* code, const char* chunkId, uint32_t entries) {
    const size_t position = b.size();
    const size_t sizeAt = b.Open(code);
    b.U16(2);  // longs per entry
    b.U8(0);
    b.U8(1);  // index of chunks
    b.U32(entries);
    b.Fourcc(chunkId);
    b.U64(base);
    b.U32(0);
    const size_t first = b.size();
    // Reserves the entries now, because the indexes come before the frames whose positions they
    // hold.
    b.Zeros(size_t{8} * entries);
    b.Close(sizeAt);
    return std::pair{position, first};
  };
  const auto [ix00, videoEntries] = standardIndex("ix00", "00dc", frameCount);
  const auto [ix01, soundEntries] = standardIndex("ix01", "01wb", frameCount);

  std::vector<IndexEntry> videoIndex;
  std::vector<IndexEntry> soundIndex;
  for (uint32_t n = 0; n < frameCount; ++n) {
    const size_t frame = b.Open("00dc");
    // Read after Open, so the position is that of the payload and not of the chunk header.
    videoIndex.push_back({b.size(), static_cast<uint32_t>(frames[n].size())});
    b.Bytes(frames[n]);
    b.Close(frame);
    b.PadEven();
    const size_t chunk = b.Open("01wb");
    soundIndex.push_back({b.size(), static_cast<uint32_t>(soundChunks[n].size())});
    b.Bytes(soundChunks[n]);
    b.Close(chunk);
    b.PadEven();
  }
  b.Close(movi);
  const size_t idx1 = b.Open("idx1");
  for (uint32_t n = 0; n < frameCount; ++n) {
    b.Fourcc("00dc");
    b.U32(kKeyFrame);
    // The old index counts from the "movi" code to the chunk header, the standard index from the
    // list start to the payload. With 30 frames each standard index takes 272 bytes, so the first
    // payload is at 2612: 548 here, 564 there.
    b.U32(static_cast<uint32_t>(videoIndex[n].dataPosition - 8 - moviFourcc));
    b.U32(videoIndex[n].size);
    b.Fourcc("01wb");
    b.U32(kKeyFrame);
    b.U32(static_cast<uint32_t>(soundIndex[n].dataPosition - 8 - moviFourcc));
    b.U32(soundIndex[n].size);
  }
  b.Close(idx1);
  b.Close(riff);

  for (uint32_t n = 0; n < frameCount; ++n) {
    b.Patch32(videoEntries + 8 * n, static_cast<uint32_t>(videoIndex[n].dataPosition - base));
    b.Patch32(videoEntries + 8 * n + 4, videoIndex[n].size);
    b.Patch32(soundEntries + 8 * n, static_cast<uint32_t>(soundIndex[n].dataPosition - base));
    b.Patch32(soundEntries + 8 * n + 4, soundIndex[n].size);
  }
  b.Patch64(videoSuper, ix00);
  // The size of the whole standard index with its 8-byte chunk header: 272 bytes for 30 frames.
  b.Patch32(videoSuper + 8, static_cast<uint32_t>(24 + 8 * frameCount + 8));
  b.Patch32(videoSuper + 12, frameCount);
  b.Patch64(soundSuper, ix01);
  b.Patch32(soundSuper + 8, static_cast<uint32_t>(24 + 8 * frameCount + 8));
  // Durations are in the stream's own units, samples here and frames for the video.
  b.Patch32(soundSuper + 12, static_cast<uint32_t>(sound.size()));
  return b.Take();
}

std::vector<uint8_t> MakeClip(const ClipSettings& settings) {
  std::vector<std::vector<uint8_t>> frames;
  RgbImage picture;
  for (uint32_t n = 0; n < settings.frames; ++n) {
    RenderClipPicture(settings, n, picture);
    frames.push_back(EncodeClipFrame(picture, settings.quality));
    // One frame that can't be coded gives up the whole clip, so an empty result means failure.
    if (frames.back().empty()) return {};
  }
  // Uses the same formula as the end of the last sound chunk, so the chunks use up the sound: 60
  // frames at the defaults need 32000 samples.
  const auto samples = static_cast<uint32_t>(uint64_t{settings.frames} * settings.sampleRate /
                                             std::max(settings.framesPerSecond, 1u));
  const auto sound = MakeSound(settings.sampleRate, samples, settings.seed);
  return WriteClip(settings.width, settings.height, settings.framesPerSecond, frames,
                   settings.sampleRate, sound);
}

std::vector<uint8_t> WriteWav(uint32_t sampleRate, std::span<const uint8_t> samples) {
  Builder b;
  const size_t riff = b.Open("RIFF", "WAVE");
  const size_t fmt = b.Open("fmt ");
  b.U16(1);
  b.U16(1);
  b.U32(sampleRate);
  b.U32(sampleRate);
  b.U16(1);
  b.U16(8);
  b.Close(fmt);
  const size_t data = b.Open("data");
  b.Bytes(samples);
  b.Close(data);
  // Padding goes between the two Close calls: with 24001 samples the data size stays 24001 while
  // the RIFF size includes the extra byte.
  b.PadEven();
  b.Close(riff);
  return b.Take();
}

}  // namespace zkm37::emulator
