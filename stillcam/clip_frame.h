// The first frame of a camera clip, as a 24-bit packed bitmap block.
//
// The camera writes its clips as AVI files with the extended (OpenDML) index,
// always in the same layout, so the first frame is found by walking that
// layout in order rather than by searching the file:
//   RIFF "AVI " / LIST hdrl / avih / LIST strl (video) / strh / strf (48
//   bytes) / its super index / LIST strl (sound) / strh / strf (28 bytes) /
//   its super index / LIST odml (268 bytes) / a padding chunk / LIST movi /
//   the video's standard index (ix00), whose first entry locates frame 1.
// Its frames are JPEG pictures without Huffman tables (the camera uses the
// standard ones): the frame's start marker and 18-byte JFIF segment are
// replaced by a start marker, a JFIF segment and the four standard tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"

namespace zkm37::stillcam {

inline constexpr uint32_t kMaxClipFrameBytes = 131072;
inline constexpr uint32_t kMaxClipIndexEntries = 4096;
// The start marker and JFIF segment at the front of every frame.
inline constexpr uint32_t kClipFrameLeadBytes = 20;
// The Huffman table segment put in front of a frame: marker, length 418, the
// four standard tables.
inline constexpr size_t kStandardHuffmanSegmentBytes = 420;

// Random access to the bytes of a clip.
class ClipBytes {
 public:
  virtual ~ClipBytes() = default;
  // Fills `out` from `position` on; false unless every byte was there.
  virtual bool Read(uint64_t position, std::span<uint8_t> out) = 0;
};

class MemoryClipBytes final : public ClipBytes {
 public:
  explicit MemoryClipBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Read(uint64_t position, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

// Where the first frame lies in the clip.
struct ClipFrameLocation {
  uint64_t position = 0;
  uint32_t size = 0;
};

// Walks the camera's layout to the first frame. False with `why` when the
// walk runs out of bytes, the index has no entries or more than 4096, or the
// frame is larger than 131072 bytes (or too short to hold its lead).
bool FindFirstClipFrame(ClipBytes& clip, ClipFrameLocation* frame, std::string* why = nullptr);

// The Huffman table segment with the four standard tables (420 bytes).
std::span<const uint8_t> StandardHuffmanSegment();

// The frame made a whole JPEG stream: start marker, JFIF segment, the
// standard Huffman tables, then the frame from byte 20 on (frame size + 420
// bytes). The frame must hold at least its 20-byte lead.
std::vector<uint8_t> CompleteClipFrame(std::span<const uint8_t> frame);

// Decodes the first frame of the clip file into a 24-bit packed bitmap block
// (freed with free()) and its size (40 + image size). S_OK, or E_FAIL with
// `why`; on failure *block is null.
HRESULT ExtractClipFrame(const char* clipFileName, uint8_t** block, uint32_t* blockSize,
                         std::string* why = nullptr);

}  // namespace zkm37::stillcam
