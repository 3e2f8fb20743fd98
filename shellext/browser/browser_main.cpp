// zkm37-camera-browser: the still cameras and their items, with the cameras'
// desktop extensions (the "Camera Memory" page, "Preview video clip ...").
#include <QApplication>
#include <QBuffer>
#include <QRect>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "common/command_line.h"
#include "common/version.h"
#include "emulator/still/emulated_driver.h"
#include "platform/files/companion_file.h"
#include "platform/files/safe_file.h"
#include "platform/files/trusted_path.h"
#include "platform/registry/registry.h"
#include "shellext/browser/camera_browser.h"
#include "shellext/imaging/still_imaging.h"
#include "shellext/qtshell/qt_shell.h"
#include "shellext/shell/extension_loader.h"

namespace {

using namespace zkm37;

constexpr const char* kUsage =
    "Usage: zkm37-camera-browser [OPTIONS]\n"
    "\n"
    "Shows the still cameras and the pictures, clips and sounds they hold, with\n"
    "thumbnails. Double-click an item (or choose Open) to open it with the desktop's\n"
    "default application, or Save As ... to keep a copy (raw pictures as 1280 x 960\n"
    "bitmaps). F5 lists the cameras again. The camera's\n"
    "desktop extensions are loaded through their registration: a camera's Properties hold\n"
    "the \"Camera Memory\" page (it empties the camera), and a clip's context menu offers\n"
    "\"Preview video clip ...\" (a copy in the temporary folder, opened with the desktop's\n"
    "default player). When no extension is registered for the still cameras yet, the\n"
    "extensions installed with this program are registered first.\n"
    "\n"
    "Options:\n"
    "  --register [LIBRARY]     register an extension library in the registry and exit\n"
    "                           (default: the libzkm37wui.so installed with this\n"
    "                           program)\n"
    "  --unregister [LIBRARY]   remove its registration and exit\n"
    "  --screenshot window|page|menu FILE\n"
    "                           show the window with the first camera's items, its\n"
    "                           \"Camera Memory\" page, or the first clip's context menu, save\n"
    "                           the screen as a PNG file once the camera work is done and\n"
    "                           exit\n"
    "  -v, --verbose            the extensions' debugger output on stderr\n"
    "  -h, --help               this help\n"
    "  --version                the program's version\n"
    "\n"
    "Environment: ZKM37_STILL_EMULATOR (a folder of emulated cameras), ZKM37_REGISTRY\n"
    "(the registry database), TMPDIR (the temporary folder).\n";

constexpr cli::ProgramHelp kHelp{"zkm37-camera-browser", kUsage, nullptr, ZKM37_VERSION};

// Returns 1 so that a caller can report and leave in one statement; the timer callbacks store it
// in status instead.
int Fail(const std::string& message) {
  std::fprintf(stderr, "zkm37-camera-browser: %s\n", message.c_str());
  return 1;
}

std::string DefaultLibrary() {
  return files::CompanionFile("libzkm37wui.so");
}

// Whether any extension is registered for the still cameras.
bool AnyExtensionRegistered(registry::Registry& registry) {
  // One handler of one of the three kinds is enough, whichever library it comes from, and it stops
  // the automatic registration in main.
  for (const char* kind : {shell::kPropertySheetHandlers, shell::kContextMenuHandlers,
                           shell::kWiaDialogExtensionHandlers}) {
    if (!shell::RegisteredHandlers(registry, imaging::kStillCameraUiClass, kind).empty()) {
      return true;
    }
  }
  return false;
}

// Saves the part of the screen that the program's windows cover (with a
// margin) as a PNG file.
bool SaveScreen(const std::string& file) {
  // A grab of the screen rather than of a widget, because the property sheet and the context menu
  // are top-level windows of their own.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  QRect covered;
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    // Hidden windows would stretch the area for nothing. frameGeometry takes in the title bar and
    // borders, which geometry would cut off.
    if (widget->isVisible()) covered |= widget->frameGeometry();
  }
  // Adds 12 pixels on each side and clips to the screen: a frame whose left edge is at 16 is saved
  // from 4, one at 5 from 0 instead of -7, on a screen that starts at 0.
  covered = covered.adjusted(-12, -12, 12, 12) & screen->geometry();
  const QPixmap shot =
      screen->grabWindow(0, covered.x(), covered.y(), covered.width(), covered.height());
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A platform that refuses screen grabs gives a null picture, which ends here without a file.
  if (shot.isNull() || !shot.save(&buffer, "PNG")) return false;
  const files::FileResult written =
      files::WriteFile(file, std::span(reinterpret_cast<const uint8_t*>(png.constData()),
                                       static_cast<size_t>(png.size())));
  // Prints the detailed reason here, as the caller learns only that it failed.
  if (!written) std::fprintf(stderr, "zkm37-camera-browser: %s\n", written.message.c_str());
  return written.ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::string registerLibrary;
  bool doRegister = false, doUnregister = false;
  std::string screenshotKind, screenshotFile;
  static constexpr cli::Option kOptions[] = {
      {.name = "--register", .kind = cli::ValueKind::kText, .valueOptional = true},
      {.name = "--unregister", .kind = cli::ValueKind::kText, .valueOptional = true},
      {.name = "--screenshot", .kind = cli::ValueKind::kChoice, .choices = "window|page|menu"},
      {.name = "--verbose", .alias = "-v"},
  };
  const auto stop = cli::ParseCommandLine(
      kHelp, kOptions, cli::ArgsAfterName(argc, argv),
      [&](const cli::Option& option, const cli::OptionValue& v) {
        const std::string_view name = option.name;
        if (name == "--verbose") verbose = true;
        if (name == "--register" || name == "--unregister") {
          (name == "--register" ? doRegister : doUnregister) = true;
          registerLibrary = v.text.empty() ? DefaultLibrary() : std::string(v.text);
        }
        if (name == "--screenshot") screenshotKind = v.text;
        return std::string();
      },
      [&](std::string_view operand) {
        // The file after --screenshot's kind.
        if (screenshotKind.empty() || !screenshotFile.empty()) {
          return cli::UnexpectedArgument(operand);
        }
        screenshotFile = operand;
        return std::string();
      });
  if (stop) return *stop;
  if (!screenshotKind.empty() && screenshotFile.empty()) {
    return cli::UsageError(kHelp, "--screenshot needs window, page or menu and a file name");
  }
  if (doRegister && doUnregister) {
    return cli::UsageError(kHelp, "--register and --unregister exclude each other");
  }

  // Emulated cameras are listed only when a folder of them is named.
  if (const char* folder = std::getenv("ZKM37_STILL_EMULATOR"); folder && *folder) {
    stilldrv::EnableEmulatedStillCameras();
  }
  std::string error;
  const std::string registryFile = registry::DefaultRegistryFile();
  auto registry = registry::SqliteRegistry::Open(registryFile, &error);
  if (!registry) return Fail("the registry " + registryFile + " cannot be opened: " + error);
  // The registry names the libraries this program runs: one that another
  // user could rewrite would let them run code as whoever starts it.
  if (const std::string why = files::UntrustedBecause(registryFile); !why.empty()) {
    return Fail("the registry " + registryFile + " is not used: " + why +
                "; the extensions it names would run as this user (use a registry of your "
                "own, ZKM37_REGISTRY)");
  }

  shell::ExtensionLibraries libraries;
  if (!registerLibrary.empty() && registerLibrary.front() != '/') {
    std::error_code ec;
    registerLibrary = std::filesystem::absolute(registerLibrary, ec).lexically_normal().string();
  }
  if (doRegister || doUnregister) {
    if (FAILED(libraries.RegisterServer(registerLibrary, *registry, doUnregister, &error))) {
      return Fail(error);
    }
    std::printf("%s %s in %s\n", registerLibrary.c_str(),
                doUnregister ? "unregistered" : "registered", registryFile.c_str());
    return 0;
  }
  // A first start: the extensions installed with the program register themselves.
  if (!AnyExtensionRegistered(*registry)) {
    const std::string installed = DefaultLibrary();
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec) &&
        SUCCEEDED(libraries.RegisterServer(installed, *registry, false, &error))) {
      std::fprintf(stderr, "zkm37-camera-browser: registered the camera extensions of %s\n",
                   installed.c_str());
    }
  }

  QApplication app(argc, argv);
  // The desktop matches the windows to the installed entry and its icon.
  QGuiApplication::setDesktopFileName("zkm37-camera-browser");
  qtshell::QtShell shell(verbose);
  imaging::StillDeviceManager devices;
  int status = 0;
  {
    browser::CameraBrowser window(*registry, devices, shell, libraries);
    window.move(16, 16);
    window.show();
    // Each step waits until the camera work it started is done.
    std::function<void(std::function<void()>)> whenIdle = [&](std::function<void()> next) {
      if (!window.busy()) {
        QTimer::singleShot(200, &window, next);
        return;
      }
      QTimer::singleShot(50, &window, [&, next] { whenIdle(next); });
    };
    const auto save = [&] {
      if (!SaveScreen(screenshotFile)) status = Fail(screenshotFile + " cannot be written");
      app.quit();
    };
    if (!screenshotKind.empty()) {
      whenIdle([&] {
        if (window.cameraList()->count() == 0) {
          status = Fail("no camera to show");
          app.quit();
          return;
        }
        if (screenshotKind == "window") {
          save();
        } else if (screenshotKind == "page") {
          window.ShowProperties();
          whenIdle([&] {
            if (QDialog* sheet = window.propertySheet()) {
              sheet->move(window.x() + 300, window.y() + 190);
            }
            QTimer::singleShot(300, &window, save);
          });
        } else {
          QTreeWidget* tree = window.itemTree();
          QTreeWidgetItem* clip = nullptr;
          for (int i = 0; i < tree->topLevelItemCount() && !clip; ++i) {
            if (tree->topLevelItem(i)->text(1) == "Video clip") clip = tree->topLevelItem(i);
          }
          if (!clip) {
            status = Fail("the first camera holds no clip");
            app.quit();
            return;
          }
          tree->setCurrentItem(clip);
          QMenu* menu = window.BuildItemMenu(clip);
          const QRect place = tree->visualItemRect(clip);
          menu->popup(
              tree->viewport()->mapToGlobal(QPoint(place.left() + 140, place.center().y())));
          whenIdle([&] { QTimer::singleShot(300, &window, save); });
        }
      });
    }
    const int result = app.exec();
    if (status == 0) status = result;
  }
  return status;
}
