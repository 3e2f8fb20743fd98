// Runs the zkm37 binary as a user would and checks what it says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/testing/cli_run.h"

namespace {

using zkm37::clitest::CliRun;

// Runs whole zkm37 command lines and checks the exit status and the text that comes back. The
// fixture points ZKM37_REGISTRY at a database in a directory named after the process id, so runs
// do not touch the user's registry or each other's. Within a test the commands share state only
// through that database, so their order matters: a get sees what an earlier set stored.
CliRun Zkm37(const std::string& args, const std::string& registry) {
  return zkm37::clitest::Zkm37(args, "ZKM37_REGISTRY='" + registry + "'");
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zkm37-cli-" + std::to_string(getpid()));
    // A crashed run whose process id has come round again could have left a database here. The
    // directory is removed, not recreated, so each test starts with no registry at all.
    std::filesystem::remove_all(dir_);
    reg_ = (dir_ / "registry.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  CliRun Z(const std::string& args) { return Zkm37(args, reg_); }

  std::filesystem::path dir_;
  std::string reg_;
};

// The single quotes are part of the string: they go into the command text and keep a shell from
// interpreting the backslashes.
constexpr const char* kKey = R"('\Registry\MACHINE\SOFTWARE\Halvex\ZKM37\Settings')";

TEST_F(CliTest, HelpExplainsItself) {
  CliRun r = Z("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("reg"), std::string::npos);
  r = Z("reg --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("zkm37 reg get KEY VALUE"), std::string::npos);
  r = Z("frobnicate");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("zkm37: unknown command frobnicate (see --help)"), std::string::npos);
}

TEST_F(CliTest, SetGetListDelete) {
  EXPECT_EQ(Z(std::string("reg set ") + kKey + " 'Ms to Skip Pkts' 0x10").status, 0);
  // The value is set as 'Ms to Skip Pkts' and asked for in lower case, so lookup must ignore case,
  // while the listing below must still show the name as it was first written. 0x10 comes back in
  // decimal as 16.
  CliRun r = Z(std::string("reg get ") + kKey + " 'ms to skip pkts'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "16\n");
  r = Z(R"(reg list '\Registry\MACHINE\SOFTWARE\Halvex\ZKM37')");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[Settings]"), std::string::npos);
  r = Z(std::string("reg list ") + kKey);
  EXPECT_NE(r.out.find("Ms to Skip Pkts"), std::string::npos);
  EXPECT_NE(r.out.find("16 (0x00000010)"), std::string::npos);
  EXPECT_EQ(Z(std::string("reg delete ") + kKey + " 'Ms to Skip Pkts'").status, 0);
  r = Z(std::string("reg get ") + kKey + " 'Ms to Skip Pkts'");
  // A missing value is a failed operation (1), not a wrong command line (2).
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no such key or value"), std::string::npos);
}

// What the database holds is shown, never played to the terminal, and every
// answer says which database it came from.
TEST_F(CliTest, ListingEscapesControlCharactersAndNamesTheDatabase) {
  ASSERT_EQ(Z(std::string("reg set --string ") + kKey + " Name" +
              R"x( "$(printf 'text\033]0;owned\007\033[2J\302\233end')")x")
                .status,
            0);
  const CliRun r = Z(std::string("reg list ") + kKey);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"text\\x1B]0;owned\\x07\\x1B[2J\\x9Bend\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(in " + reg_ + ")"), std::string::npos) << r.out;

  const CliRun missing = Z(std::string("reg get ") + kKey + " 'Ms to Skip Pkts'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no such key or value (in " + reg_ + ")"), std::string::npos)
      << missing.out;
  EXPECT_NE(missing.out.find("zkm37 reg --service"), std::string::npos) << missing.out;

  // --registry names another database than the environment's.
  const std::string other = (dir_ / "other.db").string();
  ASSERT_EQ(Z("reg --registry '" + other + "' set " + kKey + " V 7").status, 0);
  EXPECT_EQ(Z("reg --registry '" + other + "' get " + kKey + " V").out, "7\n");
  EXPECT_EQ(Z(std::string("reg get ") + kKey + " V").status, 1);
  EXPECT_EQ(Z("reg --service --registry x get " + std::string(kKey) + " V").status, 2);
}

// The service's settings are read as the service's user, never by root as
// root: here that user (nobody) may not create the service's folder, which
// root could have.
TEST_F(CliTest, TheServicesSettingsAreReadAsTheServicesUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (std::filesystem::exists("/var/lib/zkm37")) GTEST_SKIP() << "a service is installed here";
  const CliRun r = zkm37::clitest::Zkm37(std::string("reg --service get ") + kKey + " V",
                                         "ZKM37_DAEMON_USER=65534");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("/var/lib/zkm37"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists("/var/lib/zkm37"));
}

// Deleting a key with keys below it (a whole hive) needs --recursive; the
// database is its owner's alone.
TEST_F(CliTest, DeletingATreeAsksForRecursiveAndTheDatabaseIsPrivate) {
  ASSERT_EQ(Z(std::string("reg set ") + kKey + " V 1").status, 0);
  // Both keys have a single direct child, SOFTWARE and ZKM37. The message says 1 for each although
  // more keys lie deeper, so only direct children count.
  for (const char* key : {R"('\Registry\MACHINE')", R"('\Registry\MACHINE\SOFTWARE\Halvex')"}) {
    const CliRun r = Z(std::string("reg delete ") + key);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("has 1 subkey; add --recursive"), std::string::npos) << r.out;
  }
  // The refused deletes must have changed nothing.
  EXPECT_EQ(Z(std::string("reg get ") + kKey + " V").out, "1\n");
  EXPECT_EQ(Z(std::string("reg delete ") + kKey).status, 0);  // no subkeys: no question
  // The delete above took the Settings key with its value, so the tree needs a value again before
  // the recursive delete.
  ASSERT_EQ(Z(std::string("reg set ") + kKey + " V 1").status, 0);
  EXPECT_EQ(Z(R"(reg delete --recursive '\Registry\MACHINE')").status, 0);
  EXPECT_EQ(Z(std::string("reg get ") + kKey + " V").status, 1);

  struct stat st {};
  ASSERT_EQ(stat(reg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CliTest, ErrorMessagesForBadInput) {
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  // 4294967296 is 2 to the 32nd, the first value that no longer fits. In the raw string both
  // backslashes reach the command and enclose an empty key name; in the ordinary literal before
  // it, the pair is a single backslash.
  const Case cases[] = {
      {"reg", 2, "missing subcommand"},
      {"reg get 'Software\\Halvex' X", 2, "must be absolute"},
      {R"(reg get '\Registry\MACHINE\\X' V)", 2, "empty key name"},
      {std::string("reg set ") + kKey + " V -1", 2, "is not a 32-bit number"},
      {std::string("reg set ") + kKey + " V 4294967296", 2, "is not a 32-bit number"},
      {std::string("reg set ") + kKey + " V 12abc", 2, "is not a 32-bit number"},
      {std::string("reg get ") + kKey, 2, "wrong number of arguments"},
      {"reg rename X", 2, "unknown subcommand 'rename'"},
  };
  for (const auto& c : cases) {
    CliRun r = Z(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  // Here the command line is right and the stored type is not, so the get fails with 1 where the
  // table expects 2.
  ASSERT_EQ(Z(std::string("reg set --string ") + kKey + " Name text").status, 0);
  CliRun r = Z(std::string("reg get ") + kKey + " Name");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not a 32-bit number"), std::string::npos);
}

TEST_F(CliTest, UnwritableDatabaseIsReported) {
  // No directory can be made under /proc, even by root, so this fails for whichever user runs the
  // tests. It calls Zkm37 directly to bypass the fixture's path.
  CliRun r = Zkm37(std::string("reg get ") + kKey + " X", "/proc/zkm37/registry.db");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("registry /proc/zkm37/registry.db"), std::string::npos) << r.out;
}

// zkm37 v4l2 judges the device before it looks for a camera: a device that
// cannot be fed ends it at once, also with no daemon running.
TEST_F(CliTest, V4l2RefusesBadArgumentsAndDevicesThatCannotBeFed) {
  const struct {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"v4l2 --size 640", 2, "--size takes one of 160x120"},
      {"v4l2 --fps 31", 2, "--fps takes 1 to 30, not '31'"},
      {"v4l2 out.y4m", 2, "unexpected argument out.y4m"},
      {"v4l2 --device /dev/null", 1, "zkm37 v4l2: /dev/null is not a video device"},
      {"v4l2 --device /dev/zkm37-none", 1, "/dev/zkm37-none: no such device"},
  };
  const std::string env = "ZKM37_RUNTIME_DIR='" + (dir_ / "run").string() + "'";
  for (const auto& c : cases) {
    const CliRun r = zkm37::clitest::Zkm37(c.args, env);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    EXPECT_EQ(r.out.find("waiting"), std::string::npos) << c.args << ": " << r.out;
  }
  const CliRun help = Z("v4l2 --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("modprobe v4l2loopback exclusive_caps=1 card_label=\"ZKM37 Camera\""),
            std::string::npos)
      << help.out;
}

}  // namespace
