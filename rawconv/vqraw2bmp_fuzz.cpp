// Drives VQRaw2BMP with arbitrary headers, modes, selectors and lengths.
//
// Inputs are small, but the in-memory lengths the converter accepts are
// hundreds of kilobytes, so the first bytes choose a length (an accepted total,
// one off either way, or a raw number) and a stored size, and the rest of the
// input is the header, repeated to fill the sample block. The buffer handed
// over is exactly `length` bytes, so the sanitizer catches any read past it.
// One choice of length goes through a file instead.
//
// A whole conversion takes a while under the sanitizers, so only inputs with
// bits 6 and 7 of their fourth byte set go through the entry and its pipelines; the
// others stop after the input checks and the preparation of header and
// samples, which is where outside bytes are parsed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/byte_io.h"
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

void Fill(uint8_t* out, size_t n, const uint8_t* pattern, size_t patternSize) {
  if (patternSize == 0) {
    std::memset(out, 0, n);
    return;
  }
  for (size_t i = 0; i < n; i += patternSize) {
    std::memcpy(out + i, pattern, std::min(patternSize, n - i));
  }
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

  std::unique_ptr<uint8_t[]> image(new uint8_t[length == 0 ? 1 : length]);
  Fill(image.get(), length, body, bodySize);
  // Stored size: as the body says, or an accepted size (or one off) at both
  // header offsets.
  if (sizeChoice % 4 != 0 && length >= 7) {
    uint32_t stored = kSizes[(sizeChoice >> 2) % 4];
    if (sizeChoice % 4 == 2) stored += 1;
    if (sizeChoice % 4 == 3) stored -= 2;
    zkm37::StoreLe32(image.get() + 1, stored);
    zkm37::StoreLe32(image.get() + 3, stored);
  }

  if (viaFile) {
    // A file cut short by the body's last byte, sometimes.
    const size_t keep = bodySize > 0 && body[bodySize - 1] % 3 == 0 ? length / 2 : length;
    FILE* f = std::fopen(TempFile().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(image.get(), 1, keep, f);
    std::fclose(f);
  }
  if ((sizeChoice & 0xC0) == 0xC0) {
    if (viaFile) {
      VQRaw2BMP(mode, selector, TempFile().c_str(), image.get(), 0, "/dev/null");
    } else {
      VQRaw2BMP(mode, selector, nullptr, image.get(), static_cast<int32_t>(length), "/dev/null");
    }
    return 0;
  }
  using namespace zkm37::rawconv;
  const auto row = ChoosePipeline(mode, selector);
  if (!row) return 0;
  WorkBuffers work;
  if (!work.Allocate()) return 0;
  uint32_t stored = 0;
  const ConvertStatus status =
      viaFile ? LoadFromFile(*row, TempFile().c_str(), work, &stored)
              : LoadFromMemory(*row, std::span<const uint8_t>(image.get(), length), work, &stored);
  if (status != ConvertStatus::kOk) return 0;
  PrepareHeader(*row, work.header.get());
  PrepareSamples(*row, stored, work);
  return 0;
}
