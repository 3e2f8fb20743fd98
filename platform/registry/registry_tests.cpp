#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/registry_path.h"

namespace zkm37::registry {
namespace {

constexpr const char* kKey = "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37";
// A child of kKey, so writing here creates kKey too, and deleting kKey must take this key along.
constexpr const char* kSettings = "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37\\Settings";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs that run side by side out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("zkm37-reg-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    std::filesystem::remove_all(dir_);
    file_ = (dir_ / "sub" / "registry.db").string();  // the folder is created on open
    std::string why;
    reg_ = SqliteRegistry::Open(file_, &why);
    ASSERT_TRUE(reg_) << why;
  }
  void TearDown() override {
    // Closes the database before its folder is deleted.
    reg_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::string file_;
  std::unique_ptr<SqliteRegistry> reg_;
};

TEST_F(RegistryTest, MissingKeyMissingValueAndWrongTypesFailTheQuery) {
  // An arbitrary start value, which shows below that failed queries do not write to v.
  uint32_t v = 77;
  EXPECT_EQ(reg_->QueryDword(kKey, "Restart Count", v), RegResult::kNotFound);
  ASSERT_EQ(reg_->WriteDword(kKey, "TimerTrigger", 0), RegResult::kOk);
  // The write above created the key, so this time only the value is missing; the result is the
  // same as for a missing key.
  EXPECT_EQ(reg_->QueryDword(kKey, "Restart Count", v), RegResult::kNotFound);
  EXPECT_EQ(v, 77u);  // untouched on failure

  // Text that reads as a number is still text: the query must not convert it. The four-byte blob
  // below is likewise no 32-bit number.
  ASSERT_EQ(reg_->WriteString(kKey, "Text", "12"), RegResult::kOk);
  ASSERT_EQ(reg_->WriteBinary(kKey, "Blob", {1, 2, 3, 4}), RegResult::kOk);
  EXPECT_EQ(reg_->QueryDword(kKey, "Text", v), RegResult::kWrongType);
  EXPECT_EQ(reg_->QueryDword(kKey, "Blob", v), RegResult::kWrongType);
  // Overwriting with a number changes the type.
  ASSERT_EQ(reg_->WriteDword(kKey, "Text", 0xFFFFFFFF), RegResult::kOk);
  EXPECT_EQ(reg_->QueryDword(kKey, "Text", v), RegResult::kOk);
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  ASSERT_EQ(reg_->WriteDword(kSettings, "Ms to Skip Pkts", 3), RegResult::kOk);
  uint32_t v = 0;
  EXPECT_EQ(reg_->QueryDword("\\REGISTRY\\machine\\software\\HALVEX\\zkm37\\SETTINGS",
                             "MS TO SKIP PKTS", v),
            RegResult::kOk);
  EXPECT_EQ(v, 3u);
  // Must land on the row written above, not add a second: the list below has one value, with the
  // new number under the old name.
  ASSERT_EQ(reg_->WriteDword("\\registry\\machine\\software\\halvex\\zkm37\\settings",
                             "ms to skip pkts", 4),
            RegResult::kOk);
  std::vector<std::string> subkeys;
  std::vector<Value> values;
  ASSERT_EQ(reg_->ListKey(kSettings, subkeys, values), RegResult::kOk);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Ms to Skip Pkts");  // the first spelling stays
  EXPECT_EQ(values[0].dword, 4u);
  ASSERT_EQ(reg_->ListKey("\\Registry\\MACHINE\\SOFTWARE", subkeys, values), RegResult::kOk);
  // The parent keys, too, keep the spelling of the write that first made them.
  EXPECT_EQ(subkeys, std::vector<std::string>{"Halvex"});
}

TEST_F(RegistryTest, DeleteValueAndKeyTree) {
  ASSERT_EQ(reg_->WriteDword(kSettings, "A", 1), RegResult::kOk);
  ASSERT_EQ(reg_->WriteDword(kKey, "B", 2), RegResult::kOk);
  ASSERT_EQ(reg_->WriteDword("\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37x", "C", 3),
            RegResult::kOk);
  // Deleted under another case than it was written; the second attempt finds nothing.
  EXPECT_EQ(reg_->DeleteValue(kKey, "b"), RegResult::kOk);
  EXPECT_EQ(reg_->DeleteValue(kKey, "B"), RegResult::kNotFound);
  EXPECT_EQ(reg_->DeleteKey(kKey), RegResult::kOk);
  uint32_t v = 0;
  // The value sat in a subkey, so this shows that the whole tree went.
  EXPECT_EQ(reg_->QueryDword(kSettings, "A", v), RegResult::kNotFound);
  // A sibling whose name merely starts the same stays.
  EXPECT_EQ(reg_->QueryDword("\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37x", "C", v),
            RegResult::kOk);
  EXPECT_EQ(reg_->DeleteKey(kKey), RegResult::kNotFound);
}

TEST_F(RegistryTest, BadPathsAreRefused) {
  uint32_t v = 0;
  // In order: empty, no leading backslash, too few components, a doubled backslash, a wrong root,
  // a control character.
  for (const char* bad : {"", "Registry\\MACHINE\\X", "\\Registry", "\\Registry\\\\MACHINE",
                          "\\Other\\MACHINE\\X", "\\Registry\\MACHINE\\a\x01"}) {
    EXPECT_EQ(reg_->QueryDword(bad, "x", v), RegResult::kBadPath) << bad;
    EXPECT_EQ(reg_->WriteDword(bad, "x", 1), RegResult::kBadPath) << bad;
  }
  // One character over the limit of 255.
  EXPECT_EQ(reg_->WriteDword(kKey, std::string(256, 'n'), 1), RegResult::kBadPath);
  EXPECT_EQ(reg_->WriteDword(kKey, "", 1), RegResult::kOk);  // the default value
}

TEST_F(RegistryTest, TwoProcessesWriteAtOnce) {
  constexpr int kWrites = 200;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own connection, since a SQLite connection must not be used across a
    // fork.
    auto own = SqliteRegistry::Open(file_, nullptr);
    bool ok = own != nullptr;
    for (int i = 0; ok && i < kWrites; ++i) {
      // Ten names take turns, so each is overwritten 20 times. "Child 9" is last written at i =
      // 199, which is the kWrites - 1 expected below.
      ok = own->WriteDword(kKey, "Child " + std::to_string(i % 10), i) == RegResult::kOk;
    }
    // _exit skips the destructors and exit handlers inherited from the parent, so the child
    // neither runs TearDown nor reports test results.
    _exit(ok ? 0 : 1);
  }
  bool ok = true;
  for (int i = 0; ok && i < kWrites; ++i) {
    ok = reg_->WriteDword(kSettings, "Parent " + std::to_string(i % 10), i) == RegResult::kOk;
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  uint32_t v = 0;
  EXPECT_EQ(reg_->QueryDword(kKey, "Child 9", v), RegResult::kOk);
  EXPECT_EQ(v, static_cast<uint32_t>(kWrites - 1));
  EXPECT_EQ(reg_->QueryDword(kSettings, "Parent 9", v), RegResult::kOk);
  EXPECT_EQ(v, static_cast<uint32_t>(kWrites - 1));
}

TEST_F(RegistryTest, ReopenAfterAKilledWriter) {
  ASSERT_EQ(reg_->WriteDword(kKey, "Before", 1), RegResult::kOk);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto own = SqliteRegistry::Open(file_, nullptr);
    for (uint32_t i = 0;; ++i) {
      // Two separate transactions, always in this order, so at any moment Mirror equals Counter or
      // is one behind.
      own->WriteDword(kKey, "Counter", i);
      own->WriteDword(kKey, "Mirror", i);
      // Sent once both writes of round 20 have returned, so the parent kills no earlier than that.
      // The loop itself has no end; only the signal stops it.
      if (i == 20) (void)!write(ready[1], "x", 1);
    }
  }
  // With its own write end closed, the parent's read returns 0 if the child dies early, instead of
  // blocking forever.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  reg_.reset();
  std::string why;
  auto reopened = SqliteRegistry::Open(file_, &why);
  ASSERT_TRUE(reopened) << why;
  uint32_t before = 0, counter = 0, mirror = 0;
  EXPECT_EQ(reopened->QueryDword(kKey, "Before", before), RegResult::kOk);
  ASSERT_EQ(reopened->QueryDword(kKey, "Counter", counter), RegResult::kOk);
  ASSERT_EQ(reopened->QueryDword(kKey, "Mirror", mirror), RegResult::kOk);
  EXPECT_GE(counter, 20u);
  // A kill between the two writes of round 35 leaves counter 35 and mirror 34; any wider gap would
  // mean a lost or half-done write.
  EXPECT_TRUE(mirror == counter || mirror + 1 == counter);
  // The killed process must not leave a lock behind that stops new writes.
  EXPECT_EQ(reopened->WriteDword(kKey, "After", 2), RegResult::kOk);
}

TEST_F(RegistryTest, LinksAndFoldersOthersCanWriteAreRefused) {
  // A link planted where a database would be is never followed.
  const auto target = dir_ / "elsewhere.db";
  const auto link = dir_ / "sub" / "linked.db";
  std::filesystem::create_symlink(target, link);
  std::string why;
  EXPECT_FALSE(SqliteRegistry::Open(link.string(), &why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(target));

  // A folder anyone may write lets anyone swap the database.
  const auto open = dir_ / "open";
  std::filesystem::create_directory(open);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  EXPECT_FALSE(SqliteRegistry::Open((open / "registry.db").string(), &why));
  EXPECT_NE(why.find("can be written by other users (mode 0777)"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(open / "registry.db"));
}

// Runs `body` as user nobody in a child process, with neither HOME nor
// XDG_STATE_HOME nor ZKM37_REGISTRY set; true when it returned true.
bool AsNobodyWithoutHome(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("ZKM37_REGISTRY");
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(RegistryFile, WithoutAHomeTheFolderInTmpMustBeTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const std::filesystem::path planted = "/tmp/zkm37-65534";
  std::filesystem::remove_all(planted);
  // Another user made the folder first and left a database in it.
  std::filesystem::create_directory(planted);
  ASSERT_EQ(chown(planted.c_str(), 65533, 65534), 0);
  EXPECT_TRUE(AsNobodyWithoutHome([] {
    std::string why;
    return DefaultRegistryFile() == "/tmp/zkm37-65534/registry.db" &&
           !SqliteRegistry::Open(DefaultRegistryFile(), &why) &&
           why.find("belongs to user 65533") != std::string::npos;
  }));
  std::filesystem::remove_all(planted);
  // Made by the user itself, it is used; the database is private.
  EXPECT_TRUE(AsNobodyWithoutHome([] {
    std::string why;
    auto reg = SqliteRegistry::Open(DefaultRegistryFile(), &why);
    struct stat st {};
    return reg && reg->WriteDword(kKey, "Works", 1) == RegResult::kOk &&
           stat("/tmp/zkm37-65534", &st) == 0 && st.st_uid == 65534 && (st.st_mode & 022) == 0 &&
           stat("/tmp/zkm37-65534/registry.db", &st) == 0 && (st.st_mode & 07777) == 0600;
  }));
  std::filesystem::remove_all(planted);
}

TEST(RegistryPath, ParsesAndPrints) {
  std::string why;
  // The trailing backslash is accepted and does not come back in the printed form.
  auto p = ParseKeyPath("\\Registry\\USER\\Software\\Halvex\\DCX\\", &why);
  ASSERT_TRUE(p) << why;
  EXPECT_EQ(p->ToString(), "\\Registry\\USER\\Software\\Halvex\\DCX");
  EXPECT_EQ(p->FoldedString(), "\\registry\\user\\software\\halvex\\dcx");
  // 18 + 256 = 274 characters in all, well under the path limit of 1024, so it is the limit on a
  // single name that refuses it.
  EXPECT_FALSE(ParseKeyPath("\\Registry\\MACHINE\\" + std::string(256, 'k'), &why));
  EXPECT_NE(why.find("longer"), std::string::npos);
}

TEST(RegistryFile, EnvironmentOverrides) {
  setenv("ZKM37_REGISTRY", "/tmp/x/reg.db", 1);
  EXPECT_EQ(DefaultRegistryFile(), "/tmp/x/reg.db");
  unsetenv("ZKM37_REGISTRY");
  // Without the override the path depends on the user and the environment, so only its presence is
  // checked.
  EXPECT_FALSE(DefaultRegistryFile().empty());
}

}  // namespace
}  // namespace zkm37::registry
