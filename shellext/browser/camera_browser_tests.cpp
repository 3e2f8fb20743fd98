/*
 * Tests the browser against an emulated camera, with an extension library registered in a
 * temporary registry. SetUp registers the library and fills the camera before it creates the
 * window, because the window lists the cameras and loads their icons while it is constructed. The
 * tests then call the window's methods directly and check the rows, the property sheet with its
 * erase button, and the item menus. Message boxes hold up the code that opens them, so BoxAnswerer
 * clicks them from a timer.
 */
#include "shellext/browser/camera_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "shellext/imaging/still_imaging.h"
#include "shellext/shellext_test_support.h"
#include "stillcam/testing/emulated_camera_fixture.h"

namespace zkm37::browser {
namespace {

using emulator::FileEntry;
using shell::testing::FileText;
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

class CameraBrowserTest : public stillcam::testing::EmulatedCameraTest {
 protected:
  void SetUp() override {
    std::string error;
    registry_ = registry::SqliteRegistry::Open(state_.path() + "/registry.db", &error);
    ASSERT_NE(registry_, nullptr) << error;
    ASSERT_EQ(libraries_.RegisterServer(ZKM37_WUI_LIBRARY, *registry_, false, &error), S_OK)
        << error;
    emulator::StillCameraConfig config;
    config.storages[0].entries.push_back(FileEntry("PICT0001.JPG", Pattern(150000, 1)));
    config.storages[0].entries.push_back(FileEntry("MOVI0001.AVI", Pattern(70000, 2)));
    config.storages[1].entries.push_back(FileEntry("SND00001.WAV", Pattern(3000, 3)));
    camera_ = &AddCamera(std::move(config));
    shell_.SetOpener([this](const std::string& path) {
      // Keeps the content, not the path, so the check does not depend on the file still being
      // there.
      opened_.push_back(FileText(path));
      return true;
    });
    // Sends temporary files to temp_, so a test can count what a command left there.
    qputenv("TMPDIR", QByteArray::fromStdString(temp_.path()));
    window_ = std::make_unique<CameraBrowser>(*registry_, devices_, shell_, libraries_);
  }
  void TearDown() override {
    // The window holds references to the fixture's registry, devices, shell and libraries, so it
    // goes first.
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
  qtshell::QtShell shell_;
  emulator::EmulatedStillCamera* camera_ = nullptr;
  std::vector<std::string> opened_;
  std::unique_ptr<CameraBrowser> window_;
};

TEST_F(CameraBrowserTest, ListsTheCameraWithItsIconAndItsItems) {
  ASSERT_EQ(window_->cameraList()->count(), 1);
  const QListWidgetItem* camera = window_->cameraList()->item(0);
  EXPECT_EQ(camera->text(), "ZKM37 still camera 1");
  // The icon comes from the extension: the drawn camera, not a stock icon.
  const QImage icon = camera->icon().pixmap(48, 48).toImage();
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(icon.pixel(24, 27)), 255);

  QTreeWidget* items = window_->itemTree();
  ASSERT_EQ(items->topLevelItemCount(), 3);
  // The sizes are not the plain pattern lengths: 70000 / 1024 would print 68.4 kB, while 68.5 kB
  // agrees with 137 blocks of 512 bytes, 70144 in all.
  const QStringList expected[] = {{"PICT0001.JPG", "Picture", "146.5 kB", "Internal"},
                                  {"MOVI0001.AVI", "Video clip", "68.5 kB", "Internal"},
                                  {"SND00001.WAV", "Sound", "3.0 kB", "Card"}};
  for (int i = 0; i < 3; ++i) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(items->topLevelItem(i)->text(column), expected[i][column]);
    }
  }
}

TEST_F(CameraBrowserTest, ThePropertySheetHoldsTheCameraMemoryPageAndItsButtonErases) {
  QDialog* sheet = window_->ShowProperties();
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
    // Drops what was logged before the click, so an empty log below means that answering No sent
    // nothing.
    camera_->ClearCommandLog();
    button->click();
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0],
              "Are you sure you want to delete all snapshots and videos in the camera?");
    EXPECT_TRUE(camera_->CommandLog().empty());
  }
  {
    // Yes confirms the question and Ok closes the report that follows.
    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    button->click();
    ASSERT_EQ(answerer.texts.size(), 2u);
    EXPECT_EQ(answerer.texts[1], "Camera memory is now empty.");
  }
  sheet->close();
  // The erase does not update the item list by itself here; the items are read again before they
  // are counted.
  window_->Refresh();
  EXPECT_EQ(window_->itemTree()->topLevelItemCount(), 0);
}

TEST_F(CameraBrowserTest, ClipsOfferThePreviewCommandAndPicturesNothing) {
  QMenu* pictureMenu = window_->BuildItemMenu(Row("PICT0001.JPG"));
  ASSERT_NE(pictureMenu, nullptr);
  ASSERT_EQ(pictureMenu->actions().size(), 1);
  EXPECT_FALSE(pictureMenu->actions()[0]->isEnabled());
  EXPECT_EQ(qtshell::CommandIdOf(pictureMenu->actions()[0]), -1);

  // Building this menu releases the picture menu's handlers; only the newest menu's actions may be
  // run.
  QMenu* clipMenu = window_->BuildItemMenu(Row("MOVI0001.AVI"));
  ASSERT_NE(clipMenu, nullptr);
  ASSERT_EQ(clipMenu->actions().size(), 1);
  QAction* preview = clipMenu->actions()[0];
  EXPECT_EQ(preview->text(), "Preview video clip ...");
  // Run directly, since ShowItemMenu would block in exec waiting for a choice.
  ASSERT_TRUE(window_->RunMenuCommand(preview));
  ASSERT_EQ(opened_.size(), 1u);
  const auto clip = Pattern(70000, 2);
  EXPECT_EQ(opened_[0], std::string(clip.begin(), clip.end()));
  ASSERT_EQ(temp_.Names().size(), 1u);
  EXPECT_TRUE(temp_.Names()[0].starts_with("220"));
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
