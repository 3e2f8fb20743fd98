#include "platform/files/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zkm37::files {
namespace {

namespace fs = std::filesystem;

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zkm37-private-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    parent_ = pattern;
  }
  void TearDown() override { fs::remove_all(parent_); }
  std::string parent_;
};

TEST_F(PrivateFolderTest, OnlyTheOwnerMayEnterAndNothingIsLeftBehind) {
  std::string path;
  {
    PrivateFolder folder;
    ASSERT_TRUE(folder.Create(parent_, "220"));
    path = folder.path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(parent_));
    EXPECT_EQ(fs::path(path).filename().string().rfind("220", 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_TRUE(WriteFile(folder.File("picture.jpg"), std::string_view("jpeg")));
    fs::create_symlink("/etc/passwd", folder.File("link"));
    // A second folder of the same prefix is another folder.
    PrivateFolder other;
    ASSERT_TRUE(other.Create(parent_, "220"));
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_TRUE(fs::is_empty(parent_));
}

TEST_F(PrivateFolderTest, AFolderThatCannotBeMadeIsAFailureThatSaysWhere) {
  PrivateFolder folder;
  const FileResult r = folder.Create(parent_ + "/missing", "220");
  EXPECT_FALSE(r);
  EXPECT_NE(r.message.find(parent_ + "/missing"), std::string::npos) << r.message;
  EXPECT_FALSE(folder.exists());
}

TEST_F(PrivateFolderTest, TheTemporaryFolderFallsBackWhenTmpdirIsUnusable) {
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  const std::string file = parent_ + "/file";
  ASSERT_TRUE(WriteFile(file, std::string_view("x")));
  const struct {
    std::string tmpdir;
    std::string expected;
  } cases[] = {
      {parent_, parent_},
      {parent_ + "/missing", "/tmp"},
      {file, "/tmp"},  // not a folder
      {"", "/tmp"},
  };
  for (const auto& c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    EXPECT_EQ(TemporaryFolder(), c.expected) << c.tmpdir;
  }
  if (saved) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace zkm37::files
