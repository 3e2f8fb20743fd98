// Bit readers over a frame's entropy-coded data. Bits are read most
// significant first, byte after byte, exactly as stored (0xFF is ordinary
// data). Bytes past the end of the data span read as zero, so a reader never
// leaves the buffer it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zkm37::decoder {

// The reference reader: a 32-bit window refilled two bytes at a time, with
// the byte budget tested at every extraction. The budget test and the
// grouping of bits into extractions fix exactly where a short frame fails.
class ReferenceBitReader {
 public:
  // At the start of a frame: the window holds the first four bytes.
  ReferenceBitReader(std::span<const uint8_t> data, int32_t budget)
      : ReferenceBitReader(data, budget, 0) {}

  // The state the reader has after `consumed` bits were extracted from the
  // start of the frame (whatever the grouping).
  ReferenceBitReader(std::span<const uint8_t> data, int32_t budget, uint64_t consumed)
      : data_(data), limit_(int64_t{budget} + 4) {
    const uint64_t refills = consumed > 16 ? (consumed - 16 + 15) / 16 : 0;
    position_ = 4 + 2 * refills;
    valid_ = static_cast<unsigned>(32 + 16 * refills - consumed);
    uint64_t bits = 0;  // the 40 bits from the byte holding bit `consumed`
    for (uint64_t i = 0; i < 5; ++i) bits = (bits << 8) | Byte(consumed / 8 + i);
    bits <<= 24 + consumed % 8;
    window_ = static_cast<uint32_t>(bits >> 32);
    if (valid_ < 32) window_ &= ~(0xFFFFFFFFu >> valid_);
  }

  // The top n bits (1..16) without consuming them.
  uint32_t Peek(unsigned n) const { return window_ >> (32 - n); }
  uint32_t window() const { return window_; }

  // Extracts n bits (0..11) into `value`; false when the budget test fires
  // (the frame fails).
  bool Extract(unsigned n, uint32_t& value) {
    if (position_ >= limit_) return false;
    value = n == 0 ? 0 : window_ >> (32 - n);
    window_ = n == 0 ? window_ : window_ << n;
    valid_ -= n;
    if (valid_ < 16) {
      const uint32_t next = (uint32_t{Byte(position_)} << 8) | Byte(position_ + 1);
      window_ += next << (16 - valid_);
      valid_ += 16;
      position_ += 2;
    }
    return true;
  }
  bool Skip(unsigned n) {
    uint32_t unused;
    return Extract(n, unused);
  }

  // Bits extracted since the start of the frame.
  uint64_t consumed() const { return (position_ - 4) * 8 + 32 - valid_; }

 private:
  uint8_t Byte(uint64_t i) const { return i < data_.size() ? data_[i] : 0; }

  std::span<const uint8_t> data_;
  int64_t limit_;  // L + 4: no extraction once this many bytes were taken
  uint32_t window_ = 0;
  unsigned valid_ = 32;
  int64_t position_ = 4;  // bytes taken from the data
};

// The fast reader: a 64-bit buffer refilled eight bytes at a time, no budget
// test (the fast scan decoder checks the budget once per MCU). It keeps two
// pointers rather than a base and an index, so the decoding loop holds one
// register fewer.
class FastBitReader {
 public:
  explicit FastBitReader(std::span<const uint8_t> data)
      : begin_(data.data()), next_(data.data()), end_(data.data() + data.size()) {
    Refill();
  }

  // Makes at least 56 bits valid.
  void Refill() {
    // next_ stays within a few bytes of end_ (past it, zeros are read).
    if (end_ - next_ >= 8) {
      uint64_t v;
      std::memcpy(&v, next_, 8);
      v = __builtin_bswap64(v);
      buffer_ |= v >> valid_;
      next_ += (63 - valid_) >> 3;
      valid_ |= 56;
    } else {
      while (valid_ <= 56) {
        const uint64_t b = next_ < end_ ? *next_ : 0;
        buffer_ |= b << (56 - valid_);
        ++next_;
        valid_ += 8;
      }
    }
  }
  void EnsureBits(unsigned n) {
    if (valid_ < n) Refill();
  }

  // The top n bits (1..32), not consumed.
  uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(buffer_ >> (64 - n)); }
  // The whole buffer, the next bit at the top.
  uint64_t window() const { return buffer_; }
  // n from 0 to 63.
  void Consume(unsigned n) {
    buffer_ <<= (n & 63);
    valid_ -= n;
  }
  // n from 1 to 16.
  uint32_t Take(unsigned n) {
    const uint32_t v = Peek(n);
    Consume(n);
    return v;
  }

  uint64_t consumed() const { return static_cast<uint64_t>(next_ - begin_) * 8 - valid_; }

 private:
  const uint8_t* begin_;
  const uint8_t* next_;  // next byte to load (may run past the end: zeros)
  const uint8_t* end_;
  uint64_t buffer_ = 0;
  unsigned valid_ = 0;
};

}  // namespace zkm37::decoder
