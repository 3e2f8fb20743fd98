// The camera's directory listing: 32-byte FAT-style entries, read from the
// camera and therefore untrusted. Every function here reads only inside the
// listing it is given and inside the one entry it looks at.
//
//   offset 0   8 bytes  name, blank-padded; first byte 0xE5 = deleted entry
//   offset 8   3 bytes  extension, blank-padded
//   offset 11  1 byte   attributes; bit 0x20 (archive) is set on every file
//   offset 28  4 bytes  file length, little-endian
//
// Items are the valid entries (archive bit, not deleted, nonzero length) in
// listing order; the camera's file commands take the entry number, which
// counts every entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zkm37::stillcam {

inline constexpr size_t kEntrySize = 32;
inline constexpr uint8_t kDeletedEntry = 0xE5;
inline constexpr uint8_t kArchiveBit = 0x20;

// Entry numbers travel in a 16-bit request value, so a listing holds at most
// 65535 entries; a camera that announces a longer listing is not believed.
inline constexpr uint32_t kMaxListingLength = 65535 * kEntrySize + (kEntrySize - 1);

// Largest item the library will download (a camera-given length above it is
// nonsense for this camera's storages).
inline constexpr uint32_t kMaxItemLength = 1u << 30;

// Camera file types.
inline constexpr int16_t kTypeClip = 17;  // AVI
inline constexpr int16_t kTypeSmallPicture18 = 18;
inline constexpr int16_t kTypeSmallPicture = 19;  // JPEG below 102400 bytes
inline constexpr int16_t kTypePicture = 20;       // JPEG
inline constexpr int16_t kTypeRawPicture = 21;    // BAY
inline constexpr int16_t kTypeSound = 22;         // WAV
inline constexpr int16_t kTypeOther = 23;
inline constexpr uint32_t kSmallPictureLimit = 102400;

using EntryBytes = std::span<const uint8_t, kEntrySize>;

// A name of at most 15 characters and its terminating zero.
using EntryName = std::array<char, 16>;

size_t EntryCount(std::span<const uint8_t> listing);
EntryBytes Entry(std::span<const uint8_t> listing, size_t entryNumber);

bool IsValidEntry(EntryBytes entry);
uint32_t EntryFileLength(EntryBytes entry);

struct ListingCounts {
  uint16_t valid = 0;
  int32_t clips = 0;     // "AVI"
  int32_t sounds = 0;    // "WAV"
  int32_t raw = 0;       // "BAY"
  int32_t pictures = 0;  // "JPG"
  int32_t others = 0;
};
ListingCounts CountListing(std::span<const uint8_t> listing);

// The entry number of item `itemIndex`, or -1.
int32_t EntryNumberOfItem(std::span<const uint8_t> listing, int32_t itemIndex);

// "NAME.EXT": the name bytes up to the first blank or zero, a dot and the
// three extension bytes (up to a zero byte).
EntryName CurrentEntryName(EntryBytes entry);

// The file type of a current entry name: tested for ".AVI", ".JPG", ".BAY",
// ".WAV" in this order, case-sensitive; 23 when none is found.
int16_t FileTypeOfName(const EntryName& name);

// The item's display name: the entry's first text up to a zero byte less its
// last four characters, a dot, then the text from offset 8 up to a zero byte,
// or "BMP " instead of "BAY ". For the camera's entries (attributes 0x20, then
// a zero byte) this is "NAME    .EXT ": raw pictures are named as bitmaps. Both
// texts end at the end of the entry, and the name at 15 characters.
EntryName ItemName(EntryBytes entry);

// A name as a file name may safely hold it: every byte a camera's 8.3 names
// cannot hold (separators, control bytes, bytes from 0x7F up, ...) becomes '_',
// and a name of nothing but dots and blanks ("..") has its dots made '_'. The
// name's blanks and its separating dot stay. `changed` says whether anything
// was replaced.
EntryName CleanName(const EntryName& name, bool* changed = nullptr);

// The file length raised to a whole number of 512-byte blocks; 0 when that
// exceeds kMaxItemLength.
uint32_t ItemLength(uint32_t fileLength);

// Type 20 becomes 19 below 102400 bytes of item length.
int16_t ItemFileType(int16_t entryType, uint32_t itemLength);

}  // namespace zkm37::stillcam
