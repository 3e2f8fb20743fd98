// Outside bytes the driver parses around a stream: data-intersection requests
// (an application's data range and the size of its answer buffer), opening
// formats, and the camera's configuration descriptor.
//
// Input: byte 0 picks what the rest is:
//   0: intersection: byte 1 host level, bytes 2-3 answer buffer size (LE),
//      then the caller's data range;
//   1: an opening format;
//   2: a configuration descriptor.
// Checks that an answer never claims more than the buffer holds and that
// nothing past the answer is written.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "capture/bandwidth.h"
#include "capture/request_dispatch.h"
#include "common/byte_io.h"
#include "common/fuzz_target.h"

using namespace zkm37;
using namespace zkm37::capture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> input(data, size);
  switch (input[0] % 3) {
    case 0: {
      if (size < 4) return 0;
      const uint32_t level = input[1] % 6;
      const size_t bufferSize = LoadLe16(data + 2);
      std::vector<uint8_t> range(input.begin() + 4, input.end());
      std::vector<uint8_t> buffer(bufferSize + 16, 0x5A);
      const IntersectionResult r =
          IntersectDataRange(level, 0, range, std::span<uint8_t>(buffer).first(bufferSize));
      if (r.status == STATUS_SUCCESS && r.transferred > bufferSize) std::abort();
      for (size_t i = bufferSize; i < buffer.size(); ++i) {
        if (buffer[i] != 0x5A) std::abort();
      }
      if (r.status == STATUS_SUCCESS) {
        for (size_t i = r.transferred; i < bufferSize; ++i) {
          if (buffer[i] != 0x5A) std::abort();
        }
      }
      break;
    }
    case 1:
      MatchesOfferedFormat(0, input.subspan(1));
      break;
    case 2: {
      AltSettingTable table;
      BuildAltSettingTable(table, input.subspan(1));
      // Settings listed out of order may leave the lowest above the highest;
      // both still name settings of the table.
      if (table.lowestAlt >= AltSettingTable::kSettings ||
          table.highestAlt >= AltSettingTable::kSettings) {
        std::abort();
      }
      if (ChooseNeededAlt(table, input[0] * 8u, 1024) >= AltSettingTable::kSettings) std::abort();
      break;
    }
  }
  return 0;
}
