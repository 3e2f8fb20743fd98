#include "platform/files/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zkm37::files {
namespace {

namespace fs = std::filesystem;

class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zkm37-trust-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = fs::canonical(tmpl).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Make(const std::string& name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "code";
    chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

TEST_F(TrustedPathTest, OnlyFilesNoOtherUserCanChangeAreTrusted) {
  const std::string own = Make("lib.so", 0755);
  std::string resolved;
  EXPECT_EQ(UntrustedBecause(own, &resolved), "");
  EXPECT_EQ(resolved, own);

  const std::string groupWritable = Make("group.so", 0775);
  EXPECT_EQ(UntrustedBecause(groupWritable),
            groupWritable + " can be written by other users (mode 0775)");

  // An open folder lets anyone swap the file, whoever owns it.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  EXPECT_EQ(UntrustedBecause(own), dir_ + " can be written by other users (mode 0777)");
  // With the sticky bit only the file's owner may replace it.
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  EXPECT_EQ(UntrustedBecause(own), "");
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);

  EXPECT_NE(UntrustedBecause(dir_ + "/missing.so").find("No such file"), std::string::npos);
}

TEST_F(TrustedPathTest, LinksAreCheckedWhereTheyLead) {
  const std::string real = Make("real.so", 0644);
  const std::string open = Make("open.so", 0666);
  const std::string toReal = dir_ + "/to-real.so";
  const std::string toOpen = dir_ + "/to-open.so";
  ASSERT_EQ(symlink(real.c_str(), toReal.c_str()), 0);
  ASSERT_EQ(symlink(open.c_str(), toOpen.c_str()), 0);
  std::string resolved;
  EXPECT_EQ(UntrustedBecause(toReal, &resolved), "");
  EXPECT_EQ(resolved, real);
  EXPECT_EQ(UntrustedBecause(toOpen), open + " can be written by other users (mode 0666)");
}

TEST_F(TrustedPathTest, AnotherUsersFileOrFolderIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const std::string theirs = Make("theirs.db", 0600);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(UntrustedBecause(theirs), theirs + " belongs to user 65534, not to root or this user");

  const std::string mine = Make("mine.db", 0600);
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(UntrustedBecause(mine), dir_ + " belongs to user 65534, not to root or this user");
}

}  // namespace
}  // namespace zkm37::files
