/*
 * Turns an AVI clip into a bitmap of its first picture in three steps: find the frame, rebuild it
 * as a whole JPEG, decode it. The finder sees the clip only as a source of bytes at a position, so
 * a file and a memory buffer go through the same walk. Each step runs only when the one before it
 * succeeded, and the reason for a failure travels up as text, to which the file entry point adds
 * the clip's name.
 */
#include "stillcam/clip_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/byte_io.h"
#include "decoder/huffman_tables.h"
#include "stillcam/jpeg_files.h"

namespace zkm37::stillcam {
namespace {

// Reads a clip file with pread; the file stays open for the walk only.
class FileClipBytes final : public ClipBytes {
 public:
  // Takes ownership of the descriptor, which the destructor closes; copying is deleted because two
  // owners would close it twice.
  explicit FileClipBytes(int fd) : fd_(fd) {}
  ~FileClipBytes() override { ::close(fd_); }
  FileClipBytes(const FileClipBytes&) = delete;
  FileClipBytes& operator=(const FileClipBytes&) = delete;

  // pread may deliver less than asked, so the loop goes on from `done` until the span is full. An
  // interrupted call is repeated; end of file or an error gives false.
  bool Read(uint64_t position, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t got =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(position + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// The walk in the camera's order: a position that reads and skips forward.
class Walk {
 public:
  Walk(ClipBytes& clip, std::string* why) : clip_(clip), why_(why) {}

  // Reads n bytes at the current position into buffer_; `what` names the
  // part of the layout for the failure text.
  bool Read(size_t n, const char* what) {
    buffer_.resize(n);
    if (!clip_.Read(position_, buffer_)) {
      return Fail(std::string("the clip ends inside ") + what);
    }
    position_ += n;
    return true;
  }
  // Reads a chunk's first 48 bytes, then skips the rest of it (size - 40).
  bool ReadChunkAndSkip(const char* what) {
    // The 48 bytes are the 8-byte chunk header and 40 bytes of the body. The stored size counts
    // the body only, so a size of 100 leaves 60 to skip; below 40 the unsigned subtraction would
    // wrap.
    if (!Read(48, what)) return false;
    const uint32_t size = LoadLe32(buffer_.data() + 4);
    if (size < 40) return Fail(std::string(what) + " is shorter than 40 bytes");
    position_ += size - 40;
    return true;
  }
  void Skip(uint64_t n) { position_ += n; }
  bool Fail(std::string text) {
    if (why_) *why_ = std::move(text);
    return false;
  }

  const uint8_t* data() const { return buffer_.data(); }
  ClipBytes& clip() { return clip_; }

 private:
  ClipBytes& clip_;
  std::string* why_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
};

void AppendTable(std::vector<uint8_t>& out, uint8_t classAndId, const decoder::HuffmanCode& code) {
  out.push_back(classAndId);
  out.insert(out.end(), code.counts.begin(), code.counts.end());
  out.insert(out.end(), code.symbols.begin(), code.symbols.end());
}

std::vector<uint8_t> BuildHuffmanSegment() {
  std::vector<uint8_t> segment = {0xFF, 0xC4, 0, 0};
  AppendTable(segment, 0x00, decoder::LumaDcCode());
  AppendTable(segment, 0x10, decoder::LumaAcCode());
  AppendTable(segment, 0x01, decoder::ChromaDcCode());
  AppendTable(segment, 0x11, decoder::ChromaAcCode());
  // The length counts its own two bytes but not the marker: the tables take 29 + 179 + 29 + 179 =
  // 416 bytes, which gives 418, stored high byte first.
  const auto length = static_cast<uint16_t>(segment.size() - 2);
  segment[2] = static_cast<uint8_t>(length >> 8);
  segment[3] = static_cast<uint8_t>(length);
  return segment;
}

constexpr std::array<uint8_t, 20> kLead = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A,
                                           0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x01,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace

bool MemoryClipBytes::Read(uint64_t position, std::span<uint8_t> out) {
  // The order of the two tests keeps the unsigned subtraction from wrapping. With 100 bytes and
  // position 98, two are left, so a request for four fails.
  if (position > bytes_.size() || bytes_.size() - position < out.size()) return false;
  std::memcpy(out.data(), bytes_.data() + position, out.size());
  return true;
}

bool FindFirstClipFrame(ClipBytes& clip, ClipFrameLocation* frame, std::string* why) {
  Walk walk(clip, why);
  if (!walk.Read(12, "the RIFF header")) return false;
  if (std::memcmp(walk.data(), "RIFF", 4) != 0 || std::memcmp(walk.data() + 8, "AVI ", 4) != 0) {
    return walk.Fail("not an AVI clip (it does not start with RIFF ... AVI)");
  }
  if (!walk.Read(12, "the header list") || !walk.Read(64, "the main header") ||
      !walk.Read(12, "the video stream's list") || !walk.Read(64, "the video stream's header") ||
      !walk.Read(48, "the video stream's format") ||
      !walk.ReadChunkAndSkip("the video stream's index chunk") ||
      !walk.Read(12, "the sound stream's list") || !walk.Read(64, "the sound stream's header") ||
      !walk.Read(28, "the sound stream's format") ||
      !walk.ReadChunkAndSkip("the sound stream's index chunk") ||
      !walk.Read(268, "the extended header list") || !walk.Read(8, "the padding chunk")) {
    return false;
  }
  // The buffer still holds the padding chunk's 8 header bytes; its size has to be taken before the
  // next Read replaces them.
  walk.Skip(LoadLe32(walk.data() + 4));
  if (!walk.Read(12, "the movie list's header") || !walk.Read(32, "the frame index's header")) {
    return false;
  }
  const uint32_t indexSize = LoadLe32(walk.data() + 4);
  const uint32_t entries = LoadLe32(walk.data() + 12);
  const uint32_t base = LoadLe32(walk.data() + 20);
  if (entries == 0) return walk.Fail("the clip's frame index has no entries");
  if (entries > kMaxClipIndexEntries) {
    return walk.Fail("the clip's frame index has " + std::to_string(entries) +
                     " entries, more than " + std::to_string(kMaxClipIndexEntries));
  }
  if (!walk.Read(size_t{8} * entries, "the frame index")) return false;
  // The chunk size counts the 24 header bytes that follow it plus 8 per entry, so 6 entries need
  // at least 72.
  if (uint64_t{indexSize} < uint64_t{8} * entries + 24) {
    return walk.Fail("the frame index chunk is shorter than its entries");
  }
  const uint32_t offset = LoadLe32(walk.data());
  const uint32_t size = LoadLe32(walk.data() + 4);
  // A size with its top bit set, the AVI index mark for a frame that is no key frame, is also far
  // above this limit and ends here.
  if (size > kMaxClipFrameBytes) {
    return walk.Fail("the first frame is " + std::to_string(size) + " bytes, more than " +
                     std::to_string(kMaxClipFrameBytes));
  }
  if (size < kClipFrameLeadBytes) {
    return walk.Fail("the first frame is too short (" + std::to_string(size) + " bytes)");
  }
  // Widened before the addition, so two large 32-bit values cannot wrap. The location is written
  // only on success.
  frame->position = uint64_t{base} + offset;
  frame->size = size;
  return true;
}

std::span<const uint8_t> StandardHuffmanSegment() {
  static const std::vector<uint8_t> segment = BuildHuffmanSegment();
  return segment;
}

std::vector<uint8_t> CompleteClipFrame(std::span<const uint8_t> frame) {
  std::vector<uint8_t> jpeg;
  if (frame.size() < kClipFrameLeadBytes) return jpeg;
  const auto huffman = StandardHuffmanSegment();
  jpeg.reserve(frame.size() + huffman.size());
  jpeg.insert(jpeg.end(), kLead.begin(), kLead.end());
  jpeg.insert(jpeg.end(), huffman.begin(), huffman.end());
  // The frame's own first 20 bytes are dropped because kLead takes their place: n bytes become 20
  // + 420 + (n - 20) = n + 420.
  jpeg.insert(jpeg.end(), frame.begin() + kClipFrameLeadBytes, frame.end());
  return jpeg;
}

HRESULT ExtractClipFrame(const char* clipFileName, uint8_t** block, uint32_t* blockSize,
                         std::string* why) {
  // With a null argument nothing is written; past this test both outputs are cleared, so later
  // failures leave null and 0.
  if (block == nullptr || blockSize == nullptr || clipFileName == nullptr) return E_FAIL;
  *block = nullptr;
  *blockSize = 0;
  const int fd = ::open(clipFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::string(clipFileName) + ": " + std::strerror(errno);
    return E_FAIL;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    if (why) *why = std::string(clipFileName) + ": not a regular file";
    return E_FAIL;
  }
  // From here on the descriptor belongs to `clip` and is closed on every return; the failed check
  // above had to close it by hand.
  FileClipBytes clip(fd);
  ClipFrameLocation location;
  std::string reason;
  if (!FindFirstClipFrame(clip, &location, &reason)) {
    if (why) *why = std::string(clipFileName) + ": " + reason;
    return E_FAIL;
  }
  // The walk has limited the size to between 20 and 131072 bytes, so a damaged index cannot ask
  // for a huge buffer.
  std::vector<uint8_t> frame(location.size);
  if (!clip.Read(location.position, frame)) {
    if (why) *why = std::string(clipFileName) + ": the clip ends inside its first frame";
    return E_FAIL;
  }
  const std::vector<uint8_t> jpeg = CompleteClipFrame(frame);
  size_t bytes = 0;
  uint8_t* decoded = DecodeJpegMemory(jpeg, &bytes, &reason);
  if (decoded == nullptr) {
    if (why) *why = std::string(clipFileName) + ": the first frame does not decode: " + reason;
    return E_FAIL;
  }
  *block = decoded;
  *blockSize = static_cast<uint32_t>(bytes);
  return S_OK;
}

}  // namespace zkm37::stillcam
