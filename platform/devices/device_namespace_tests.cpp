#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/devices/device_namespace.h"

namespace zkm37::devices {
namespace {

class DeviceNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests apart when several run at once.
    root_ = std::filesystem::temp_directory_path() /
            ("zkm37-ns-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run with the same process id may have left a folder behind, whose entries would
    // disturb the test.
    std::filesystem::remove_all(root_);
    std::string why;
    ns_ = DeviceNamespace::Create(root_.string(), &why);
    // A fatal failure in SetUp keeps the test body from running with a null ns_.
    ASSERT_TRUE(ns_) << why;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  std::unique_ptr<DeviceNamespace> ns_;
};

TEST_F(DeviceNamespaceTest, SecondLinkOfTheSameNameFailsUntilDeleted) {
  EXPECT_EQ(ns_->CreateSymbolicLink("\\DosDevices\\ZKM37", "\\Device\\ZKM37"), STATUS_SUCCESS);
  EXPECT_EQ(ns_->ReadSymbolicLink("\\DosDevices\\ZKM37"), "\\Device\\ZKM37");
  // The test process is the live owner of the first link, so even the same process with the same
  // target is refused.
  EXPECT_EQ(ns_->CreateSymbolicLink("\\DosDevices\\ZKM37", "\\Device\\ZKM37"),
            STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(ns_->DeleteSymbolicLink("\\DosDevices\\ZKM37"), STATUS_SUCCESS);
  EXPECT_EQ(ns_->DeleteSymbolicLink("\\DosDevices\\ZKM37"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ns_->CreateSymbolicLink("\\DosDevices\\ZKM37", "\\Device\\ZKM37"), STATUS_SUCCESS);
}

TEST_F(DeviceNamespaceTest, StaleEntriesOfADeadProcessAreReplaced) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The root already exists here; Create takes it because it belongs to the same user and is
    // private.
    auto ns = DeviceNamespace::Create(root_.string(), nullptr);
    const bool ok =
        ns && ns->CreateSymbolicLink("\\DosDevices\\ZKM37", "\\Device\\ZKM37") == STATUS_SUCCESS &&
        ns->Publish(kCategoryVideo, {"ZKM37-0", "/x.sock", "USB\\VID_7F5A&PID_0450", 0}) ==
            STATUS_SUCCESS &&
        ns->MarkDaemon() == STATUS_SUCCESS && ns->DaemonProcess() == getpid();
    // _exit also skips the test framework's own shutdown, which belongs to the parent.
    _exit(ok ? 0 : 1);  // dies without cleaning up, as a crashed daemon would
  }
  int status = 0;
  // The wait must come before the checks below: until it is reaped, a dead child still answers
  // kill(pid, 0), and its entries would look alive.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child's file is still in the folder; List leaves it out because its owner is gone.
  EXPECT_TRUE(ns_->List(kCategoryVideo).empty());
  EXPECT_EQ(ns_->DaemonProcess(), 0);
  // The daemon's mark: one live holder at a time, a dead one's replaced.
  EXPECT_EQ(ns_->MarkDaemon(), STATUS_SUCCESS);
  EXPECT_EQ(ns_->DaemonProcess(), getpid());
  EXPECT_EQ(ns_->MarkDaemon(), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(ns_->UnmarkDaemon(), STATUS_SUCCESS);
  EXPECT_EQ(ns_->DaemonProcess(), 0);
  // The child's link still occupies the name, so success here means that CreateEntry removed it
  // and tried again.
  EXPECT_EQ(ns_->CreateSymbolicLink("\\DosDevices\\ZKM37", "\\Device\\ZKM37"), STATUS_SUCCESS);
}

// A mark left by a daemon whose process id now belongs to another process
// (after a reboot or a wrap of the ids) blocks nothing: the process is checked,
// not only that its id is in use.
TEST_F(DeviceNamespaceTest, AMarkWhoseProcessIdWasReusedIsStale) {
  const std::string mark = (root_ / "daemon").string();
  // Process 1 is alive, but it is not the process that wrote this mark.
  std::ofstream(mark) << "pid=1\nstarted=999999999999\n";
  EXPECT_EQ(ns_->DaemonProcess(), 0);
  EXPECT_EQ(ns_->MarkDaemon(), STATUS_SUCCESS);
  EXPECT_EQ(ns_->DaemonProcess(), getpid());
  // A mark of the living process itself still holds.
  EXPECT_EQ(ns_->MarkDaemon(), STATUS_OBJECT_NAME_COLLISION);
}

TEST_F(DeviceNamespaceTest, PublishListUnpublish) {
  const PublishedDevice cam{"ZKM37-0", "/run/zkm37/cam0.sock", "USB\\VID_7F5A&PID_0450", 0};
  EXPECT_EQ(ns_->Publish(kCategoryVideo, cam), STATUS_SUCCESS);
  // The same name fits in both categories because each has its own folder.
  EXPECT_EQ(ns_->Publish(kCategoryCapture, cam), STATUS_SUCCESS);
  EXPECT_EQ(ns_->Publish(kCategoryVideo, cam), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(ns_->Publish("audio", cam), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ns_->Publish(kCategoryVideo, {"../escape", "/s", "h", 0}), STATUS_INVALID_PARAMETER);
  auto list = ns_->List(kCategoryCapture);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].socketPath, cam.socketPath);
  EXPECT_EQ(list[0].hardwareId, cam.hardwareId);
  // `cam` was published with ownerPid 0, so this number must come from the entry itself.
  EXPECT_EQ(list[0].ownerPid, getpid());
  EXPECT_EQ(ns_->Unpublish(kCategoryVideo, "ZKM37-0"), STATUS_SUCCESS);
  EXPECT_TRUE(ns_->List(kCategoryVideo).empty());
}

TEST_F(DeviceNamespaceTest, DeviceInterfaceRegisterEnableDisable) {
  std::string link;
  ASSERT_EQ(ns_->RegisterDeviceInterface("{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                                         "\\Device\\ZKM37", link),
            STATUS_SUCCESS);
  EXPECT_FALSE(link.empty());
  EXPECT_EQ(ns_->SetDeviceInterfaceState(link, true), STATUS_SUCCESS);
  EXPECT_EQ(ns_->SetDeviceInterfaceState(link, false), STATUS_SUCCESS);
  // Disabling removed the entry, so a second attempt finds nothing to disable.
  EXPECT_EQ(ns_->SetDeviceInterfaceState(link, false), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The runtime folder as another user or a careless setting leaves it: the
// daemon refuses what it does not own alone, clients trust only a folder of a
// trusted user, and neither ever changes an existing folder.
TEST_F(DeviceNamespaceTest, UnsafeRuntimeFoldersAreRefusedAndLeftAlone) {
  namespace fs = std::filesystem;
  // The mask 07777 keeps the sticky and setgid bits, so 01777 is compared whole.
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(root_), 0700u);  // a folder the daemon made is private

  // A shared folder such as /tmp (everyone may write it).
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  // The mode is set separately because the umask limits what create_directory gives.
  chmod(shared.c_str(), 01777);
  std::string why;
  EXPECT_FALSE(DeviceNamespace::Create(shared.string(), &why));
  EXPECT_NE(why.find("can be written by other users (mode 1777)"), std::string::npos) << why;
  EXPECT_FALSE(DeviceNamespace::Open(shared.string(), &why));
  EXPECT_EQ(mode(shared), 01777u);
  // No sub-folder may appear, which shows that Create checks the root before it makes anything
  // inside.
  EXPECT_FALSE(fs::exists(shared / "links"));

  // A link planted where the folder should be.
  const fs::path link = root_ / "planted";
  // The link leads to root_, a folder that would pass by itself, so the link alone must cause the
  // refusal.
  fs::create_directory_symlink(root_, link);
  EXPECT_FALSE(DeviceNamespace::Create(link.string(), &why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_FALSE(DeviceNamespace::Open(link.string(), &why));

  // Clients never create it.
  const fs::path missing = root_ / "missing";
  EXPECT_FALSE(DeviceNamespace::Open(missing.string(), &why));
  EXPECT_NE(why.find("is zkm37d running?"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(missing));
}

struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Shared with a group, the folders the daemon made and every entry are the
// group's, without the set-group-id bit (a service manager's hardening
// forbids it); folders that were there before are used only as they are.
TEST_F(DeviceNamespaceTest, SharingGivesTheGroupItsFoldersAndEntriesAndChangesNoOtherFolder) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to any group";
  constexpr gid_t kGroup = 54321, kOtherGroup = 54322;  // only the numbers matter
  ASSERT_EQ(ns_->ShareWithGroup(kGroup, "cams"), "");
  for (const char* folder : {"", "links", "interfaces", "video", "capture"}) {
    const struct stat st = StatOf(root_ / folder);
    EXPECT_EQ(st.st_gid, kGroup) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
  }
  ASSERT_EQ(ns_->MarkDaemon(), STATUS_SUCCESS);
  ASSERT_EQ(ns_->Publish(kCategoryVideo, {"zkm37-1", "/s.sock", "USB\\VID_7F5A&PID_0450", 0}),
            STATUS_SUCCESS);
  for (const char* entry : {"daemon", "video/zkm37-1"}) {
    const struct stat st = StatOf(root_ / entry);
    EXPECT_EQ(st.st_gid, kGroup) << entry;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << entry;
  }
  ASSERT_EQ(ns_->UnmarkDaemon(), STATUS_SUCCESS);

  // A second daemon on the same folders takes them as they are when they suit...
  std::string why;
  auto again = DeviceNamespace::Create(root_.string(), &why);
  ASSERT_TRUE(again) << why;
  EXPECT_EQ(again->ShareWithGroup(kGroup, "cams"), "");
  // ...and refuses them, unchanged, with what to do, when they do not.
  auto other = DeviceNamespace::Create(root_.string(), &why);
  ASSERT_TRUE(other) << why;
  why = other->ShareWithGroup(kOtherGroup, "others");
  EXPECT_NE(why.find(root_.string() + " (group 54321, mode 0750) is not open to group others"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("chgrp others " + root_.string() + " && chmod 0750 " + root_.string()),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("--allow-group none"), std::string::npos) << why;
  EXPECT_EQ(StatOf(root_).st_gid, kGroup);

  // A private folder that was there already stays private.
  const fs::path mine = root_.string() + "-private";
  fs::create_directory(mine);
  chmod(mine.c_str(), 0700);
  auto existing = DeviceNamespace::Create(mine.string(), &why);
  ASSERT_TRUE(existing) << why;
  EXPECT_NE(existing->ShareWithGroup(kGroup, "cams").find("is not open to group cams"),
            std::string::npos);
  const struct stat st = StatOf(mine);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_gid, getegid());
  fs::remove_all(mine);
}

TEST_F(DeviceNamespaceTest, AFolderOfAnotherUserIsTrustedOnlyAsTheDaemonsUser) {
  namespace fs = std::filesystem;
  const fs::path other = root_ / "other";
  fs::create_directory(other);
  chmod(other.c_str(), 0700);
  constexpr uid_t kStranger = 54321;  // no account needed: only the owner's number matters
  // Giving a folder away normally needs root, so an ordinary user's run ends here as skipped.
  if (chown(other.c_str(), kStranger, kStranger) != 0) {
    GTEST_SKIP() << "cannot give a folder to another user here (needs root): "
                 << std::strerror(errno);
  }
  std::string why;
  // Create accepts only the caller's own folder, even for root; the daemon's user matters to Open
  // alone.
  EXPECT_FALSE(DeviceNamespace::Create(other.string(), &why));
  EXPECT_NE(why.find("belongs to user 54321"), std::string::npos) << why;
  // A value inherited from the environment could otherwise make the stranger trusted already.
  unsetenv("ZKM37_DAEMON_USER");
  EXPECT_FALSE(DeviceNamespace::Open(other.string(), &why));
  EXPECT_NE(why.find("belongs to user 54321"), std::string::npos) << why;
  setenv("ZKM37_DAEMON_USER", "54321", 1);
  EXPECT_TRUE(DeviceNamespace::Open(other.string(), &why)) << why;
  EXPECT_TRUE(DeviceNamespace::TrustedUser(kStranger));
  unsetenv("ZKM37_DAEMON_USER");
  // The variable is read at each call, so unsetting it withdraws the trust at once.
  EXPECT_FALSE(DeviceNamespace::TrustedUser(kStranger));
}

// An ordinary user's client finds its own daemon's folder when there is one,
// else the system service's.
TEST_F(DeviceNamespaceTest, AClientWithoutADaemonOfItsOwnLooksAtTheSystemService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string xdg = (root_ / "xdg").string();
  std::filesystem::create_directories(xdg);
  // Create made root_ with mode 0700; the child's other user must be able to pass through it and
  // then make a folder in xdg.
  chmod(root_.c_str(), 0755);
  chmod(xdg.c_str(), 0777);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This variable outranks XDG_RUNTIME_DIR and would hide the choice under test.
    unsetenv("ZKM37_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    // Only the child gives up root, so the parent can still clean up. Each step has its own exit
    // code, which tells a failed run where it stopped.
    if (setuid(54321) != 0) _exit(3);
    // xdg/zkm37 does not exist yet, so the system folder is the answer; once mkdir has made it,
    // the same call must return it.
    if (DeviceNamespace::ClientRoot() != "/run/zkm37") _exit(4);
    if (mkdir((xdg + "/zkm37").c_str(), 0700) != 0) _exit(5);
    if (DeviceNamespace::ClientRoot() != xdg + "/zkm37") _exit(6);
    setenv("ZKM37_RUNTIME_DIR", "/somewhere/else", 1);
    // This path need not exist: a folder set explicitly is returned without a look at the disk.
    _exit(DeviceNamespace::ClientRoot() == "/somewhere/else" ? 0 : 7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zkm37::devices
