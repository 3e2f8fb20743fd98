// Feeds arbitrary bytes to the directory listing readers as a camera's listing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/fuzz_target.h"
#include "stillcam/directory_listing.h"

using namespace zkm37::stillcam;

// Checks the readers against one another instead of against expected output, since arbitrary bytes
// have no known answer. A broken rule traps, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> listing(data, size);
  const ListingCounts counts = CountListing(listing);
  if (counts.valid > EntryCount(listing)) __builtin_trap();
  if (counts.clips + counts.sounds + counts.raw + counts.pictures + counts.others != counts.valid) {
    __builtin_trap();
  }
  // Runs one step past the last item on purpose: with 3 valid entries, items 0 to 2 must be found
  // and item 3 must give -1.
  for (int32_t item = 0; item <= counts.valid; ++item) {
    const int32_t entryNumber = EntryNumberOfItem(listing, item);
    if ((entryNumber < 0) != (item == counts.valid)) __builtin_trap();
    if (entryNumber < 0) break;
    if (static_cast<size_t>(entryNumber) >= EntryCount(listing)) __builtin_trap();
    const EntryBytes entry = Entry(listing, static_cast<size_t>(entryNumber));
    if (!IsValidEntry(entry)) __builtin_trap();
    const EntryName current = CurrentEntryName(entry);
    const EntryName name = ItemName(entry);
    // Both names end inside their 16 characters.
    if (!std::memchr(current.data(), 0, current.size()) ||
        !std::memchr(name.data(), 0, name.size())) {
      __builtin_trap();
    }
    // Cleaned, neither name holds a separator or a control byte, and neither
    // is made of dots alone (".", "..").
    for (const EntryName& raw : {current, name}) {
      const EntryName clean = CleanName(raw);
      bool onlyDots = true;
      for (size_t i = 0; i < clean.size() && clean[i] != 0; ++i) {
        const auto c = static_cast<unsigned char>(clean[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c >= 0x7F) __builtin_trap();
        if (c != '.' && c != ' ') onlyDots = false;
      }
      // A name of blanks alone may pass, because CleanName replaces only the dots in such names; a
      // dot still present is the failure.
      if (onlyDots && std::memchr(clean.data(), '.', clean.size())) __builtin_trap();
    }
    const int16_t type = FileTypeOfName(current);
    // 18 lies between the two bounds but no branch of FileTypeOfName returns it, so it needs its
    // own test.
    if (type < kTypeClip || type > kTypeOther || type == kTypeSmallPicture18) __builtin_trap();
    const uint32_t length = ItemLength(EntryFileLength(entry));
    // The 0 that ItemLength gives for an oversized file passes both conditions.
    if (length % 512 != 0 || length > kMaxItemLength) __builtin_trap();
  }
  return 0;
}
