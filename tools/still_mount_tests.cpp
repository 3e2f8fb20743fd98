// Mounts an emulated still camera with 'zkm37 still mount' and uses the files
// with cp, rsync and rm, as a user would. Skips where FUSE cannot mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/testing/cli_run.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using zkm37::clitest::ReadFileBytes;
using zkm37::clitest::RunShell;

constexpr auto kPatience = std::chrono::seconds(60);

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

bool IsMounted(const fs::path& dir) {
  struct stat here {
  }, parent{};
  return stat(dir.c_str(), &here) == 0 && stat(dir.parent_path().c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StillMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-still-mount-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"mnt", "cache", "got", "copied", "synced"}) {
      fs::create_directories(dir_ / sub);
    }
    const auto made =
        RunShell(std::string(ZKM37_CLI) + " still-emulator init " + Quoted(dir_ / "cameras") +
                 " --pictures 2 --raw 1 --clips 1 --sounds 1 --clip-seconds 1");
    ASSERT_EQ(made.status, 0) << made.out;
    environment_ =
        "ZKM37_STILL_EMULATOR=" + Quoted(dir_ / "cameras") +
        " ZKM37_REGISTRY=" + Quoted(dir_ / "registry.db") +
        // the camera's busy times take no time
        " ZKM37_VIRTUAL_TIME=1 ZKM37_STILL_USB_ID=ffff:fffe TMPDIR=" + Quoted(dir_ / "cache");
  }
  void TearDown() override {
    if (pid_ > 0) {
      (void)RunShell("fusermount3 -u " + Quoted(mnt()));
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  fs::path mnt() const { return dir_ / "mnt"; }

  zkm37::clitest::CliRun Zkm37(const std::string& args) const {
    return RunShell(environment_ + " " + ZKM37_CLI + " " + args);
  }

  // Starts the mount; false (with the reason) when it ended before mounting.
  bool Mount(std::string* why) {
    const std::string line = environment_ + " exec " + ZKM37_CLI + " still mount " + Quoted(mnt()) +
                             " 2>" + Quoted(dir_ / "mount.log");
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        posix_spawn(&pid_, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      pid_ = -1;
      *why = "the mount cannot be started";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!IsMounted(mnt())) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *why = Log();
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        *why = "not mounted after a minute: " + Log();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The mount's exit status once it ended (-1 when it did not end in time).
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string Log() const { return FileText(dir_ / "mount.log"); }

  // Mounts, or skips the test where this machine cannot mount FUSE.
  void MountOrSkip() {
    std::string why;
    if (Mount(&why)) return;
    if (why.find("cannot be mounted") != std::string::npos) {
      GTEST_SKIP() << "FUSE cannot mount here: " << why;
    }
    FAIL() << why;
  }

  fs::path dir_;
  std::string environment_;
  pid_t pid_ = -1;
};

TEST_F(StillMountTest, CpAndRsyncGetWhatStillGetWritesAndRmDeletesOnTheCamera) {
  // What 'zkm37 still get' writes, before the camera is mounted.
  for (const char* storage : {"1", "2"}) {
    const auto got = Zkm37(std::string("still get ") + storage + " all " + Quoted(dir_ / "got"));
    ASSERT_EQ(got.status, 0) << got.out;
  }
  MountOrSkip();
  if (IsSkipped()) return;

  std::set<std::string> listed;
  for (const auto& entry : fs::recursive_directory_iterator(mnt())) {
    listed.insert(fs::relative(entry.path(), mnt()).string());
  }
  EXPECT_EQ(listed, (std::set<std::string>{"internal", "card", "internal/PICT0001.JPG",
                                           "internal/PICT0002.JPG", "internal/RAW00001.BMP",
                                           "card/CLIP0001.AVI", "card/SND00001.WAV"}));
  // df shows both storages: the emulated camera's 16 MiB and 64 MiB.
  struct statvfs space {};
  ASSERT_EQ(statvfs(mnt().c_str(), &space), 0);
  EXPECT_EQ(uint64_t{space.f_blocks} * space.f_frsize, (16u + 64u) << 20);
  EXPECT_GT(space.f_bavail, 0u);
  EXPECT_LT(space.f_bavail, space.f_blocks);
  // A raw picture is listed as the 1280 x 960 bitmap it reads as.
  EXPECT_EQ(fs::file_size(mnt() / "internal" / "RAW00001.BMP"), 3686454u);

  // rsync reads the files first, while their sizes are still the camera's
  // rounded ones; cp then reads them from the cache.
  const auto synced = RunShell("rsync -a " + Quoted(mnt()) + "/ " + Quoted(dir_ / "synced") + "/");
  ASSERT_EQ(synced.status, 0) << synced.out << Log();
  const auto copied = RunShell("cp -r " + Quoted(mnt() / "internal") + " " +
                               Quoted(mnt() / "card") + " " + Quoted(dir_ / "copied"));
  ASSERT_EQ(copied.status, 0) << copied.out << Log();
  for (const char* file : {"internal/PICT0001.JPG", "internal/PICT0002.JPG",
                           "internal/RAW00001.BMP", "card/CLIP0001.AVI", "card/SND00001.WAV"}) {
    const auto expected = ReadFileBytes(dir_ / "got" / fs::path(file).filename());
    ASSERT_FALSE(expected.empty()) << file;
    EXPECT_EQ(ReadFileBytes(dir_ / "copied" / file), expected) << file;
    EXPECT_EQ(ReadFileBytes(dir_ / "synced" / file), expected) << file;
    // Once read, a file is listed with its real size.
    EXPECT_EQ(fs::file_size(mnt() / file), expected.size()) << file;
  }
  // Each item came from the camera once, with its progress in the log.
  const std::string log = Log();
  EXPECT_NE(log.find("card/CLIP0001.AVI: "), std::string::npos) << log;
  EXPECT_EQ(log.find("card/CLIP0001.AVI: "), log.rfind("card/CLIP0001.AVI: ")) << log;

  // The cache is a private folder.
  std::vector<fs::path> caches(fs::directory_iterator(dir_ / "cache"), fs::directory_iterator());
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(fs::status(caches[0]).permissions() & fs::perms::all, fs::perms::owner_all);

  // Nothing but a deletion changes the camera.
  const fs::path picture = mnt() / "internal" / "PICT0001.JPG";
  errno = 0;
  EXPECT_LT(open((mnt() / "internal" / "NEW.JPG").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_LT(open(picture.c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(mkdir((mnt() / "card" / "DCIM").c_str(), 0755), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(rename(picture.c_str(), (mnt() / "internal" / "P.JPG").c_str()), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(rmdir((mnt() / "card").c_str()), 0);
  EXPECT_EQ(errno, EROFS);

  const auto removed = RunShell("rm " + Quoted(picture));
  ASSERT_EQ(removed.status, 0) << removed.out << Log();
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_TRUE(fs::exists(mnt() / "internal" / "PICT0002.JPG"));
  const fs::path stored = dir_ / "cameras" / "cam0" / "internal";
  EXPECT_FALSE(fs::exists(stored / "PICT0001.JPG"));
  EXPECT_TRUE(fs::exists(stored / "PICT0001.JPG.deleted"));
  EXPECT_NE(RunShell("rm " + Quoted(mnt() / "internal" / "NONE.JPG")).status, 0);

  const auto unmounted = RunShell("fusermount3 -u " + Quoted(mnt()));
  ASSERT_EQ(unmounted.status, 0) << unmounted.out;
  EXPECT_EQ(Wait(), 0) << Log();
  EXPECT_FALSE(IsMounted(mnt()));
  EXPECT_TRUE(fs::is_empty(dir_ / "cache")) << "the cache folder is left behind";
}

TEST_F(StillMountTest, UnmountsWhenTheCameraGoes) {
  MountOrSkip();
  if (IsSkipped()) return;
  // The folder of the emulated camera going away is the camera being unplugged.
  fs::rename(dir_ / "cameras" / "cam0", dir_ / "cameras" / ".unplugged");
  EXPECT_EQ(Wait(), 1) << Log();
  EXPECT_FALSE(IsMounted(mnt()));
  EXPECT_NE(Log().find("camera 0 went away; " + mnt().string() + " is unmounted"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(fs::is_empty(dir_ / "cache"));
}

TEST_F(StillMountTest, CtrlCDuringADownloadCancelsItAndUnmounts) {
  // A slow link in real time: the clip takes seconds to come.
  std::ofstream(dir_ / "cameras" / "cam0" / "camera.conf") << "pipe_ms = 200\n";
  environment_.erase(environment_.find(" ZKM37_VIRTUAL_TIME=1"), 21);
  MountOrSkip();
  if (IsSkipped()) return;
  const std::string clip = (mnt() / "card" / "CLIP0001.AVI").string();
  std::thread reader([&] { (void)RunShell("cat '" + clip + "' > /dev/null"); });
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (Log().find("card/CLIP0001.AVI: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGINT);
  EXPECT_EQ(Wait(), 0) << Log();
  reader.join();
  EXPECT_FALSE(IsMounted(mnt()));
  EXPECT_NE(Log().find("cancelled"), std::string::npos) << Log();
  EXPECT_TRUE(fs::is_empty(dir_ / "cache"));
}

TEST_F(StillMountTest, BadCommandLinesAndFoldersAreRefusedBeforeMounting) {
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"still mount", 2, "missing DIR"},
      {"still mount --camera", 2, "--camera needs a value"},
      {"still mount --bogus " + Quoted(mnt()), 2, "unknown option --bogus"},
      {"still mount " + Quoted(mnt()) + " " + Quoted(dir_), 2, "one DIR only"},
      {"still mount " + Quoted(dir_ / "none"), 1, "is not a folder"},
      {"still mount " + Quoted(dir_), 1, "is not empty (mount on an empty folder)"},
      {"still mount --camera 3 " + Quoted(mnt()), 1, "there is no camera 3 (found 1"},
  };
  for (const auto& c : cases) {
    const auto run = Zkm37(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
  }
  // A usage error is one line and where the help is.
  EXPECT_EQ(Zkm37("still mount").out,
            "zkm37 still mount: missing DIR, the folder to mount on (see --help)\n");
  const auto help = Zkm37("still mount --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("fusermount3 -u DIR"), std::string::npos) << help.out;
  // 'zkm37 still' with its options first reaches the mount too.
  EXPECT_NE(Zkm37("still --camera 0 mount").out.find("missing DIR"), std::string::npos);
  EXPECT_FALSE(IsMounted(mnt()));
}

}  // namespace
