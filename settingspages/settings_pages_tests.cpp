// The settings pages as a person uses them: the page library loaded by its
// registration, the pages in the property frame, Qt widgets on the offscreen
// platform, and a real zkm37d with an emulated camera on a private runtime
// folder and registry. Also the mapper extension driven by a small mapper,
// the camera search in the device namespace, the language files and help.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/byte_io.h"
#include "common/property_wire.h"
#include "platform/devices/device_namespace.h"
#include "platform/kernel/clock.h"
#include "platform/ks/ks_payloads.h"
#include "settingspages/com_registration.h"
#include "settingspages/driver_access.h"
#include "settingspages/page_library.h"
#include "settingspages/page_resources.h"
#include "settingspages/page_widget.h"
#include "settingspages/property_frame.h"
#include "settingspages/vfw_extension.h"

namespace zkm37::settingspages {
namespace {

namespace fs = std::filesystem;

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-pages-test-" + std::to_string(getpid()));
    // The process id stays the same for every test in one run, so the folder name does too.
    // Anything left under that name is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Set before StartDaemon forks, so the daemon inherits the same private folder and registry as
    // the test.
    setenv("ZKM37_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("ZKM37_REGISTRY", (dir_ / "registry.db").c_str(), 1);
  }
  void TearDown() override {
    // The daemon has to be gone before its folder is removed, since it could still be using files
    // there.
    StopDaemon();
    fs::remove_all(dir_);
  }

  // zkm37d with one emulated camera; returns when the camera is published.
  void StartDaemon() {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // A test that dies takes its daemon along (it would hold the test's
      // output open).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execl(ZKM37D, ZKM37D, "--emulate", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The camera is served once its socket is there and it is published.
    for (int i = 0; i < 500; ++i) {
      probe_ = SocketDriverAccess::Open(root(), nullptr);
      if (probe_->connected()) break;
      kernel::SystemClock().SleepMs(20);
    }
    ASSERT_TRUE(probe_->connected()) << "the daemon did not publish its camera";
  }
  void StopDaemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);  // a test may have stopped it
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string root() const { return (dir_ / "run").string(); }
  fs::path socket() const { return dir_ / "run" / "zkm37-1.sock"; }

  // The camera's value of an id, read beside the pages.
  int32_t Camera(uint32_t id) {
    // A failed read gives -1, the same number the pages show for a value they could not get.
    int32_t v = 0;
    return probe_->Request(false, id, v) == kErrorSuccess ? v : -1;
  }
  void SetCamera(uint32_t id, int32_t value) {
    // An ASSERT leaves only this helper, not the test that called it. The value parameter is a
    // copy because Request takes a reference.
    ASSERT_EQ(probe_->Request(true, id, value), kErrorSuccess) << id;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  std::unique_ptr<SocketDriverAccess> probe_;
};

// The page library registered in the private registry and its three pages in
// the property frame, as zkm37-settings shows them.
class PagesTest : public CameraTest {
 protected:
  void SetUp() override {
    // The base class comes first because it selects the private registry, which Register must find
    // already set.
    CameraTest::SetUp();
    std::string error;
    library_ = com::PageLibrary::Load(ZKM37COM, &error);
    ASSERT_TRUE(library_) << error;
    ASSERT_EQ(library_->Register(), S_OK);
  }
  void TearDown() override {
    // The pages' code lives in the loaded library, so the frame has to release them before the
    // library is unregistered and dropped.
    frame_.reset();
    if (library_) Ignore(library_->Unregister());
    CameraTest::TearDown();
  }

  void OpenFrame() {
    // The pages are found the way a client would find them: from the class name through the
    // registry to the class id, and only then created by the library.
    auto registry = registry::SqliteRegistry::Open(registry::DefaultRegistryFile(), nullptr);
    ASSERT_TRUE(registry);
    std::vector<com::PropertyPage*> pages;
    for (const com::PageClass& cls : com::PageClasses()) {
      std::string error;
      const auto found = com::FindRegisteredClass(*registry, cls.progId, &error);
      ASSERT_TRUE(found) << error;
      EXPECT_EQ(found->library, library_->path());
      com::PropertyPage* page = library_->Create(found->id);
      ASSERT_NE(page, nullptr);
      pages.push_back(page);
    }
    // The frame takes over the reference to each created page and releases it when it is
    // destroyed, so the test itself releases none.
    frame_ = std::make_unique<PropertyFrame>("Camera", pages);
    frame_->show();
  }
  void CloseFrame() { frame_.reset(); }

  template <typename W>
  W* Control(int32_t id) {
    auto* w = frame_->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  // Shows a tab; its page shows the driver's values when it is painted.
  void ShowTab(int index) {
    frame_->tabs()->setCurrentIndex(index);
    QTest::qWait(20);
  }
  static bool Eventually(const std::function<bool()>& condition, int timeoutMs = 3000) {
    return QTest::qWaitFor(condition, timeoutMs);
  }
  // The line about the camera on the page shown now.
  QLabel* Status() {
    return frame_->tabs()->currentWidget()->findChild<QLabel*>(QStringLiteral("status"));
  }

  // Declared before the frame, so it is destroyed after it; the pages in the frame need the
  // library's code to the end.
  std::unique_ptr<com::PageLibrary> library_;
  std::unique_ptr<PropertyFrame> frame_;
};

TEST_F(PagesTest, AutomaticColourAndExposureLockEnableTheirControls) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  SetCamera(wire::CUSTOM_WB_TARGET, 13);
  SetCamera(wire::CUSTOM_AWB_STATE, 0);
  SetCamera(wire::CUSTOM_AE_STATE, 1);
  OpenFrame();
  auto* autoColour = Control<QCheckBox>(1012);
  auto* lock = Control<QCheckBox>(1014);
  EXPECT_EQ(frame_->tabs()->tabText(0), "Settings");
  EXPECT_EQ(Control<QLabel>(1011)->text(), kProductName);
  EXPECT_EQ(Control<QLabel>(1007)->text(), "&Saturation");

  ASSERT_FALSE(autoColour->isChecked());
  autoColour->click();  // on
  EXPECT_EQ(Camera(wire::CUSTOM_AWB_STATE), 1);
  for (int32_t id : {1003, 1004, 1010, 1006}) {
    EXPECT_FALSE(frame_->findChild<QWidget*>(QString::number(id))->isEnabled()) << id;
  }
  autoColour->click();  // off: white balance and hue show the driver's values
  EXPECT_EQ(Camera(wire::CUSTOM_AWB_STATE), 0);
  EXPECT_TRUE(Control<QSlider>(1003)->isEnabled());
  EXPECT_TRUE(Control<QSlider>(1004)->isEnabled());
  EXPECT_EQ(Control<QSlider>(1003)->value(), 13);
  EXPECT_EQ(Control<QSlider>(1004)->value(), Camera(wire::CUSTOM_HUE));

  // Exposure locked (AE off): brightness is off, exposure time and gain on.
  ASSERT_FALSE(lock->isChecked());
  lock->click();
  EXPECT_EQ(Camera(wire::CUSTOM_AE_STATE), 0);
  EXPECT_FALSE(Control<QSlider>(1000)->isEnabled());
  ShowTab(2);  // the test page shows the driver's values when it is painted
  EXPECT_TRUE(Eventually([&] { return Control<QSlider>(1054)->isEnabled(); }));
  EXPECT_TRUE(Control<QSlider>(1056)->isEnabled());
  ShowTab(0);
  lock->click();  // AE on
  EXPECT_EQ(Camera(wire::CUSTOM_AE_STATE), 1);
  EXPECT_TRUE(Control<QSlider>(1000)->isEnabled());
  ShowTab(2);
  EXPECT_TRUE(Eventually([&] { return !Control<QSlider>(1054)->isEnabled(); }));
  EXPECT_FALSE(Control<QSlider>(1056)->isEnabled());
}

TEST_F(PagesTest, TestPageControlsTheDriverRefusesDisableThemselves) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  SetCamera(wire::CUSTOM_AE_STATE, 0);
  OpenFrame();
  ShowTab(2);
  EXPECT_EQ(frame_->tabs()->tabText(2), "Test Settings");
  // Id 29 cannot be read: Frame Error and Packet Error are off from the start.
  EXPECT_FALSE(Control<QCheckBox>(1051)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(1052)->isEnabled());
  for (int32_t id : {1054, 1056}) {
    auto* slider = Control<QSlider>(id);
    ASSERT_TRUE(slider->isEnabled()) << id;
    slider->setValue(300);
    EXPECT_FALSE(slider->isEnabled()) << id;
    EXPECT_EQ(slider->value(), id == 1054 ? 0 : Camera(wire::CUSTOM_GAIN)) << id;
  }
  EXPECT_EQ(Control<QLabel>(1053)->text(), "&Exposure Time:0 (1/120s)");
  auto* compression = Control<QCheckBox>(1034);
  const bool was = compression->isChecked();
  compression->click();
  EXPECT_FALSE(compression->isEnabled());
  EXPECT_EQ(compression->isChecked(), was);
  // Still off after the page shows the driver's values again.
  frame_->tabs()->currentWidget()->update();
  QTest::qWait(30);
  EXPECT_FALSE(compression->isEnabled());
  EXPECT_FALSE(Control<QSlider>(1054)->isEnabled());

  // The bandwidth label at 640 bytes per packet.
  Control<QSlider>(1042)->setValue(640);
  EXPECT_EQ(Control<QLabel>(1041)->text(),
            "&USB BW Limit (Next Video Session):640 bytes/pkt (50%)");
  EXPECT_EQ(Camera(wire::CUSTOM_MAX_PACKET), 640);
}

TEST_F(PagesTest, NoToFluorescentLightKeepsTheFrequency) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  OpenFrame();
  ShowTab(1);
  Control<QRadioButton>(1019)->click();  // Yes
  EXPECT_EQ(Camera(wire::CUSTOM_FLICKER_STATE), 1);
  auto* fifty = Control<QRadioButton>(1015);
  ASSERT_TRUE(fifty->isEnabled());
  fifty->click();
  EXPECT_EQ(Camera(wire::CUSTOM_FLICKER_FREQ), 1);
  Control<QRadioButton>(1018)->click();  // No
  EXPECT_EQ(Camera(wire::CUSTOM_FLICKER_STATE), 0);
  EXPECT_EQ(Camera(wire::CUSTOM_FLICKER_FREQ), 1);
  EXPECT_FALSE(fifty->isEnabled());
  EXPECT_FALSE(Control<QRadioButton>(1016)->isEnabled());
  EXPECT_TRUE(fifty->isChecked());
}

TEST_F(PagesTest, ClosingWithoutApplyPutsTheCameraBackAndApplyKeeps) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  SetCamera(wire::CUSTOM_SATURATION, 20);
  SetCamera(wire::CUSTOM_SAVE, 0);
  OpenFrame();
  auto* apply = frame_->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply);
  EXPECT_FALSE(apply->isEnabled());
  Control<QSlider>(1001)->setValue(50);
  EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 50);  // at once
  EXPECT_TRUE(apply->isEnabled());
  CloseFrame();
  EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 20);

  OpenFrame();
  Control<QSlider>(1001)->setValue(45);
  frame_->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click();
  CloseFrame();
  EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 45);
  EXPECT_TRUE(library_->CanUnloadNow());
}

TEST_F(PagesTest, WithoutACameraTheUserIsToldWhyAndThePagesAreOff) {
  // No daemon: the first page says so in a message box, with the reason.
  QString text, caption, detail;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      caption = box->windowTitle();
      detail = box->informativeText();
      box->accept();
    }
  });
  closer.start(10);
  OpenFrame();
  closer.stop();
  EXPECT_EQ(text, kOpenFailedText);
  EXPECT_EQ(caption, kOpenFailedCaption);
  EXPECT_EQ(detail, QString::fromStdString("no camera: is zkm37d running? (runtime folder " +
                                           root() + ")"));
  ShowTab(2);
  EXPECT_EQ(Control<QLabel>(1035)->text(), "C&ontrast:-1");
  EXPECT_FALSE(Control<QSlider>(1036)->isEnabled());
  Control<QSlider>(1036)->setValue(100);
  EXPECT_EQ(Control<QLabel>(1035)->text(), "C&ontrast:-1");
  EXPECT_TRUE(Control<QPushButton>(1032)->isEnabled());  // help needs no camera
  EXPECT_TRUE(Status()->text().startsWith("The camera is not available: no camera: is zkm37d"))
      << Status()->text().toStdString();
}

TEST_F(PagesTest, AnOpenWindowTakesTheCameraAgainAfterZkm37dRestarts) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  SetCamera(wire::CUSTOM_SATURATION, 20);
  OpenFrame();
  auto* saturation = Control<QSlider>(1001);
  EXPECT_TRUE(saturation->isEnabled());
  EXPECT_EQ(saturation->value(), 20);
  EXPECT_FALSE(Status()->isVisibleTo(frame_.get()));
  auto* band =
      frame_->tabs()->currentWidget()->findChild<QWidget*>(QStringLiteral("camera-banner"));
  ASSERT_NE(band, nullptr);
  QWidget* page = band->parentWidget();
  const QPoint saturationAt = saturation->mapTo(page, QPoint(0, 0));

  StopDaemon();
  ASSERT_TRUE(Eventually([&] { return !saturation->isEnabled(); }, 5000));
  EXPECT_TRUE(Status()->isVisibleTo(frame_.get()));
  EXPECT_TRUE(Status()->text().contains("no camera")) << Status()->text().toStdString();
  EXPECT_FALSE(Control<QCheckBox>(1012)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(1013)->isEnabled());
  // The band sits above the page's texts and controls, over none of them, and
  // the tab holds the page grown by it (its last controls scroll into view).
  QWidget* holder = page->parentWidget();
  EXPECT_TRUE(Eventually([&] { return holder->height() >= page->y() + page->height(); }))
      << holder->height() << " " << page->height();
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (w == band || band->isAncestorOf(w) || !w->isVisibleTo(page)) continue;
    if (qobject_cast<QLabel*>(w) == nullptr && !w->objectName().toInt()) continue;
    const QRect at(w->mapTo(page, QPoint(0, 0)), w->size());
    EXPECT_FALSE(at.intersects(band->geometry()))
        << w->metaObject()->className() << " " << w->objectName().toStdString();
  }

  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  SetCamera(wire::CUSTOM_SATURATION, 27);
  ASSERT_TRUE(Eventually([&] { return saturation->isEnabled(); }, 5000));
  EXPECT_EQ(saturation->value(), 27);  // the values are read again
  EXPECT_FALSE(Status()->isVisibleTo(frame_.get()));
  EXPECT_EQ(saturation->mapTo(page, QPoint(0, 0)), saturationAt);  // back in their place
  saturation->setValue(30);
  EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 30);
}

TEST_F(PagesTest, AStuckDaemonIsShownAsNotAnsweringUntilItAnswersAgain) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  SetCamera(wire::CUSTOM_SATURATION, 20);
  OpenFrame();
  auto* saturation = Control<QSlider>(1001);
  kill(pid_, SIGSTOP);
  frame_->tabs()->currentWidget()->update();  // a repaint reads the values
  ASSERT_TRUE(Eventually([&] { return !saturation->isEnabled(); }, 8000));
  EXPECT_TRUE(Status()->text().contains("does not answer")) << Status()->text().toStdString();
  // Keys typed meanwhile (the slider shows -1) change nothing.
  QTest::keyClick(saturation, Qt::Key_Right);
  QTest::keyClick(saturation, Qt::Key_PageUp);
  kill(pid_, SIGCONT);
  ASSERT_TRUE(Eventually([&] { return saturation->isEnabled(); }, 10000));
  EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 20);
  EXPECT_EQ(saturation->value(), 20);
  EXPECT_FALSE(Status()->isVisibleTo(frame_.get()));
}

TEST_F(PagesTest, HelpOpensInItsOwnWindowAtTheButtonsTopic) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  OpenFrame();
  Control<QPushButton>(1013)->click();
  auto* help = frame_->findChild<QWidget*>(QStringLiteral("help"));
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(help->isWindow());
  EXPECT_EQ(help->windowTitle(), "PC Camera settings");  // the help file's title
  auto* browser = help->findChild<QTextBrowser*>();
  ASSERT_NE(browser, nullptr);
  // The topic's heading is at the top of the window (a small one, so that
  // both topics can be).
  auto top = [&] { return browser->cursorForPosition(QPoint(4, 4)).block().text(); };
  help->resize(help->width() / 2, help->height() / 3);
  Control<QPushButton>(1013)->click();
  EXPECT_EQ(frame_->findChild<QWidget*>(QStringLiteral("help")), help);  // the same window
  EXPECT_EQ(browser->source().fragment(), "131287");
  EXPECT_EQ(top(), "Picture and test settings");
  ShowTab(1);
  Control<QPushButton>(1020)->click();
  EXPECT_EQ(browser->source().fragment(), "131288");
  EXPECT_EQ(top(), "Flicker adjustment");
  help->close();
}

TEST_F(PagesTest, TheFrameFitsItsScreenAndThePagesScroll) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  const QFont normal = QApplication::font();
  for (double scale : {1.0, 2.5}) {
    QFont font = normal;
    font.setPointSizeF(normal.pointSizeF() * scale);
    QApplication::setFont(font);
    OpenFrame();
    const QRect screen = frame_->screen()->availableGeometry();
    EXPECT_LE(frame_->width(), screen.width()) << scale;
    EXPECT_LE(frame_->height(), screen.height()) << scale;
    auto* area = qobject_cast<QScrollArea*>(frame_->tabs()->currentWidget());
    ASSERT_NE(area, nullptr);
    if (scale > 2) {
      EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
      EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
    }
    CloseFrame();
  }
  QApplication::setFont(normal);
}

TEST_F(PagesTest, ApplyHasALetterNoPageUsesInTheUsersLanguage) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  struct Case {
    QLocale locale;
    QString cancel;
  };
  const Case cases[] = {{QLocale(QLocale::German, QLocale::Germany), "Abbrechen"},
                        {QLocale::c(), "Cancel"}};
  for (const Case& c : cases) {
    EXPECT_EQ(InstallQtTranslations(c.locale), c.locale != QLocale::c());
    OpenFrame();
    auto* buttons = frame_->findChild<QDialogButtonBox*>();
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), c.cancel);
    const QString apply = buttons->button(QDialogButtonBox::Apply)->text();
    const qsizetype amp = apply.indexOf(u'&');
    ASSERT_GE(amp, 0) << apply.toStdString();
    const QChar letter = apply[amp + 1].toLower();
    for (QWidget* w : frame_->tabs()->findChildren<QWidget*>()) {
      QString text;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
      if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
      const qsizetype at = text.indexOf(u'&');
      if (at >= 0 && at + 1 < text.size()) {
        EXPECT_NE(text[at + 1].toLower(), letter) << text.toStdString();
      }
    }
    if (c.locale == QLocale::c()) {
      EXPECT_EQ(apply, "App&ly");
    }
    CloseFrame();
  }
}

TEST_F(PagesTest, APageCanBePartOfAnotherObject) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  void* lib = dlopen(ZKM37COM, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto getClassObject =
      reinterpret_cast<com::GetClassObjectFunction>(dlsym(lib, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  com::ClassFactory* factory = nullptr;
  const auto id = *ks::ParseGuid(com::kSourcePageClassId);
  ASSERT_EQ(getClassObject(&id, &factory), S_OK);
  struct Outer final : com::Unknown {
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    uint32_t references = 1;
  } outer;
  com::PropertyPage* page = nullptr;
  com::Unknown* inner = nullptr;
  EXPECT_EQ(factory->CreateInstance(&outer, &page), E_INVALIDARG);  // who would own it?
  EXPECT_EQ(page, nullptr);
  ASSERT_EQ(factory->CreateInstance(&outer, &page, &inner), S_OK);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(inner, nullptr);
  // The page's references are the outer object's.
  EXPECT_EQ(page->AddRef(), 2u);
  EXPECT_EQ(outer.references, 2u);
  EXPECT_EQ(page->Release(), 1u);
  com::PageInfo info;
  ASSERT_EQ(page->GetPageInfo(info), S_OK);
  EXPECT_STREQ(info.title, "Settings");
  EXPECT_FALSE(library_->CanUnloadNow());
  // The outer object goes: it releases the page's own reference.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_TRUE(library_->CanUnloadNow());
  EXPECT_EQ(outer.references, 1u);
  dlclose(lib);
}

TEST_F(CameraTest, DriverAccessFindsTheCameraByHardwareId) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  std::string error;
  auto ns = devices::DeviceNamespace::Open(root(), &error);
  ASSERT_TRUE(ns) << error;
  const std::string sock = socket().string();
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, devices::PublishedDevice>> entries;  // category, entry
    bool found;
  };
  const Case cases[] = {
      {"only under capture/", {{"capture", {"zkm37-1", sock, "USB\\VID_7F5A&PID_0450"}}}, true},
      {"lower-case id", {{"capture", {"cam", sock, "usb\\vid_7f5a&pid_0450&rev_0100"}}}, true},
      {"another camera first",
       {{"video", {"a-other", dir_.string() + "/nothing.sock", "USB\\VID_1234&PID_0450"}},
        {"video", {"b-ours", sock, "USB\\VID_7F5A&PID_0450"}}},
       true},
      {"no camera of this model", {{"video", {"a-other", sock, "USB\\VID_7F5A&PID_0451"}}}, false},
      {"nothing published", {}, false},
  };
  for (const Case& c : cases) {
    for (const char* category : {devices::kCategoryVideo, devices::kCategoryCapture}) {
      for (const auto& d : ns->List(category)) Ignore(ns->Unpublish(category, d.name));
    }
    for (const auto& [category, entry] : c.entries) {
      devices::PublishedDevice d = entry;
      d.ownerPid = getpid();
      ASSERT_EQ(ns->Publish(category, d), STATUS_SUCCESS) << c.name;
    }
    std::vector<std::string> messages;
    auto access = SocketDriverAccess::Open(
        root(), [&](const std::string& t, const std::string& cap, const std::string& why) {
          messages.push_back(cap + ": " + t + ": " + why);
        });
    EXPECT_EQ(access->connected(), c.found) << c.name;
    int32_t v = -7;
    if (c.found) {
      EXPECT_TRUE(messages.empty()) << c.name;
      EXPECT_EQ(access->socketPath(), sock) << c.name;
      EXPECT_EQ(access->Request(false, wire::CUSTOM_HUE, v), kErrorSuccess) << c.name;
      EXPECT_EQ(access->Request(false, 29, v), kErrorNotSupported) << c.name;
    } else {
      EXPECT_EQ(
          messages,
          std::vector<std::string>{"Device: WDM_open_dev failed: no camera: zkm37d (process " +
                                   std::to_string(pid_) +
                                   ") serves none: is the camera plugged in and in video mode?"})
          << c.name;
      EXPECT_EQ(access->Request(false, wire::CUSTOM_HUE, v), kErrorNoDevice) << c.name;
      EXPECT_EQ(v, -7);
    }
  }
}

TEST_F(CameraTest, TheAccessFollowsTheDaemonThroughARestart) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  auto access = SocketDriverAccess::Open(root(), nullptr);
  ASSERT_TRUE(access->connected());
  const uint64_t first = access->link().generation;
  // Restarted between two requests: the next one connects again.
  StopDaemon();
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  int32_t v = -7;
  EXPECT_EQ(access->Request(false, wire::CUSTOM_HUE, v), kErrorSuccess);
  EXPECT_EQ(v, Camera(wire::CUSTOM_HUE));
  EXPECT_TRUE(access->link().available);
  EXPECT_EQ(access->link().generation, first + 1);  // the pages read their values anew
  // Gone: the request fails, the link says why, and later ones send nothing.
  StopDaemon();
  EXPECT_EQ(access->Request(false, wire::CUSTOM_HUE, v), kErrorBrokenPipe);
  EXPECT_FALSE(access->link().available);
  EXPECT_EQ(access->link().reason, "no camera: is zkm37d running? (runtime folder " + root() + ")");
  EXPECT_EQ(access->Request(true, wire::CUSTOM_HUE, v), kErrorNoDevice);
  // Back: tries in the background take it again.
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  for (int i = 0; i < 100 && !access->link().available; ++i) {
    access->Retry();
    kernel::SystemClock().SleepMs(50);
  }
  EXPECT_TRUE(access->link().available);
  EXPECT_EQ(access->Request(false, wire::CUSTOM_HUE, v), kErrorSuccess);
}

TEST_F(CameraTest, APageUsesNoSocketServedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "serving a socket as another user needs root";
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  // User nobody serves a socket, and an entry of the camera names it.
  const fs::path folder = dir_ / "impostor";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  const std::string path = (folder / "zkm37-1.sock").string();
  const pid_t impostor = fork();
  ASSERT_GE(impostor, 0);
  if (impostor == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
      _exit(1);
    }
    for (;;) pause();
  }
  for (int i = 0; i < 200 && !fs::exists(path); ++i) kernel::SystemClock().SleepMs(10);
  ASSERT_TRUE(fs::exists(path));
  std::string error;
  auto ns = devices::DeviceNamespace::Open(root(), &error);
  ASSERT_TRUE(ns) << error;
  for (const auto& d : ns->List(devices::kCategoryVideo)) {
    Ignore(ns->Unpublish(devices::kCategoryVideo, d.name));
  }
  ASSERT_EQ(
      ns->Publish(devices::kCategoryVideo, {"zkm37-1", path, "USB\\VID_7F5A&PID_0450", getpid()}),
      STATUS_SUCCESS);
  std::string why;
  auto access = SocketDriverAccess::Open(
      root(), [&](const std::string&, const std::string&, const std::string& d) { why = d; });
  EXPECT_FALSE(access->connected());
  EXPECT_EQ(why, "zkm37-1: " + path +
                     " is served by user 65534, not by root, this user or the daemon's user "
                     "(ZKM37_DAEMON_USER); not used");
  int32_t v = 0;
  EXPECT_EQ(access->Request(false, wire::CUSTOM_HUE, v), kErrorNoDevice);
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
}

// A small mapper: its device-control callback passes the extension's
// property buffer to the camera, as the mapper does with the driver.
struct MapperHost {
  std::unique_ptr<ks::Client> client;
  std::vector<vfw::SheetPage*> pages;
  uint8_t record[16] = {};
  // The property ids that reached the device-control callback with a valid request, in order,
  // whether or not the camera accepted them.
  std::vector<uint32_t> ids;
};

// The callbacks are plain functions and their context is the 16-byte record, not the host, so they
// reach the host through this pointer. The test sets it before it calls the extension.
MapperHost* theMapper = nullptr;

int MapperDeviceControl(void* context, uint32_t useHandle, uint32_t ioctl, void* in,
                        uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned,
                        vfw::Overlapped* overlapped) {
  MapperHost& host = *theMapper;
  EXPECT_EQ(context, static_cast<void*>(host.record));
  if (useHandle != vfw::kUseDeviceHandle || ioctl != vfw::kIoctlKsProperty || inSize != 32 ||
      outSize != 32) {
    overlapped->error = kErrorInvalidParameter;
    return 0;
  }
  const auto* buffer = static_cast<const uint8_t*>(in);
  std::vector<uint8_t> payload(buffer, buffer + wire::kPropertyHeaderSize);
  payload.insert(payload.end(), buffer, buffer + inSize);
  const bool set = LoadLe32(buffer + 20) == wire::kPropertyFlagSet;
  host.ids.push_back(LoadLe32(buffer + 16));
  std::vector<uint8_t> answer;
  const auto r =
      host.client->Call(set ? ks::Code::kSetProperty : ks::Code::kGetProperty, payload, answer);
  if (!r.delivered || !NT_SUCCESS(r.status)) {
    overlapped->error = r.delivered ? ErrorFromStatus(r.status) : kErrorBrokenPipe;
    return 0;
  }
  const size_t n = std::min<size_t>(answer.size(), outSize);
  if (n > 0) std::memcpy(out, answer.data(), n);
  *returned = static_cast<uint32_t>(n);
  return 1;
}

int MapperAddPage(vfw::SheetPage* page, void* context) {
  EXPECT_EQ(context, static_cast<void*>(theMapper->record));
  theMapper->pages.push_back(page);
  return 1;
}

TEST_F(CameraTest, MapperExtensionAddsTwoPagesAndSavesOrReloads) {
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  SetCamera(wire::CUSTOM_SATURATION, 20);
  SetCamera(wire::CUSTOM_SAVE, 0);
  void* lib = dlopen(ZKM37EXT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto extension = reinterpret_cast<decltype(&VFWWDMExtension)>(dlsym(lib, "VFWWDMExtension"));
  ASSERT_NE(extension, nullptr);

  MapperHost host;
  theMapper = &host;
  std::string error;
  host.client = ks::Client::Connect(socket().string(), &error);
  ASSERT_TRUE(host.client) << error;
  StoreLe32(host.record + vfw::kContextWordOffset, 0x101);
  EXPECT_EQ(extension(&MapperDeviceControl, &MapperAddPage, host.record), 0x80000005u);
  EXPECT_EQ(LoadLe32(host.record + vfw::kContextWordOffset), 0x181u);
  ASSERT_EQ(host.pages.size(), 2u);
  EXPECT_EQ(host.pages[0]->description().dialogId, 129u);
  EXPECT_EQ(host.pages[1]->description().dialogId, 130u);
  for (auto* page : host.pages) {
    EXPECT_EQ(page->description().flags, 0xC0u);
    EXPECT_EQ(page->description().refParent, nullptr);
  }
  EXPECT_STREQ(host.pages[1]->description().title, "Advanced Settings");

  {
    QWidget dialog;
    QWidget* settings = host.pages[0]->Create(&dialog);
    EXPECT_EQ(host.ids.front(), wire::CUSTOM_SAVE);  // the point to return to
    auto* saturation = settings->findChild<QSlider*>("1001");
    ASSERT_NE(saturation, nullptr);
    EXPECT_EQ(saturation->value(), 20);
    saturation->setValue(33);
    EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 33);
    host.pages[0]->Cancel();
    host.pages[1]->Cancel();
    EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 20);
  }
  {
    QWidget dialog;
    host.pages[0]->Create(&dialog)->findChild<QSlider*>("1001")->setValue(41);
    host.pages[0]->Ok();
    SetCamera(wire::CUSTOM_RELOAD, 0);
    EXPECT_EQ(Camera(wire::CUSTOM_SATURATION), 41);
  }
  // Without an add-page callback nothing is added, and the answer is the same.
  host.pages.clear();
  EXPECT_EQ(extension(&MapperDeviceControl, nullptr, host.record), 0x80000005u);
  theMapper = nullptr;
}

TEST(Language, GermanFileAndFallbacks) {
  const fs::path dir = fs::temp_directory_path() / ("zkm37-lang-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(TEST_LRC_DIR) / "ZKM37DEU.LRC", dir / "ZKM37DEU.LRC",
                fs::copy_options::overwrite_existing);
  // A damaged ZKM37UNI.LRC does not load, so the German file is taken.
  std::ofstream(dir / "ZKM37UNI.LRC") << "qres, but not really";
  const PageResources german(dir.string(), "de_DE");
  EXPECT_EQ(german.choice().resourceFile, (dir / "ZKM37DEU.LRC").string());
  EXPECT_EQ(german.choice().helpFile, (dir / "ZKM37DEU.HLP").string());
  EXPECT_EQ(german.texts().Title(SourceDialog()), "Einstellungen");

  const PageResources french(dir.string(), "fr_FR");
  EXPECT_EQ(french.choice().resourceFile, "");
  EXPECT_EQ(french.choice().helpFile, (dir / "ZKM37UNI.HLP").string());
  EXPECT_EQ(french.texts().Title(SourceDialog()), "Settings");

  // The German texts in the pages, and help at the buttons' contexts.
  std::vector<std::pair<std::string, uint32_t>> help;
  PageResources::SetHelpHook([&](const std::string& f, uint32_t c) { help.emplace_back(f, c); });
  struct NoDriver final : DriverAccess {
    uint32_t Request(bool, uint32_t, int32_t&) override { return kErrorNoDevice; }
  };
  for (const Dialog* d : {&SourceDialog(), &AdvancedDialog(), &TestDialog()}) {
    PageDevice device(Host::kCom, std::make_unique<NoDriver>());
    PageModel model(*d, device, kernel::SystemClock(), german.texts());
    PageWidget page(model, german.texts(), [&](uint32_t c, QWidget*) { german.OpenHelp(c); });
    if (d == &SourceDialog()) {
      EXPECT_EQ(page.findChild<QLabel*>("1007")->text(), "&S\u00e4ttigung");
      EXPECT_EQ(page.findChild<QCheckBox*>("1012")->text(), "Automatische &Farbe");
    }
    if (d == &TestDialog()) {
      EXPECT_EQ(page.findChild<QLabel*>("1041")->text(),
                "&USB-Bandbreite (n\u00e4chste Sitzung):-1 Bytes/Paket (0%)");
    }
    for (const Control& c : d->controls) {
      if (c.helpContext) page.findChild<QPushButton*>(QString::number(c.id))->click();
    }
  }
  PageResources::SetHelpHook({});
  const std::string helpFile = (dir / "ZKM37DEU.HLP").string();
  EXPECT_EQ(help, (std::vector<std::pair<std::string, uint32_t>>{
                      {helpFile, 131287}, {helpFile, 131288}, {helpFile, 131287}}));
  fs::remove_all(dir);
}

// Code runs as whoever opens the pages: a page library that another user
// could swap is not loaded, nor are page classes read from a registry that
// another user (the camera service's account, say) could rewrite.
TEST(PageTrust, LibrariesAndRegistriesOthersCanWriteAreRefused) {
  const fs::path dir = fs::temp_directory_path() / ("zkm37-trust-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "open");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir / "open", fs::perms::all);
  fs::copy_file(ZKM37COM, dir / "open" / "libzkm37com.so");
  std::string error;
  EXPECT_FALSE(com::PageLibrary::Load((dir / "open" / "libzkm37com.so").string(), &error));
  EXPECT_NE(error.find("not loaded: " + (dir / "open").string() +
                       " can be written by other users (mode 0777)"),
            std::string::npos)
      << error;

  if (geteuid() == 0) {
    // The service's account registers the pages in its own database...
    const fs::path service = dir / "service";
    fs::create_directories(service);
    ASSERT_EQ(chown(service.c_str(), 65534, 65534), 0);
    const std::string file = (service / "registry.db").string();
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      auto registry = registry::SqliteRegistry::Open(file, nullptr);
      _exit(registry && SUCCEEDED(com::RegisterPages(*registry, ZKM37COM)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // ...and root's settings application refuses to take them from there.
    const std::string command = "ZKM37_REGISTRY='" + file + "' ZKM37_RUNTIME_DIR='" +
                                (dir / "run").string() + "' " + ZKM37_SETTINGS + " --screenshot '" +
                                (dir / "shots").string() + "' 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    EXPECT_NE(WEXITSTATUS(pclose(out)), 0) << text;
    EXPECT_NE(text.find(file), std::string::npos) << text;
    EXPECT_NE(text.find("belongs to user 65534, not to root or this user"), std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(dir / "shots"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zkm37::settingspages

int main(int argc, char** argv) {
  // Must come before QApplication, which chooses its platform when it is constructed. The 0 keeps
  // a value already set in the environment, so the tests can also be run on a visible screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
