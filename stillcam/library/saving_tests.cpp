// Saves through the exported interface that end early (cancelled, failed) and
// the calls an application may make beside a running save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/still/camera_content.h"
#include "emulator/still/clip_file.h"
#include "platform/kernel/sync.h"
#include "stillcam/camera_device.h"
#include "stillcam/storage_access.h"
#include "stillcam/testing/emulated_camera_fixture.h"
#include "zkm37api.h"

namespace zkm37::stillcam {
namespace {

namespace fs = std::filesystem;
using emulator::FileEntry;
using emulator::StillCameraConfig;
using testing::Pattern;

// Long enough that its recompression reports progress before its end.
const std::vector<uint8_t>& Clip() {
  static const auto* clip = [] {
    emulator::ClipSettings settings;
    settings.frames = 150;
    return new std::vector<uint8_t>(emulator::MakeClip(settings));
  }();
  return *clip;
}

StillCameraConfig Media() {
  StillCameraConfig config;
  auto& internal = config.storages[0].entries;
  internal.push_back(FileEntry("PICT0001.JPG", emulator::MakePictureJpeg(320, 240, 1)));
  internal.push_back(FileEntry("RAW00001.BAY", emulator::MakeRawPicture(2)));
  internal.push_back(FileEntry("CLIP0001.AVI", Clip()));
  internal.push_back(FileEntry("PICT0002.JPG", Pattern(3000, 4)));  // does not decode
  return config;
}
constexpr int32_t kJpeg = 0;
constexpr int32_t kRaw = 1;
constexpr int32_t kClip = 2;
constexpr int32_t kBrokenJpeg = 3;

std::vector<uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SavingTest : public testing::EmulatedCameraTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zkm37-saving-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    out_ = root_ / "out";
    temporary_ = root_ / "tmp";
    fs::create_directories(out_);
    fs::create_directories(temporary_);
    const char* tmpdir = std::getenv("TMPDIR");
    hadTmpdir_ = tmpdir != nullptr;
    if (tmpdir) savedTmpdir_ = tmpdir;
    setenv("TMPDIR", temporary_.c_str(), 1);
  }
  void TearDown() override {
    for (DCX_CAMERA c : open_) (void)DCX_CameraClose(c);
    if (hadTmpdir_) {
      setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }
  DCX_CAMERA Open(int32_t number) {
    DCX_CAMERA camera = nullptr;
    EXPECT_EQ(DCX_CameraOpen(&camera, number), DCX_S_OK);
    if (camera) open_.push_back(camera);
    return camera;
  }
  DCX_ITEM Item(DCX_CAMERA camera, int32_t index) {
    DCX_ITEM item = nullptr;
    EXPECT_EQ(DCX_ItemOpen(camera, 1, index, &item), DCX_S_OK);
    return item;
  }
  // An older file of the user's under the target's name.
  fs::path OldFile(const char* name) {
    const fs::path path = out_ / name;
    std::ofstream(path, std::ios::binary) << "the user's old file";
    return path;
  }

  fs::path root_, out_, temporary_;
  bool hadTmpdir_ = false;
  std::string savedTmpdir_;
  std::vector<DCX_CAMERA> open_;
};

// Cancels the save on `camera`/`item` at the first progress report of at
// least `from` percent, and records every report.
struct CancelAt {
  DCX_CAMERA camera = nullptr;
  DCX_ITEM item = nullptr;
  int32_t from = 0;
  bool once = true;
  std::vector<int32_t> seen;
  std::vector<DCX_RESULT> answers;

  static void OnProgress(intptr_t argument, int32_t percent) {
    auto* self = reinterpret_cast<CancelAt*>(argument);
    self->seen.push_back(percent);
    if (percent < self->from || (self->once && !self->answers.empty())) return;
    self->answers.push_back(DCX_ItemCancelSave(self->camera, self->item));
  }
};

TEST_F(SavingTest, ACancelledSaveOfAnyKindKeepsTheOldFileAndLeavesNothing) {
  AddCamera(Media());
  DCX_CAMERA camera = Open(0);
  const struct {
    const char* what;
    int32_t index;
    int32_t conversion;
    int32_t from;  // the percentage at which the cancel comes
  } cases[] = {
      {"a clip as stored, while downloading", kClip, DCX_CONVERT_NONE, 1},
      {"a clip as stored, when its download is complete", kClip, DCX_CONVERT_NONE, 100},
      {"a raw picture to JPEG, while downloading", kRaw, DCX_CONVERT_JPEG, 1},
      {"a raw picture to JPEG, before converting", kRaw, DCX_CONVERT_JPEG, 30},
      {"a picture to a bitmap, before converting", kJpeg, DCX_CONVERT_BITMAP, 30},
      {"a clip recompressed, before recompressing", kClip, DCX_CONVERT_RECOMPRESS, 30},
      {"a clip recompressed, while recompressing", kClip, DCX_CONVERT_RECOMPRESS, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DCX_ITEM item = Item(camera, c.index);
    const fs::path target = OldFile("target");
    CancelAt cancel{camera, item, c.from};
    EXPECT_EQ(DCX_ItemSaveToDisk(camera, item, target.c_str(), c.conversion, &CancelAt::OnProgress,
                                 reinterpret_cast<intptr_t>(&cancel)),
              DCX_E_CANCELLED);
    EXPECT_EQ(cancel.answers, std::vector<DCX_RESULT>{DCX_S_OK});
    EXPECT_EQ(Bytes(target), Bytes(OldFile("expected")));
    fs::remove(out_ / "expected");
    EXPECT_EQ(Names(out_), std::vector<std::string>{"target"});
    EXPECT_TRUE(fs::is_empty(temporary_));
    // Closed and opened again, the item saves whole: the camera stays usable.
    EXPECT_EQ(DCX_ItemClose(camera, item), DCX_S_OK);
  }
  DCX_ITEM clip = Item(camera, kClip);
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, clip, (out_ / "clip.avi").c_str(), 0, nullptr, 0), DCX_S_OK);
  EXPECT_EQ(Bytes(out_ / "clip.avi"), Clip());
}

TEST_F(SavingTest, ACancelReachesOnlyTheSaveOfItsOwnCamera) {
  AddCamera(Media());
  AddCamera(Media());
  DCX_CAMERA first = Open(0);
  DCX_CAMERA second = Open(1);
  DCX_ITEM clip = Item(first, kClip);
  DCX_ITEM other = Item(second, kClip);
  ASSERT_EQ(DCX_ItemSaveToDisk(first, clip, (out_ / "whole.avi").c_str(), DCX_CONVERT_RECOMPRESS,
                               nullptr, 0),
            DCX_S_OK);
  ASSERT_EQ(DCX_ItemClose(first, clip), DCX_S_OK);
  clip = Item(first, kClip);

  // From the end of the download on, another thread asks the second camera,
  // which runs nothing, to cancel, again and again until the first camera's
  // recompression is over.
  // (A thread outside the camera's clock: the clock would let it run only
  // once the first camera's save waits, and that save does not wait.)
  struct Asker {
    DCX_CAMERA camera;
    DCX_ITEM item;
    std::atomic<bool> downloaded{false};
    std::atomic<bool> saved{false};
    std::vector<DCX_RESULT> answers;
  } asker{second, other};
  std::thread canceller([&] {
    while (!asker.downloaded.load()) std::this_thread::yield();
    do {
      asker.answers.push_back(DCX_ItemCancelSave(asker.camera, asker.item));
    } while (!asker.saved.load());
  });
  auto signalAt30 = [](intptr_t argument, int32_t percent) {
    if (percent >= 30) reinterpret_cast<Asker*>(argument)->downloaded = true;
  };
  const DCX_RESULT saved =
      DCX_ItemSaveToDisk(first, clip, (out_ / "again.avi").c_str(), DCX_CONVERT_RECOMPRESS,
                         signalAt30, reinterpret_cast<intptr_t>(&asker));
  asker.downloaded = true;
  asker.saved = true;
  canceller.join();
  ASSERT_EQ(saved, DCX_S_OK);
  ASSERT_FALSE(asker.answers.empty());
  EXPECT_EQ(asker.answers, std::vector<DCX_RESULT>(asker.answers.size(), DCX_E_FAIL));
  EXPECT_EQ(Bytes(out_ / "again.avi"), Bytes(out_ / "whole.avi"));
  // Nothing ran on the second camera: its cancel did not stay behind either.
  ASSERT_EQ(DCX_ItemSaveToDisk(second, other, (out_ / "other.avi").c_str(), 0, nullptr, 0),
            DCX_S_OK);
  EXPECT_EQ(Bytes(out_ / "other.avi"), Clip());
}

TEST_F(SavingTest, AFailedConversionKeepsTheOldFileAndTouchesNoNeighbour) {
  AddCamera(Media());
  DCX_CAMERA camera = Open(0);
  DCX_ITEM broken = Item(camera, kBrokenJpeg);
  const fs::path target = OldFile("photo.bmp");
  // A file of the user's, and a pipe another user planted, under the name an
  // intermediate file once had.
  std::ofstream(out_ / "photo.bmp.tmp") << "the user's own file";
  ASSERT_EQ(mkfifo((out_ / "photo.bmp.tmp2").c_str(), 0666), 0);
  EXPECT_EQ(DCX_ItemSaveToDisk(camera, broken, target.c_str(), DCX_CONVERT_BITMAP, nullptr, 0),
            DCX_E_NOT_SUPPORTED);
  EXPECT_EQ(Bytes(target), Bytes(OldFile("expected")));
  fs::remove(out_ / "expected");
  EXPECT_EQ(Names(out_),
            (std::vector<std::string>{"photo.bmp", "photo.bmp.tmp", "photo.bmp.tmp2"}));
  EXPECT_EQ(Bytes(out_ / "photo.bmp.tmp"),
            std::vector<uint8_t>({'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's', ' ', 'o', 'w',
                                  'n', ' ', 'f', 'i', 'l', 'e'}));
  EXPECT_TRUE(fs::is_empty(temporary_));

  // A good conversion beside the same neighbours replaces only its target.
  DCX_ITEM picture = Item(camera, kJpeg);
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, picture, target.c_str(), DCX_CONVERT_BITMAP, nullptr, 0),
            DCX_S_OK);
  const std::vector<uint8_t> bitmap = Bytes(target);
  ASSERT_GT(bitmap.size(), 54u);
  EXPECT_EQ(bitmap[0], 'B');
  EXPECT_EQ(Names(out_),
            (std::vector<std::string>{"photo.bmp", "photo.bmp.tmp", "photo.bmp.tmp2"}));
  EXPECT_TRUE(fs::is_empty(temporary_));
}

// While a conversion runs, the downloaded picture lies in a folder only its
// user may enter, under a name nobody can foresee; nothing lies beside the
// target.
TEST_F(SavingTest, TheDownloadBehindAConversionIsPrivate) {
  AddCamera(Media());
  DCX_CAMERA camera = Open(0);
  DCX_ITEM clip = Item(camera, kClip);
  struct Look {
    fs::path temporary, out;
    bool looked = false;
    std::vector<std::string> folders;
    unsigned mode = 0;
    size_t files = 0;
    std::vector<std::string> beside;
  } look{temporary_, out_};
  // Past 30 % the recompression runs (and its last report comes before the
  // target is written).
  auto lookWhileConverting = [](intptr_t argument, int32_t percent) {
    auto* l = reinterpret_cast<Look*>(argument);
    if (percent <= 30 || l->looked) return;
    l->looked = true;
    l->folders = Names(l->temporary);
    l->beside = Names(l->out);
    if (l->folders.size() != 1) return;
    const fs::path folder = l->temporary / l->folders[0];
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) l->mode = info.st_mode & 07777;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++l->files;
  };
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, clip, (out_ / "clip.avi").c_str(), DCX_CONVERT_RECOMPRESS,
                               lookWhileConverting, reinterpret_cast<intptr_t>(&look)),
            DCX_S_OK);
  ASSERT_TRUE(look.looked);
  ASSERT_EQ(look.folders.size(), 1u);
  EXPECT_EQ(look.folders[0].rfind("220", 0), 0u);
  EXPECT_EQ(look.folders[0].size(), 9u);
  EXPECT_EQ(look.mode, 0700u);
  EXPECT_EQ(look.files, 1u);
  EXPECT_TRUE(look.beside.empty());
  EXPECT_TRUE(fs::is_empty(temporary_));
  EXPECT_EQ(Names(out_), std::vector<std::string>{"clip.avi"});
}

TEST_F(SavingTest, PreviewsLeaveNothingInTheTemporaryFolderAndSurviveABadOne) {
  AddCamera(Media());
  DCX_CAMERA camera = Open(0);
  for (int32_t index : {kJpeg, kRaw, kClip}) {
    SCOPED_TRACE(index);
    DCX_ITEM item = Item(camera, index);
    void* bitmap = nullptr;
    ASSERT_EQ(DCX_ItemGetPreviewDIB(camera, item, 80, 60, &bitmap), DCX_S_OK);
    EXPECT_NE(bitmap, nullptr);
    free(bitmap);
    EXPECT_TRUE(fs::is_empty(temporary_));
  }
  // A temporary folder that cannot be used is not the camera's failure.
  setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  DCX_ITEM item = Item(camera, kJpeg);
  void* bitmap = nullptr;
  EXPECT_EQ(DCX_ItemGetPreviewDIB(camera, item, -1, -1, &bitmap), DCX_S_OK);
  EXPECT_NE(bitmap, nullptr);
  free(bitmap);
  int32_t version = 0;
  EXPECT_EQ(DCX_CameraGetVersion(camera, 0, &version), DCX_S_OK);
}

// Another thread closes the item at the moment a second save, which takes the
// bytes downloaded by the first, is about to write them; the save still
// writes every byte.
TEST_F(SavingTest, AnItemClosedWhileItIsSavedKeepsItsDataForTheSave) {
  StillCameraConfig config;
  config.storages[0].entries.push_back(FileEntry("MOVI0001.AVI", Pattern(300000, 7)));
  AddCamera(std::move(config));
  DCX_CAMERA camera = Open(0);
  DCX_ITEM item = Item(camera, 0);
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, item, (out_ / "first.avi").c_str(), 0, nullptr, 0),
            DCX_S_OK);

  struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool closed = false;
    DCX_RESULT closeResult = DCX_E_FAIL;
  } meeting;
  std::thread closer([&] {
    std::unique_lock lock(meeting.mutex);
    meeting.changed.wait(lock, [&] { return meeting.asked; });
    meeting.closeResult = DCX_ItemClose(camera, item);
    meeting.closed = true;
    meeting.changed.notify_all();
  });
  auto closeAtHalf = [](intptr_t argument, int32_t percent) {
    auto* m = reinterpret_cast<Meeting*>(argument);
    if (percent != 50) return;
    std::unique_lock lock(m->mutex);
    m->asked = true;
    m->changed.notify_all();
    m->changed.wait(lock, [&] { return m->closed; });
  };
  EXPECT_EQ(DCX_ItemSaveToDisk(camera, item, (out_ / "clip.avi").c_str(), 0, closeAtHalf,
                               reinterpret_cast<intptr_t>(&meeting)),
            DCX_S_OK);
  closer.join();
  EXPECT_EQ(meeting.closeResult, DCX_S_OK);
  EXPECT_EQ(Bytes(out_ / "clip.avi"), Pattern(300000, 7));
  DCX_ITEM_ATTRIBUTES a{};
  EXPECT_EQ(DCX_ItemGetAttributes(camera, item, &a), DCX_E_INVALID_HANDLE);
  // Opened again, it downloads again.
  item = Item(camera, 0);
  ASSERT_EQ(DCX_ItemSaveToDisk(camera, item, (out_ / "again.avi").c_str(), 0, nullptr, 0),
            DCX_S_OK);
  EXPECT_EQ(Bytes(out_ / "again.avi"), Pattern(300000, 7));
}

// Attributes (a lenient call) read the item table while another thread opens
// items into it. The camera object is called straight, without the call
// bracket, so that the two threads really run side by side (the bracket's
// lock would make them take turns on the test's clock).
TEST_F(SavingTest, AttributesAreReadWhileItemsAreOpened) {
  constexpr int32_t kItems = 200;
  StillCameraConfig config;
  for (int32_t i = 0; i < kItems; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "PICT%04d.JPG", i);
    config.storages[0].entries.push_back(FileEntry(name, Pattern(600, static_cast<uint32_t>(i))));
  }
  AddCamera(std::move(config));
  auto storage = TRVCTL_NewInit(0);
  ASSERT_NE(storage, nullptr);
  RQ450 camera(0, std::move(storage));
  RQ450Item* first = nullptr;
  ASSERT_EQ(camera.ItemOpen(1, 0, &first), S_OK);  // selects and prepares the storage
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    uint8_t record[kAttributeRecordSize] = {};
    do {
      if (FAILED(camera.ItemGetAttributes(first, record))) ++failures;
      started = true;
    } while (!done.load());
  });
  while (!started.load()) std::this_thread::yield();
  for (int32_t index = 1; index < kItems; ++index) {
    RQ450Item* item = nullptr;
    EXPECT_EQ(camera.ItemOpen(1, index, &item), S_OK);
    EXPECT_EQ(camera.ItemClose(item), S_OK);
  }
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zkm37::stillcam
