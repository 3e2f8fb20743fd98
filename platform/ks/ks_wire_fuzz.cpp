// Feeds arbitrary bytes to the request and answer header parsers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/fuzz_target.h"
#include "platform/ks/ks_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::ks;
  const std::span<const uint8_t> bytes(data, size);
  RequestHeader rq;
  if (ParseRequestHeader(bytes, rq) == HeaderError::kNone) {
    // What parses encodes back to the same fields.
    uint8_t again[kRequestHeaderSize];
    EncodeRequestHeader(rq, std::span<uint8_t, kRequestHeaderSize>(again));
    RequestHeader back;
    if (ParseRequestHeader(again, back) != HeaderError::kNone || back.code != rq.code ||
        back.length != rq.length || back.id != rq.id || rq.length > kMaxRequestPayload) {
      __builtin_trap();
    }
  }
  AnswerHeader an;
  ParseAnswerHeader(bytes, an);
  return 0;
}
