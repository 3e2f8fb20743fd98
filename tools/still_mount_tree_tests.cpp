#include "tools/still_mount_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zkm37::tools {
namespace {

using Kind = StillMountTree::Kind;

// Kinds as the library's attribute record gives them.
constexpr int32_t kJpeg = 1;
constexpr int32_t kRaw = 2;
constexpr int32_t kClip = 4;

TEST(StillMountTreeTest, FileNamesAreSafeAndMatchTheDownloadedOnes) {
  const struct {
    std::string camera;
    const char* file;
  } cases[] = {
      {"PICT0001.JPG", "PICT0001.JPG"},
      {"AB  .JPG", "AB.JPG"},            // blanks of the 8.3 form dropped
      {"../../EV.JPG", ".._.._EV.JPG"},  // separators never make a path
      {"A\\B.JPG", "A_B.JPG"},
      {std::string("X\x01\x7F\xE5.TXT"), "X___.TXT"},
      {"..", "_.."},
      {".", "_."},
      {"    ", "_"},
      {std::string("AB\0CD", 5), "AB"},  // the record's name ends at its zero
  };
  for (const auto& c : cases) EXPECT_EQ(ItemFileName(c.camera), c.file) << c.camera;
}

TEST(StillMountTreeTest, RawPicturesHaveTheirBitmapSizeOthersTheirItemLength) {
  bool exact = false;
  // 1280 x 960 at 3 bytes a pixel plus the two headers.
  EXPECT_EQ(DownloadSize({0, "RAW00001.BMP", kRaw, 1573888, 1280, 960}, &exact), 3686454u);
  EXPECT_TRUE(exact);
  // Rows padded to 4 bytes: 3 pixels are 9 bytes, 12 with the padding.
  EXPECT_EQ(DownloadSize({0, "RAW.BMP", kRaw, 512, 3, 2}, &exact), 54u + 24u);
  EXPECT_EQ(DownloadSize({0, "PICT0001.JPG", kJpeg, 162304, 1024, 768}, &exact), 162304u);
  EXPECT_FALSE(exact);
  // A raw picture without a size is only known as its item.
  EXPECT_EQ(DownloadSize({0, "RAW.BMP", kRaw, 1024, 0, 0}, &exact), 1024u);
  EXPECT_FALSE(exact);
}

TEST(StillMountTreeTest, FoldersHoldTheirStoragesItemsInListingOrder) {
  StillMountTree tree;
  tree.SetStorage(1, {{0, "PICT0001.JPG", kJpeg, 1024, 1024, 768},
                      {2, "RAW00001.BMP", kRaw, 1573888, 1280, 960}});
  tree.SetStorage(2, {{0, "CLIP0001.AVI", kClip, 4096, 352, 288}});
  tree.SetStorage(3, {{0, "LOST.JPG", kJpeg, 512, 640, 480}});  // no such storage

  EXPECT_EQ(tree.List("/"), (std::vector<std::string>{"internal", "card"}));
  EXPECT_EQ(tree.List("/internal"), (std::vector<std::string>{"PICT0001.JPG", "RAW00001.BMP"}));
  EXPECT_EQ(tree.List("/card/"), (std::vector<std::string>{"CLIP0001.AVI"}));
  EXPECT_TRUE(tree.List("/card/CLIP0001.AVI").empty());

  const StillMountTree::Node raw = tree.Find("/internal/RAW00001.BMP");
  ASSERT_EQ(raw.kind, Kind::kFile);
  EXPECT_EQ(raw.selector, 1);
  EXPECT_EQ(raw.file->index, 2);
  EXPECT_EQ(raw.file->size, 3686454u);
  EXPECT_EQ(tree.Find("/").kind, Kind::kRoot);
  EXPECT_EQ(tree.Find("/card").kind, Kind::kFolder);
  EXPECT_EQ(tree.Find("/card").selector, 2);
  for (const char* path : {"", "internal", "/other", "/internal/NONE.JPG", "/card/PICT0001.JPG",
                           "/internal/PICT0001.JPG/x", "//internal"}) {
    EXPECT_EQ(tree.Find(path).kind, Kind::kNone) << path;
  }
}

TEST(StillMountTreeTest, SharedNamesAreNumberedAndEachKeepsItsItem) {
  StillMountTree tree;
  tree.SetStorage(1, {{0, "A.JPG", kJpeg, 512, 640, 480},
                      {1, "A.JPG", kJpeg, 1024, 640, 480},
                      {2, "A~2.JPG", kJpeg, 1536, 640, 480},
                      {3, "A/.JPG", kJpeg, 2048, 640, 480},
                      {4, "A_.JPG", kJpeg, 2560, 640, 480},
                      {5, "NOEXT", kJpeg, 512, 640, 480},
                      {6, "NOEXT", kJpeg, 512, 640, 480}});
  EXPECT_EQ(tree.List("/internal"),
            (std::vector<std::string>{"A.JPG", "A~2.JPG", "A~2~2.JPG", "A_.JPG", "A_~2.JPG",
                                      "NOEXT", "NOEXT~2"}));
  EXPECT_EQ(tree.Find("/internal/A~2.JPG").file->index, 1);
  EXPECT_EQ(tree.Find("/internal/A~2~2.JPG").file->index, 2);
  EXPECT_EQ(tree.Find("/internal/A_~2.JPG").file->index, 4);
}

TEST(StillMountTreeTest, RemovedFilesGoAndDownloadedOnesGetTheirRealSize) {
  StillMountTree tree;
  tree.SetStorage(1, {{0, "A.JPG", kJpeg, 1024, 640, 480}, {1, "B.JPG", kJpeg, 2048, 640, 480}});
  EXPECT_TRUE(tree.SetExactSize("/internal/B.JPG", 2000));
  EXPECT_TRUE(tree.Remove("/internal/A.JPG"));
  EXPECT_FALSE(tree.Remove("/internal/A.JPG"));
  EXPECT_FALSE(tree.Remove("/internal"));
  EXPECT_FALSE(tree.SetExactSize("/internal/A.JPG", 5));
  EXPECT_EQ(tree.List("/internal"), (std::vector<std::string>{"B.JPG"}));
  const StillMountTree::Node b = tree.Find("/internal/B.JPG");
  ASSERT_EQ(b.kind, Kind::kFile);
  EXPECT_EQ(b.file->index, 1);
  EXPECT_EQ(b.file->size, 2000u);
  EXPECT_TRUE(b.file->exact);
  // A fresh listing replaces the storage whole.
  tree.SetStorage(1, {});
  EXPECT_TRUE(tree.List("/internal").empty());
}

}  // namespace
}  // namespace zkm37::tools
