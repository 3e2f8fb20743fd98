// Reading the camera's directory entries: names, types, lengths, validity.
#include "stillcam/directory_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zkm37::stillcam {
namespace {

// An entry from its first 12 bytes (name, extension, attributes), the byte
// after them and the file length; the rest is zero.
std::array<uint8_t, kEntrySize> MakeRaw(const char (&first12)[13], uint32_t length,
                                        uint8_t byte12 = 0) {
  std::array<uint8_t, kEntrySize> raw{};
  std::memcpy(raw.data(), first12, 12);
  raw[12] = byte12;
  raw[28] = static_cast<uint8_t>(length);
  raw[29] = static_cast<uint8_t>(length >> 8);
  raw[30] = static_cast<uint8_t>(length >> 16);
  raw[31] = static_cast<uint8_t>(length >> 24);
  return raw;
}

TEST(DirectoryListingTest, NamesAndTypes) {
  const struct {
    std::array<uint8_t, kEntrySize> raw;
    const char* current;
    int16_t type;
    const char* item;
  } cases[] = {
      {MakeRaw("PICT0001JPG ", 1), "PICT0001.JPG", kTypePicture, "PICT0001.JPG "},
      {MakeRaw("RAW1    BAY ", 1), "RAW1.BAY", kTypeRawPicture, "RAW1    .BMP "},
      {MakeRaw("CLIP    AVI ", 1), "CLIP.AVI", kTypeClip, "CLIP    .AVI "},
      {MakeRaw("VOICE   WAV ", 1), "VOICE.WAV", kTypeSound, "VOICE   .WAV "},
      {MakeRaw("pict    jpg ", 1), "pict.jpg", kTypeOther, "pict    .jpg "},  // case-sensitive
      {MakeRaw("A B     TXT ", 1), "A.TXT", kTypeOther, "A B     .TXT "},
      // "BAY" followed by something other than the blank attribute byte.
      {MakeRaw("RAW2    BAY!", 1), "RAW2.BAY", kTypeRawPicture, "RAW2    .BAY!"},
      // The name holds ".AVI": the tests look at the whole name, AVI first.
      {MakeRaw("X.AVI   JPG ", 1), "X.AVI.JPG", kTypeClip, "X.AVI   .JPG "},
  };
  for (const auto& c : cases) {
    const EntryName current = CurrentEntryName(c.raw);
    EXPECT_STREQ(current.data(), c.current);
    EXPECT_EQ(FileTypeOfName(current), c.type) << c.current;
    EXPECT_STREQ(ItemName(c.raw).data(), c.item) << c.current;
  }
}

TEST(DirectoryListingTest, NamesStayInsideTheEntry) {
  // No zero byte anywhere: the texts end at the entry's end and the name at
  // 15 characters.
  std::array<uint8_t, kEntrySize> full;
  full.fill('Z');
  full[11] = 0x20;
  EXPECT_STREQ(ItemName(full).data(), "ZZZZZZZZZZZ ZZZ");
  EXPECT_STREQ(CurrentEntryName(full).data(), "ZZZZZZZZ.ZZZ");

  // A zero in the first bytes: nothing is left of the name part.
  auto shortName = MakeRaw("AB\0\0\0\0\0\0JPG ", 1);
  EXPECT_STREQ(ItemName(shortName).data(), ".JPG ");
  EXPECT_STREQ(CurrentEntryName(shortName).data(), "AB.JPG");

  // A zero in the extension ends it.
  auto shortExt = MakeRaw("NAME    J\0G ", 1);
  EXPECT_STREQ(CurrentEntryName(shortExt).data(), "NAME.J");
  EXPECT_EQ(FileTypeOfName(CurrentEntryName(shortExt)), kTypeOther);
}

TEST(DirectoryListingTest, ItemLengthsAndSmallPictures) {
  const struct {
    uint32_t fileLength;
    uint32_t itemLength;
    int16_t jpegType;
  } cases[] = {
      {1, 512, kTypeSmallPicture},           {512, 512, kTypeSmallPicture},
      {101888, 101888, kTypeSmallPicture},   {101889, 102400, kTypePicture},  // raised to 102400
      {102400, 102400, kTypePicture},        {kMaxItemLength, kMaxItemLength, kTypePicture},
      {kMaxItemLength + 1, 0, kTypePicture},  // beyond what the library downloads
      {0xFFFFFFFFu, 0, kTypePicture},         // would wrap in 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ItemLength(c.fileLength), c.itemLength) << c.fileLength;
    if (c.itemLength) {
      EXPECT_EQ(ItemFileType(kTypePicture, c.itemLength), c.jpegType) << c.fileLength;
    }
  }
  EXPECT_EQ(ItemFileType(kTypeRawPicture, 512), kTypeRawPicture);
}

TEST(DirectoryListingTest, ValidEntriesAndEntryNumbers) {
  std::vector<uint8_t> listing;
  const auto add = [&](const std::array<uint8_t, kEntrySize>& raw) {
    listing.insert(listing.end(), raw.begin(), raw.end());
  };
  add(MakeRaw("A       JPG ", 10));            // 0: item 0
  auto deleted = MakeRaw("B       JPG ", 10);  // 1: deleted
  deleted[0] = kDeletedEntry;
  add(deleted);
  add(MakeRaw("C       AVI\x00", 10));        // 2: no archive bit
  add(MakeRaw("D       WAV ", 0));            // 3: length 0
  add(MakeRaw("E       BAY ", 10));           // 4: item 1
  add(MakeRaw("F       XYZ ", 10));           // 5: item 2 (other)
  listing.resize(listing.size() + 20, 0xFF);  // a partial entry at the end

  EXPECT_EQ(EntryCount(listing), 6u);
  const ListingCounts counts = CountListing(listing);
  EXPECT_EQ(counts.valid, 3);
  EXPECT_EQ(counts.pictures, 1);
  EXPECT_EQ(counts.raw, 1);
  EXPECT_EQ(counts.others, 1);
  EXPECT_EQ(counts.clips + counts.sounds, 0);
  EXPECT_EQ(EntryNumberOfItem(listing, 0), 0);
  EXPECT_EQ(EntryNumberOfItem(listing, 1), 4);
  EXPECT_EQ(EntryNumberOfItem(listing, 2), 5);
  EXPECT_EQ(EntryNumberOfItem(listing, 3), -1);
  EXPECT_EQ(EntryNumberOfItem(listing, -1), -1);
  EXPECT_EQ(EntryNumberOfItem({}, 0), -1);
}

// Names from a misbehaving camera, cleaned for use as file names and on a
// terminal; the attribute byte (0x2F = '/') and the bytes after it are part of
// the item name too.
TEST(DirectoryListingTest, CleanNamesHoldOnlyWhatA83NameCan) {
  const struct {
    std::array<uint8_t, kEntrySize> raw;
    const char* item;     // ItemName, cleaned
    const char* current;  // CurrentEntryName, cleaned
  } cases[] = {
      {MakeRaw("PICT0001JPG ", 1), "PICT0001.JPG ", "PICT0001.JPG"},  // unchanged
      {MakeRaw("../../EVJPG ", 1), ".._.._EV.JPG ", ".._.._EV.JPG"},
      {MakeRaw("/ETC/PASSWD ", 1), "_ETC_PAS.SWD ", "_ETC_PAS.SWD"},
      {MakeRaw("\x1b[2JAB\x9b\x07JPG ", 1), "__2JAB__.JPG ", "__2JAB__.JPG"},
      {MakeRaw("..          ", 1), "__      _    ", "___   "},
      {MakeRaw(".           ", 1), "_       _    ", "__   "},
      {MakeRaw("NAME    JPG/", 1, '/'), "NAME    J.JPG__", "NAME.JPG"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(CleanName(ItemName(c.raw)).data(), c.item) << c.item;
    EXPECT_STREQ(CleanName(CurrentEntryName(c.raw)).data(), c.current) << c.current;
  }
  bool changed = true;
  CleanName(ItemName(cases[0].raw), &changed);
  EXPECT_FALSE(changed);
  CleanName(ItemName(cases[1].raw), &changed);
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace zkm37::stillcam
