// Bounds-checked little-endian readers and writers for wire and file records.
//
// Every quantity that crosses the USB wire or a file is little-endian. A read
// or write that would leave the buffer does nothing, returns 0 (for reads) and
// marks the cursor failed; callers check ok() once after a run of fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zkm37 {

inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads at a fixed offset; nullopt when the field does not lie inside `bytes`.
inline std::optional<uint8_t> ReadU8At(std::span<const uint8_t> bytes, size_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  return bytes[offset];
}
inline std::optional<uint16_t> ReadLe16At(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return LoadLe16(bytes.data() + offset);
}
inline std::optional<uint32_t> ReadLe32At(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  return LoadLe32(bytes.data() + offset);
}

// Sequential reader.
class LeReader {
 public:
  explicit LeReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t U8() { return Take(1) ? bytes_[pos_ - 1] : 0; }
  uint16_t U16() { return Take(2) ? LoadLe16(bytes_.data() + pos_ - 2) : 0; }
  uint32_t U32() { return Take(4) ? LoadLe32(bytes_.data() + pos_ - 4) : 0; }
  int8_t S8() { return static_cast<int8_t>(U8()); }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  int32_t S32() { return static_cast<int32_t>(U32()); }
  // The next n bytes, or an empty span (and failure) when fewer remain.
  std::span<const uint8_t> Bytes(size_t n) {
    if (!Take(n)) return {};
    return bytes_.subspan(pos_ - n, n);
  }
  void Skip(size_t n) { Take(n); }

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  bool Take(size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Sequential writer into a caller's buffer.
class LeWriter {
 public:
  explicit LeWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

  void U8(uint8_t v) {
    if (Take(1)) bytes_[pos_ - 1] = v;
  }
  void U16(uint16_t v) {
    if (Take(2)) StoreLe16(bytes_.data() + pos_ - 2, v);
  }
  void U32(uint32_t v) {
    if (Take(4)) StoreLe32(bytes_.data() + pos_ - 4, v);
  }
  void S32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(std::span<const uint8_t> src) {
    if (!Take(src.size())) return;
    for (size_t i = 0; i < src.size(); ++i) bytes_[pos_ - src.size() + i] = src[i];
  }
  void Zeros(size_t n) {
    if (!Take(n)) return;
    for (size_t i = 0; i < n; ++i) bytes_[pos_ - n + i] = 0;
  }

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }

 private:
  bool Take(size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  std::span<uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace zkm37
