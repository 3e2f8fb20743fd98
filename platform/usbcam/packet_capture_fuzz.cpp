// Reads arbitrary bytes as a packet capture file.
#include <cstddef>
#include <cstdint>

#include "common/fuzz_target.h"
#include "platform/usbcam/packet_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::usbcam;
  CaptureReader reader({data, size});
  CaptureHeader header;
  std::string why;
  if (!reader.ReadHeader(header, why)) return 0;
  CaptureRecord record;
  size_t sum = 0;
  while (reader.Next(record, why)) {
    if (record.bytes.size() > header.maxPacketSize) __builtin_trap();
    for (uint8_t b : record.bytes) sum += b;  // touch every byte handed out
  }
  return sum == 1 ? 1 : 0;
}
