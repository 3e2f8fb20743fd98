/*
 * Translates request and answer headers between structs and their little-endian bytes. Each parser
 * checks size, magic and version before it stores anything, then fills the output field by field
 * and reports the first check that fails. The encoders write the fields in the order the parsers
 * read them, so a change to one side needs the same change in the other.
 */
#include "platform/ks/ks_wire.h"

#include "common/byte_io.h"

namespace zkm37::ks {

const char* HeaderErrorText(HeaderError e) {
  switch (e) {
    case HeaderError::kNone:
      return "ok";
    case HeaderError::kShort:
      return "header cut short";
    case HeaderError::kMagic:
      return "not a zkm37 message (bad magic)";
    case HeaderError::kBadVersion:
      return "unsupported protocol version";
    case HeaderError::kCode:
      return "unknown request code";
    case HeaderError::kTooLong:
      return "payload longer than allowed";
  }
  return "unknown";
}

HeaderError ParseRequestHeader(std::span<const uint8_t> bytes, RequestHeader& out) {
  if (bytes.size() < kRequestHeaderSize) return HeaderError::kShort;
  LeReader r(bytes);
  if (r.U32() != kRequestMagic) return HeaderError::kMagic;
  if (r.U16() != kVersion) return HeaderError::kBadVersion;
  const uint16_t code = r.U16();
  // The id and length are stored before the code is judged, so after kCode or kTooLong the caller
  // still has the id to answer with. After kShort, kMagic or kBadVersion the output is untouched.
  out.id = r.U32();
  out.length = r.U32();
  if (code == 0 || code > kMaxCode) return HeaderError::kCode;
  out.code = static_cast<Code>(code);
  // The limit itself is allowed: 65536 passes and 65537 gives kTooLong.
  if (out.length > kMaxRequestPayload) return HeaderError::kTooLong;
  return HeaderError::kNone;
}

HeaderError ParseAnswerHeader(std::span<const uint8_t> bytes, AnswerHeader& out) {
  if (bytes.size() < kAnswerHeaderSize) return HeaderError::kShort;
  LeReader r(bytes);
  if (r.U32() != kAnswerMagic) return HeaderError::kMagic;
  if (r.U16() != kVersion) return HeaderError::kBadVersion;
  const uint16_t code = r.U16();
  out.id = r.U32();
  out.status = NTSTATUS{r.S32()};
  out.length = r.U32();
  if (code > kMaxCode) return HeaderError::kCode;  // 0 answers an unreadable request
  out.code = static_cast<Code>(code);
  if (out.length > kMaxAnswerPayload) return HeaderError::kTooLong;
  return HeaderError::kNone;
}

void EncodeRequestHeader(const RequestHeader& h, std::span<uint8_t, kRequestHeaderSize> out) {
  LeWriter w(out);
  w.U32(kRequestMagic);
  w.U16(kVersion);
  w.U16(static_cast<uint16_t>(h.code));
  w.U32(h.id);
  w.U32(h.length);
  // The reserved word fills the header to its 20 bytes; the parsers never look at it.
  w.U32(0);
}

void EncodeAnswerHeader(const AnswerHeader& h, std::span<uint8_t, kAnswerHeaderSize> out) {
  LeWriter w(out);
  w.U32(kAnswerMagic);
  w.U16(kVersion);
  w.U16(static_cast<uint16_t>(h.code));
  w.U32(h.id);
  w.S32(RawValue(h.status));
  w.U32(h.length);
  w.U32(0);
}

}  // namespace zkm37::ks
