// Feeds arbitrary bytes to every request and answer payload parser; what
// parses must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/fuzz_target.h"
#include "platform/ks/ks_payloads.h"

namespace {

// Input the parser refused returns early, as there is nothing to encode. The sizes are compared
// first because std::equal runs for the length of `again` and would read past `bytes` if the
// encoding came out longer.
template <typename T, typename Encode>
void RoundTrip(const std::optional<T>& parsed, std::span<const uint8_t> bytes, Encode encode) {
  if (!parsed) return;
  std::vector<uint8_t> again;
  encode(*parsed, again);
  if (again.size() != bytes.size() || !std::equal(again.begin(), again.end(), bytes.begin())) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::ks;
  const std::span<const uint8_t> p(data, size);
  RoundTrip(ParseDeviceInfo(p), p, EncodeDeviceInfo);
  RoundTrip(ParseStreamInfo(p), p, EncodeStreamInfo);
  RoundTrip(ParseIntersectionRequest(p), p, EncodeIntersectionRequest);
  RoundTrip(ParseIntersectionAnswer(p), p, EncodeIntersectionAnswer);
  RoundTrip(ParseOpenStream(p), p, EncodeOpenStream);
  RoundTrip(ParsePacketCapShortfall(p), p, EncodePacketCapShortfall);
  RoundTrip(ParsePictureTiming(p), p, EncodePictureTiming);
  ParseSetState(p);
  ParseReadFrame(p);
  ParseFrameHeader(p);
  ParsePower(p);
  ParseButton(p);
  for (Code code : {Code::kGetProperty, Code::kSetProperty, Code::kPower}) {
    if (auto prop = ParsePropertyRequest(code, p)) {
      if (prop->buffer.size() < kPropertyHeaderSize || prop->buffer.size() > kMaxPropertyBuffer ||
          code == Code::kPower) {
        __builtin_trap();
      }
    }
  }
  for (auto layout : {zkm37::wire::PropertyLayout::kProcAmp, zkm37::wire::PropertyLayout::kValue,
                      zkm37::wire::PropertyLayout::kDiagnostics}) {
    // What reads writes back to the same header and fields.
    if (auto buffer = zkm37::wire::PropertyBuffer::Read(layout, p)) {
      std::vector<uint8_t> again(zkm37::wire::DataSizeOf(layout));
      buffer->Write(layout, again);
      const auto reread = zkm37::wire::PropertyBuffer::Read(layout, again);
      if (!reread || reread->header != buffer->header || reread->value != buffer->value ||
          reread->flags != buffer->flags || reread->first != buffer->first ||
          reread->second != buffer->second || reread->capabilities != buffer->capabilities) {
        __builtin_trap();
      }
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto guid = ParseGuid(text)) {
    if (ParseGuid(FormatGuid(*guid)) != guid) __builtin_trap();
  }
  return 0;
}
