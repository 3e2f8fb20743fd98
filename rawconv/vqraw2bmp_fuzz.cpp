// Drives VQRaw2BMP with arbitrary headers, modes, selectors and lengths.
//
// Inputs are small, but the in-memory lengths the converter accepts are
// hundreds of kilobytes, so the first bytes choose a length (an accepted total,
// one off either way, or a raw number) and a stored size, and the rest of the
// input is the header, repeated to fill the sample block. The image handed
// over is the last `length` bytes of a block kept for the process, with the
// bytes before it poisoned, so the sanitizer catches any read outside it.
// One choice of length goes through a file instead.
//
// A whole conversion takes tens of milliseconds under the sanitizers (a
// header whose coefficients could overflow the fast path's sums goes to the
// reference, which takes a few tenths), while the input checks, the
// preparation of header and samples and the reading of the header's
// parameters, which is where outside bytes are parsed, take well under a
// millisecond. So every input is checked and prepared and has its parameters
// read, and one in sixteen (those whose hash has its top four bits clear)
// also goes through the entry and its pipelines. The choice by hash keeps
// conversions at a sixteenth of the runs however the corpus grows (a mutated
// input is a new draw), and it is the same for the same input, so a crash
// replays. Coverage is not counted in the pixel loops (rawconv/CMakeLists.txt),
// so conversions do not crowd the corpus. The work buffers are kept for the
// process: allocating and first touching 7 MB for each input cost more than
// the checks themselves.
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "common/fuzz_target.h"
#include "rawconv/colour_params.h"
#include "rawconv/fast_kernels.h"
#include "rawconv/older_pipelines.h"
#include "rawconv/raw_input.h"
#include "rawconv/vqraw2bmp.h"

namespace {

constexpr uint32_t kTotals[] = {307230, 615424, 787456, 1573888};
constexpr uint32_t kSizes[] = {307200, 614400, 786432, 1572864};
constexpr int32_t kModes[] = {0, 4, 5, 6, 1, 7, -1};

const std::string& TempFile() {
  static const std::string path = [] {
    char name[] = "/tmp/zkm37-rawconv-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

// The pattern repeated over n bytes, by doubling what is already there.
void Fill(uint8_t* out, size_t n, const uint8_t* pattern, size_t patternSize) {
  if (patternSize == 0) {
    std::memset(out, 0, n);
    return;
  }
  size_t done = std::min(patternSize, n);
  std::memcpy(out, pattern, done);
  while (done < n) {
    const size_t step = std::min(done, n - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
}

// The largest image: the largest total, and the file case's extra bytes.
constexpr size_t kImageRoom = 1573888 + 100;

uint8_t* ImageBlock() {
  static const std::unique_ptr<uint8_t[]> block(new uint8_t[kImageRoom]);
  return block.get();
}

// The last `length` bytes of the image block, the bytes before them poisoned.
uint8_t* ImageOfLength(size_t length) {
  uint8_t* block = ImageBlock();
  ASAN_UNPOISON_MEMORY_REGION(block, kImageRoom);
  ASAN_POISON_MEMORY_REGION(block, kImageRoom - length);
  return block + (kImageRoom - length);
}

// One input in sixteen, by the top bits of its FNV-1a hash.
bool ConvertsWhole(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return (h >> 28) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t mode = data[0] < 200 ? kModes[data[0] % 7] : static_cast<int8_t>(data[0]);
  const uint32_t selector = data[1] < 250 ? data[1] % 5u : 0xFFFFFF00u | data[1];
  const uint8_t lengthChoice = data[2];
  const uint8_t sizeChoice = data[3];
  const uint8_t* body = data + 4;
  const size_t bodySize = size - 4;

  // 0-3: a total, 4-7: one less, 8-11: one more, 12: through a file,
  // otherwise the body's own size.
  const int pick = lengthChoice % 16;
  size_t length = bodySize;
  if (pick < 12)
    length = static_cast<size_t>(int64_t{kTotals[pick % 4]} + (pick < 4 ? 0 : pick < 8 ? -1 : 1));
  const bool viaFile = pick == 12;
  if (viaFile) length = kTotals[(lengthChoice >> 4) % 4] + ((lengthChoice >> 6) == 3 ? 100 : 0);

  if (length > kImageRoom) return 0;
  uint8_t* const image = ImageOfLength(length);
  Fill(image, length, body, bodySize);
  // Stored size: as the body says, or an accepted size (or one off) at both
  // header offsets.
  if (sizeChoice % 4 != 0 && length >= 7) {
    uint32_t stored = kSizes[(sizeChoice >> 2) % 4];
    if (sizeChoice % 4 == 2) stored += 1;
    if (sizeChoice % 4 == 3) stored -= 2;
    zkm37::StoreLe32(image + 1, stored);
    zkm37::StoreLe32(image + 3, stored);
  }

  if (viaFile) {
    // A file cut short by the body's last byte, sometimes.
    const size_t keep = bodySize > 0 && body[bodySize - 1] % 3 == 0 ? length / 2 : length;
    FILE* f = std::fopen(TempFile().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(image, 1, keep, f);
    std::fclose(f);
  }
  if (ConvertsWhole(data, size)) {
    if (viaFile) {
      VQRaw2BMP(mode, selector, TempFile().c_str(), image, 0, "/dev/null");
    } else {
      VQRaw2BMP(mode, selector, nullptr, image, static_cast<int32_t>(length), "/dev/null");
    }
    return 0;
  }
  using namespace zkm37::rawconv;
  const auto row = ChoosePipeline(mode, selector);
  if (!row) return 0;
  static WorkBuffers work;
  if (!work.header && !work.Allocate()) return 0;
  uint32_t stored = 0;
  const ConvertStatus status =
      viaFile ? LoadFromFile(*row, TempFile().c_str(), work, &stored)
              : LoadFromMemory(*row, std::span<const uint8_t>(image, length), work, &stored);
  if (status != ConvertStatus::kOk) return 0;
  PrepareHeader(*row, work.header.get());
  PrepareSamples(*row, stored, work);
  // What the pipeline reads from the header, without making the picture.
  if (row->pipeline == Pipeline::k1280 || row->pipeline == Pipeline::k1024N) {
    const ColourParams params = ReadLongHeaderParams(work.headerBytes());
    fast::MakeLumaSetup(params);
  } else {
    OlderFastPathFits(MakeOlderInput(*row, mode, work.headerBytes(), work.samples.get()));
  }
  return 0;
}
