#include "platform/files/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zkm37::files {
namespace {

namespace fs = std::filesystem;

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zkm37-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file exists.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Everything in the folder: a failed write must leave no temporary behind.
  size_t Entries() const {
    // directory_iterator leaves out "." and ".." but does return other names with a leading dot,
    // which is how the temporary files are named.
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  std::string dir_;
};

TEST_F(SafeFileTest, NewAndReplacedFilesAppearOnlyWhenCommitted) {
  const std::string out = Path("out.bmp");
  ASSERT_TRUE(WriteFile(out, std::string_view("first")));
  EXPECT_EQ(Contents(out), "first");

  OutputFile file;
  ASSERT_TRUE(file.Open(out));
  ASSERT_TRUE(file.Write(std::string_view("second")));
  EXPECT_EQ(Contents(out), "first");  // the old file stands until the commit
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Contents(out), "second");
  // One entry is left because the commit renames the temporary over the target instead of copying
  // it.
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(SafeFileTest, AnAbandonedWriteKeepsTheOldFileAndLeavesNothingBehind) {
  const std::string out = Path("picture.jpg");
  Put(out, "good picture");
  {
    OutputFile file;
    ASSERT_TRUE(file.Open(out));
    ASSERT_TRUE(file.Write(std::string_view("half a pic")));
  }  // destroyed without a commit, as a cancelled download is
  EXPECT_EQ(Contents(out), "good picture");
  EXPECT_EQ(Entries(), 1u);
}

// The mode of a file, without the file type.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(SafeFileTest, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  const mode_t oldMask = umask(022);
  const std::string secret = Path("p.bmp");
  Put(secret, "private picture");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string shared = Path("shared.bmp");
  Put(shared, "for the group");
  ASSERT_EQ(chmod(shared.c_str(), 0664), 0);

  // While it is written, the temporary is no one else's to read.
  OutputFile file;
  ASSERT_TRUE(file.Open(secret));
  ASSERT_TRUE(file.Write(std::string_view("a new private picture")));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with(".p.bmp.")) {
      EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
    }
  }
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ModeOf(secret), 0600u);
  EXPECT_EQ(Contents(secret), "a new private picture");

  ASSERT_TRUE(WriteFile(shared, std::string_view("again")));
  EXPECT_EQ(ModeOf(shared), 0664u);
  ASSERT_TRUE(WriteFile(Path("new.bmp"), std::string_view("new")));
  EXPECT_EQ(ModeOf(Path("new.bmp")), 0644u);
  ASSERT_TRUE(WriteFile(Path("own.db"), std::string_view("x"), {.mode = 0600}));
  EXPECT_EQ(ModeOf(Path("own.db")), 0600u);
  umask(oldMask);
}

TEST_F(SafeFileTest, AReplacedFileKeepsItsOwnerWhereThatIsAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const std::string out = Path("theirs.jpg");
  Put(out, "old");
  ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFile(out, std::string_view("new")));
  struct stat st {};
  ASSERT_EQ(lstat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeFileTest, AFullDiskKeepsTheOldFile) {
  const std::string out = Path("clip.avi");
  Put(out, "the old clip");
  // A file-size limit makes writes fail as a full disk does.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Crossing the limit also raises SIGXFSZ, which would end the process by default. Ignored, it
  // lets write return an error that the code under test can handle.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Of the 100000 bytes the first write can store 4096, and the next pass of the loop fails. Only
  // the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(100000, 'x');
  const FileResult r = WriteFile(out, big);
  // Restored before the checks, so that nothing after this point runs under the small limit.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find(out), std::string::npos);
  EXPECT_EQ(Contents(out), "the old clip");
  EXPECT_EQ(Entries(), 1u);
}

// After a failed write the whole records so far can still be kept: the torn
// last one is cut off.
TEST_F(SafeFileTest, ATornLastRecordCanBeCutOff) {
  const std::string out = Path("frames.y4m");
  OutputFile file;
  ASSERT_TRUE(file.Open(out));
  ASSERT_TRUE(file.Write(std::string_view("header|frame1|fra")));
  ASSERT_TRUE(file.Truncate(14));
  EXPECT_EQ(file.written(), 14u);
  ASSERT_TRUE(file.Write(std::string_view("frame2|")));
  EXPECT_FALSE(file.Truncate(100));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Contents(out), "header|frame1|frame2|");

  OutputFile device;
  ASSERT_TRUE(device.Open("/dev/null"));
  ASSERT_TRUE(device.Write(std::string_view("abc")));
  EXPECT_EQ(device.Truncate(1).error, ESPIPE);
}

TEST_F(SafeFileTest, SymbolicLinksAndFoldersAreRefusedAndLeftAlone) {
  const std::string victim = Path("victim");
  Put(victim, "precious");
  const std::string link = Path("out.part");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  const FileResult r = WriteFile(link, std::string_view("attack"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ELOOP);
  EXPECT_EQ(Contents(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(link));

  const std::string dangling = Path("dangling");
  ASSERT_EQ(symlink(Path("nowhere").c_str(), dangling.c_str()), 0);
  // A dangling link looks like a missing file to stat. Following it would create "nowhere", which
  // the next check rules out.
  EXPECT_FALSE(WriteFile(dangling, std::string_view("x")).ok);
  EXPECT_FALSE(fs::exists(Path("nowhere")));

  fs::create_directory(Path("folder"));
  EXPECT_EQ(WriteFile(Path("folder"), std::string_view("x")).error, EISDIR);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
}

TEST_F(SafeFileTest, DevicesAreWrittenInPlaceNeverReplaced) {
  OutputFile file;
  ASSERT_TRUE(file.Open("/dev/null"));
  EXPECT_TRUE(file.direct());
  ASSERT_TRUE(file.Write(std::string_view("discarded")));
  ASSERT_TRUE(file.Commit());
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // Still a character device, so Commit did not rename a regular file over it, which a run as root
  // would have the rights to do.
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A failed write into a device removes nothing.
  const FileResult full = WriteFile("/dev/full", std::string_view("x"));
  // /dev/full can be opened but fails each write with ENOSPC, so the error comes from Write and
  // the destructor does the cleaning up.
  EXPECT_FALSE(full.ok);
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SafeFileTest, NoOverwriteRefusesAnExistingFile) {
  const std::string out = Path("a.bmp");
  Put(out, "mine");
  WriteOptions keep;
  keep.overwrite = false;
  EXPECT_EQ(WriteFile(out, std::string_view("other"), keep).error, EEXIST);
  EXPECT_EQ(Contents(out), "mine");

  // A file that appears while we write is not replaced either.
  OutputFile file;
  ASSERT_TRUE(file.Open(Path("b.bmp"), keep));
  ASSERT_TRUE(file.Write(std::string_view("late")));
  // Open has already found the name free, so only the non-replacing rename in Commit can still
  // protect this file.
  Put(Path("b.bmp"), "early");
  EXPECT_EQ(file.Commit().error, EEXIST);
  EXPECT_EQ(Contents(Path("b.bmp")), "early");
  // Just a.bmp and b.bmp: the refused commit has removed its temporary.
  EXPECT_EQ(Entries(), 2u);
  EXPECT_TRUE(WouldReplace(out));
  EXPECT_FALSE(WouldReplace(Path("c.bmp")));
}

TEST_F(SafeFileTest, InputsAreBoundedAndMustBeRegularFiles) {
  std::vector<uint8_t> bytes;
  const std::string in = Path("script.txt");
  Put(in, "frame 20 stall silent\n");
  ASSERT_TRUE(ReadFile(in, 1024, bytes));
  // The text has 21 characters and a newline. The same file is then read with a limit of 10 to go
  // over it.
  EXPECT_EQ(bytes.size(), 22u);

  FileResult r = ReadFile(in, 10, bytes);
  EXPECT_EQ(r.error, EFBIG);
  // The vector still held 22 bytes from the first read, so this shows that a failed read clears
  // old contents.
  EXPECT_TRUE(bytes.empty());
  // Refused for its type: /dev/zero never ends, and a check by size alone would read up to the
  // limit first.
  EXPECT_EQ(ReadFile("/dev/zero", 1 << 20, bytes).error, EINVAL);
  EXPECT_EQ(ReadFile(dir_, 1 << 20, bytes).error, EISDIR);
  EXPECT_EQ(ReadFile(Path("missing"), 10, bytes).error, ENOENT);

  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(fifo, 10, bytes).error, EINVAL);  // refused without blocking
}

TEST_F(SafeFileTest, UniqueFilesAreNewUnpredictableAndGoneUnlessCommitted) {
  OutputFile first;
  ASSERT_TRUE(first.OpenUnique(dir_, "220", ".avi"));
  const std::string name = fs::path(first.path()).filename().string();
  // Prefix, 12 random digits and extension: 19 characters.
  EXPECT_EQ(name.size(), 3u + 12u + 4u);
  EXPECT_TRUE(name.starts_with("220") && name.ends_with(".avi")) << name;
  ASSERT_TRUE(first.Write(std::string_view("clip")));
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(Contents(first.path()), "clip");
  // OpenUnique's default options give 0600, where a plain Open asks for 0666 before the umask.
  EXPECT_EQ(fs::status(first.path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  OutputFile second;
  ASSERT_TRUE(second.OpenUnique(dir_ + "/", "220", ".avi"));  // a trailing separator is fine
  EXPECT_NE(second.path(), first.path());
  EXPECT_EQ(second.path().find("//"), std::string::npos);
  const std::string abandoned = second.path();
  second.Abort();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_EQ(Entries(), 1u);

  // A missing folder fails with ENOENT, which is not retried as a name clash would be.
  EXPECT_FALSE(OutputFile().OpenUnique(Path("missing"), "220", ".avi"));
}

TEST_F(SafeFileTest, RemovingOwnFilesLeavesLinksFoldersAndOtherUsersFilesAlone) {
  const std::string elsewhere = Path("elsewhere");
  fs::create_directory(elsewhere);
  const std::string victim = elsewhere + "/victim.avi";
  Put(victim, "precious");
  Put(Path("220a.avi"), "old copy");
  // Each of these three breaks one part of the match: the extension's case, the prefix, and the
  // length, as "220.av" has 6 characters where prefix and extension need 7.
  Put(Path("220b.AVI"), "other case");
  Put(Path("221c.avi"), "other prefix");
  Put(Path("220.av"), "too short");
  ASSERT_EQ(symlink(victim.c_str(), Path("220link.avi").c_str()), 0);
  fs::create_directory(Path("220dir.avi"));
  // Giving a file to another user takes privileges, so that case is set up and checked only when
  // the tests run as root.
  const bool root = geteuid() == 0;
  if (root) {
    Put(Path("220theirs.avi"), "another user's");
    ASSERT_EQ(chown(Path("220theirs.avi").c_str(), 65534, 65534), 0);
  }

  std::vector<std::string> removed;
  ASSERT_TRUE(RemoveOwnFiles(dir_, "220", ".avi", &removed));
  // Comparing the whole list also proves that skipped entries are not reported as removed.
  EXPECT_EQ(removed, std::vector<std::string>{Path("220a.avi")});
  EXPECT_FALSE(fs::exists(Path("220a.avi")));
  EXPECT_TRUE(fs::is_symlink(Path("220link.avi")));
  EXPECT_EQ(Contents(victim), "precious");
  EXPECT_TRUE(fs::is_directory(Path("220dir.avi")));
  for (const char* kept : {"220b.AVI", "221c.avi", "220.av"}) EXPECT_TRUE(fs::exists(Path(kept)));
  if (root) {
    EXPECT_EQ(Contents(Path("220theirs.avi")), "another user's");
  }

  EXPECT_FALSE(RemoveOwnFile(Path("220link.avi")));
  EXPECT_TRUE(fs::is_symlink(Path("220link.avi")));
  // RemoveOwnFile takes a path and applies no name pattern, so the file that the prefix kept out
  // above can go here.
  EXPECT_TRUE(RemoveOwnFile(Path("221c.avi")));
  EXPECT_FALSE(fs::exists(Path("221c.avi")));
  EXPECT_FALSE(RemoveOwnFiles(Path("missing"), "220", ".avi"));
}

}  // namespace
}  // namespace zkm37::files
