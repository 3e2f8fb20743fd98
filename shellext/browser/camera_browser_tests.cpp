#include "shellext/browser/camera_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "emulator/still/camera_content.h"
#include "shellext/imaging/still_imaging.h"
#include "shellext/shellext_test_support.h"
#include "stillcam/testing/emulated_camera_fixture.h"

namespace zkm37::browser {
namespace {

using emulator::FileEntry;
using shell::testing::FileText;
using Bytes = std::vector<uint8_t>;
using shell::testing::TemporaryFolder;
using stillcam::testing::Pattern;

// Answers the message boxes that come up, in turn, and notes their texts.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers)
      : answers_(std::move(answers)) {
    // A click that opens a box does not return until the box closes, but the box's nested event
    // loop still runs this timer, so the answer can come from here.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Once the answers are used up a further box stays open, so a test has to list one for each
      // box it expects.
      if (!box || !box->isVisible() || next_ >= answers_.size()) return;
      texts.push_back(box->text());
      QAbstractButton* button = box->button(answers_[next_++]);
      if (button) {
        button->click();
      } else {
        // The box lacks the listed button; closing it anyway lets the blocked click return.
        box->reject();
      }
    });
    timer_.start(2);
  }
  std::vector<QString> texts;

 private:
  std::vector<QMessageBox::StandardButton> answers_;
  size_t next_ = 0;
  QTimer timer_;
};

// The still cameras, held back while the gate is shut, noting the threads
// that ask for them.
class GatedDevices final : public imaging::DeviceManager {
 public:
  explicit GatedDevices(imaging::DeviceManager& devices) : devices_(devices) {}
  void Shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  std::set<std::thread::id> callers() {
    std::lock_guard lock(mutex_);
    return callers_;
  }
  HRESULT EnumDevices(std::vector<imaging::DeviceInfo>* devices) override {
    Pass();
    return devices_.EnumDevices(devices);
  }
  HRESULT CreateDevice(const std::string& deviceId, imaging::ItemPtr* root) override {
    Pass();
    return devices_.CreateDevice(deviceId, root);
  }

 private:
  void Pass() {
    std::unique_lock lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    // The window's own thread is let through (and noted), so that a request
    // made there fails the test instead of hanging it.
    if (std::this_thread::get_id() == window_) return;
    opened_.wait(lock, [this] { return open_; });
  }
  const std::thread::id window_ = std::this_thread::get_id();
  imaging::DeviceManager& devices_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  std::set<std::thread::id> callers_;
};

// Runs the window's events until the camera work is done.
bool WaitUntilIdle(const CameraBrowser& window) {
  QElapsedTimer waited;
  waited.start();
  while (window.busy() && waited.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QApplication::processEvents();
  return !window.busy();
}

QStringList ActionTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    texts << (action->isSeparator() ? "|" : action->text());
  }
  return texts;
}

TEST(CameraJobsTest, AskedForWorkGoesBeforeQueuedBackgroundWorkAndAnswersComeHere) {
  QObject receiver;
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> ran;
  std::vector<std::thread::id> answeredOn;
  const auto note = [&](const std::string& what) {
    std::lock_guard guard(lock);
    ran.push_back(what);
  };
  CameraJobs jobs(&receiver);
  std::vector<bool> busy;
  jobs.OnBusyChanged([&](bool now) { busy.push_back(now); });
  jobs.Post([&] {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return released; });
    ran.push_back("listing");
  });
  for (const char* name : {"thumbnail 1", "thumbnail 2"}) {
    jobs.Post([&, name] { note(name); }, [&] { answeredOn.push_back(std::this_thread::get_id()); },
              CameraJobs::Priority::kBackground);
  }
  jobs.Post([&] { note("open"); }, [&] { answeredOn.push_back(std::this_thread::get_id()); });
  EXPECT_EQ(jobs.pending(), 4);
  {
    std::lock_guard guard(lock);
    released = true;
  }
  changed.notify_all();
  QElapsedTimer waited;
  waited.start();
  while (jobs.pending() > 0 && waited.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"listing", "open", "thumbnail 1", "thumbnail 2"}));
  EXPECT_EQ(answeredOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

class CameraBrowserTest : public stillcam::testing::EmulatedCameraTest {
 protected:
  void SetUp() override {
    std::string error;
    registry_ = registry::SqliteRegistry::Open(state_.path() + "/registry.db", &error);
    ASSERT_NE(registry_, nullptr) << error;
    ASSERT_EQ(libraries_.RegisterServer(ZKM37_WUI_LIBRARY, *registry_, false, &error), S_OK)
        << error;
    emulator::StillCameraConfig config;
    config.storages[0].entries.push_back(FileEntry("PICT0001.JPG", picture_));
    // Not a clip a frame can be taken from: it keeps the stock icon.
    config.storages[0].entries.push_back(FileEntry("MOVI0001.AVI", Pattern(70000, 2)));
    config.storages[0].entries.push_back(FileEntry("RAW00001.BAY", emulator::MakeRawPicture(4)));
    config.storages[1].entries.push_back(FileEntry("SND00001.WAV", Pattern(3000, 3)));
    camera_ = &AddCamera(std::move(config));
    shell_.SetOpener([this](const std::string& path) {
      opened_.push_back(FileText(path));
      openedNames_.push_back(std::filesystem::path(path).filename().string());
      return true;
    });
    qputenv("TMPDIR", QByteArray::fromStdString(temp_.path()));
    window_ = std::make_unique<CameraBrowser>(*registry_, gated_, shell_, libraries_);
    ASSERT_TRUE(WaitUntilIdle(*window_));
  }
  void TearDown() override {
    window_.reset();
    qunsetenv("TMPDIR");
  }

  QTreeWidgetItem* Row(const QString& name) {
    // Searches the name column. A missing row gives null, for which BuildItemMenu also returns
    // null, and the test's ASSERT_NE stops there.
    const auto found = window_->itemTree()->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found[0];
  }

  TemporaryFolder state_;
  TemporaryFolder temp_;
  TemporaryFolder transfers_;
  std::unique_ptr<registry::SqliteRegistry> registry_;
  shell::ExtensionLibraries libraries_;
  imaging::StillDeviceManager devices_{transfers_.path()};
  GatedDevices gated_{devices_};
  const Bytes picture_ = emulator::MakePictureJpeg(1024, 768, 1);
  qtshell::QtShell shell_;
  emulator::EmulatedStillCamera* camera_ = nullptr;
  std::vector<std::string> opened_;
  std::vector<std::string> openedNames_;
  std::unique_ptr<CameraBrowser> window_;
};

TEST_F(CameraBrowserTest, ListsTheCameraWithItsIconItsItemsAndTheirThumbnails) {
  ASSERT_EQ(window_->cameraList()->count(), 1);
  const QListWidgetItem* camera = window_->cameraList()->item(0);
  EXPECT_EQ(camera->text(), "ZKM37 still camera 1");
  // The icon comes from the extension: the drawn camera, not a stock icon.
  const QImage icon = camera->icon().pixmap(48, 48).toImage();
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(icon.pixel(24, 27)), 255);
  // Drawn for high-resolution screens too, and worn by the window.
  EXPECT_TRUE(camera->icon().availableSizes().contains(QSize(256, 256)));
  EXPECT_FALSE(window_->windowIcon().isNull());

  QTreeWidget* items = window_->itemTree();
  ASSERT_EQ(items->topLevelItemCount(), 4);
  const QStringList expected[] = {{"PICT0001.JPG", "Picture", "", "Internal"},
                                  {"MOVI0001.AVI", "Video clip", "68.5 kB", "Internal"},
                                  {"RAW00001.BMP", "Picture", "1.5 MB", "Internal"},
                                  {"SND00001.WAV", "Sound", "3.0 kB", "Card"}};
  for (int i = 0; i < 4; ++i) {
    for (int column = 0; column < 4; ++column) {
      if (expected[i][column].isEmpty()) continue;
      EXPECT_EQ(items->topLevelItem(i)->text(column), expected[i][column]) << i << column;
    }
  }
  // The library's previews, fitted into 64 x 48: the 4:3 pictures fill it; a
  // clip without a readable frame keeps its stock icon.
  const auto sizes = [&](int row) { return items->topLevelItem(row)->icon(0).availableSizes(); };
  EXPECT_EQ(sizes(0), QList<QSize>{QSize(64, 48)});
  EXPECT_EQ(sizes(2), QList<QSize>{QSize(64, 48)});
  EXPECT_NE(sizes(1), QList<QSize>{QSize(64, 48)});
  ASSERT_EQ(sizes(3).size(), 1);
  EXPECT_TRUE(sizes(3)[0].width() == 64 || sizes(3)[0].height() == 48) << sizes(3)[0].width();
  // The thumbnail is the picture: its middle is not one flat colour.
  const QImage thumbnail = items->topLevelItem(0)->icon(0).pixmap(64, 48).toImage();
  std::set<QRgb> colours;
  for (int x = 0; x < 64; ++x) colours.insert(thumbnail.pixel(x, 24));
  EXPECT_GT(colours.size(), 4u);
}

TEST_F(CameraBrowserTest, TheWindowAndItsMenusComeAtOnceWhileTheCameraIsSilent) {
  // A camera that does not answer yet: every request for it waits.
  gated_.Shut();
  auto waiting = std::make_unique<CameraBrowser>(*registry_, gated_, shell_, libraries_);
  waiting->show();
  QApplication::processEvents();
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_TRUE(waiting->busy());
  EXPECT_EQ(waiting->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(waiting->cameraList()->count(), 0);
  gated_.Open();
  ASSERT_TRUE(WaitUntilIdle(*waiting));
  EXPECT_EQ(waiting->cameraList()->count(), 1);
  EXPECT_EQ(waiting->itemTree()->topLevelItemCount(), 4);
  EXPECT_EQ(waiting->cursor().shape(), Qt::ArrowCursor);

  // The menu shows the browser's own commands at once and the extension's
  // when the camera has answered.
  gated_.Shut();
  QMenu* menu = waiting->BuildItemMenu(waiting->itemTree()->topLevelItem(1));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ActionTexts(menu), (QStringList{"&Open", "Save &As ...", "Asking the camera ..."}));
  EXPECT_FALSE(menu->actions()[2]->isEnabled());
  gated_.Open();
  ASSERT_TRUE(WaitUntilIdle(*waiting));
  EXPECT_EQ(ActionTexts(menu),
            (QStringList{"&Open", "Save &As ...", "|", "Preview video clip ..."}));
  waiting.reset();
  // No camera request ever came from the window's thread.
  EXPECT_EQ(gated_.callers().count(std::this_thread::get_id()), 0u);
  EXPECT_FALSE(gated_.callers().empty());
}

TEST_F(CameraBrowserTest, ThePropertySheetHoldsTheCameraMemoryPageAndClearingRelists) {
  window_->ShowProperties();
  ASSERT_TRUE(WaitUntilIdle(*window_));
  QDialog* sheet = window_->propertySheet();
  ASSERT_NE(sheet, nullptr);
  auto* tabs = sheet->findChild<QTabWidget*>("pages");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "General");
  EXPECT_EQ(tabs->tabText(1), "Camera Memory");
  QWidget* page = tabs->widget(1);
  auto* group = page->findChild<QGroupBox*>("control-1");
  auto* button = page->findChild<QPushButton*>("control201");
  ASSERT_NE(group, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(group->title(), "Camera Memory");
  EXPECT_EQ(button->text(), "&Clear Camera Memory");
  EXPECT_TRUE(group->geometry().contains(button->geometry()));

  {
    BoxAnswerer answerer({QMessageBox::No});
    camera_->ClearCommandLog();
    button->click();
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0],
              "Are you sure you want to delete all snapshots and videos in the camera?");
    EXPECT_TRUE(camera_->CommandLog().empty());
  }
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_EQ(window_->itemTree()->topLevelItemCount(), 4);
  {
    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    button->click();
    ASSERT_EQ(answerer.texts.size(), 2u);
    EXPECT_EQ(answerer.texts[1], "Camera memory is now empty.");
  }
  // The list follows without a refresh asked for, the sheet still open.
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(window_->itemTree()->topLevelItemCount(), 0);
  sheet->close();

  // F5 reads the camera again.
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  camera_->ClearCommandLog();
  QTest::keyClick(window_.get(), Qt::Key_F5);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_FALSE(camera_->CommandLog().empty());
  EXPECT_EQ(window_->itemTree()->topLevelItemCount(), 0);
}

TEST_F(CameraBrowserTest, PicturesOpenAndSaveAsTheirFilesAndClipsOfferThePreview) {
  QMenu* pictureMenu = window_->BuildItemMenu(Row("PICT0001.JPG"));
  ASSERT_NE(pictureMenu, nullptr);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  // The extension has nothing for pictures; the browser opens and saves them.
  EXPECT_EQ(ActionTexts(pictureMenu), (QStringList{"&Open", "Save &As ..."}));
  pictureMenu->actions()[0]->trigger();
  ASSERT_TRUE(WaitUntilIdle(*window_));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], std::string(picture_.begin(), picture_.end()));
  EXPECT_EQ(openedNames_[0], "PICT0001.JPG");

  const TemporaryFolder saved;
  window_->SaveItem(Row("PICT0001.JPG"), QString::fromStdString(saved.path() + "/copy.jpg"));
  window_->SaveItem(Row("RAW00001.BMP"), QString::fromStdString(saved.path() + "/raw.bmp"));
  // A place that cannot be written leaves nothing and says why.
  window_->SaveItem(Row("SND00001.WAV"), QString::fromStdString(saved.path() + "/none/s.wav"));
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_EQ(FileText(saved.path() + "/copy.jpg"), std::string(picture_.begin(), picture_.end()));
  const std::string bitmap = FileText(saved.path() + "/raw.bmp");
  EXPECT_EQ(bitmap.size(), 1280u * 960 * 3 + 54);
  EXPECT_EQ(bitmap.substr(0, 2), "BM");
  EXPECT_EQ(saved.Names(), (std::vector<std::string>{"copy.jpg", "raw.bmp"}));
  EXPECT_TRUE(window_->statusBar()->currentMessage().contains("cannot be written"))
      << window_->statusBar()->currentMessage().toStdString();

  QMenu* clipMenu = window_->BuildItemMenu(Row("MOVI0001.AVI"));
  ASSERT_NE(clipMenu, nullptr);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  ASSERT_EQ(clipMenu->actions().size(), 4);
  QAction* preview = clipMenu->actions()[3];
  EXPECT_EQ(preview->text(), "Preview video clip ...");
  ASSERT_TRUE(window_->RunMenuCommand(preview));
  ASSERT_TRUE(WaitUntilIdle(*window_));
  ASSERT_EQ(opened_.size(), 2u);
  const auto clip = Pattern(70000, 2);
  EXPECT_EQ(opened_[1], std::string(clip.begin(), clip.end()));
  size_t previews = 0;
  for (const std::string& name : temp_.Names()) previews += name.starts_with("220") ? 1 : 0;
  EXPECT_EQ(previews, 1u);
  EXPECT_FALSE(window_->RunMenuCommand(clipMenu->actions()[0]));  // the browser's own
}

}  // namespace
}  // namespace zkm37::browser

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Has to be set before QApplication, which picks its platform plugin while being constructed;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
