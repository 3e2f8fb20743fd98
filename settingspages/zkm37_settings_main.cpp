// zkm37-settings: the camera's settings pages in a property frame.
#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/version.h"
#include "platform/files/companion_file.h"
#include "platform/files/safe_file.h"
#include "platform/files/trusted_path.h"
#include "platform/registry/registry.h"
#include "settingspages/com_registration.h"
#include "settingspages/dialog_tables.h"
#include "settingspages/page_library.h"
#include "settingspages/page_resources.h"
#include "settingspages/property_frame.h"

namespace {

using namespace zkm37;

constexpr const char* kUsage =
    "usage: zkm37-settings [--screenshot DIR]\n"
    "       zkm37-settings --register [LIBRARY] | --unregister [LIBRARY]\n"
    "\n"
    "Shows the camera's settings pages (\"Settings\", \"Advanced Settings\", \"Test Settings\")\n"
    "with OK, Cancel and Apply. Changes take effect on the camera at once; Apply or OK keeps\n"
    "them, Cancel (or closing the window) puts back the settings last kept. The driver\n"
    "also keeps the settings itself whenever a video stream stops, so Cancel cannot undo\n"
    "a change that a stream stopped after (another program's capture, say).\n"
    "The pages come from the library registered for them; zkm37d must be running. When\n"
    "the camera goes away (zkm37d stopped or stuck) the pages say why, turn their\n"
    "controls off and take the camera again by themselves when it is back.\n"
    "When no library is registered for them yet, the page library installed with\n"
    "this program is registered first.\n"
    "\n"
    "  --register [LIBRARY]    register the pages of LIBRARY (default: the\n"
    "                          libzkm37com.so installed with this program) in the\n"
    "                          registry\n"
    "  --unregister [LIBRARY]  remove that registration\n"
    "  --screenshot DIR        write a PNG of each page into DIR and quit without\n"
    "                          changes\n"
    "  -h, --help              this text\n"
    "  --version               the program's version\n"
    "\n"
    "The registry is $ZKM37_REGISTRY if set; cameras are found in $ZKM37_RUNTIME_DIR.\n"
    "Help opens in a window of its own; the buttons speak the desktop's language when Qt\n"
    "has a translation for it (package qt6-translations-l10n).\n";

constexpr zkm37::cli::ProgramHelp kHelp{"zkm37-settings", kUsage, nullptr, ZKM37_VERSION};

int Fail(const std::string& message, bool gui) {
  std::fprintf(stderr, "zkm37-settings: %s\n", message.c_str());
  // A message box needs a live QApplication, so callers that run before main creates one must pass
  // false.
  if (gui)
    QMessageBox::critical(nullptr, QStringLiteral("Camera Settings"),
                          QString::fromStdString(message));
  return 1;
}

std::string DefaultPageLibrary() {
  return files::CompanionFile("libzkm37com.so");
}

// Loads the library and asks it to add or remove its own registration. The path is made absolute
// and normalised first: from /opt/app, ../lib/x.so becomes /opt/lib/x.so, so the result does not
// depend on the working directory.
int Registration(const std::string& given, bool add) {
  std::error_code ec;
  const std::string path = std::filesystem::absolute(given, ec).lexically_normal().string();
  std::string error;
  auto lib = com::PageLibrary::Load(path, &error);
  if (!lib) return Fail(error, false);
  const HRESULT hr = add ? lib->Register() : lib->Unregister();
  if (FAILED(hr)) {
    // The prefix, eight hex digits and the terminator take 11 of the 16 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return Fail(std::string(add ? "registration" : "unregistration") + " failed (" + code +
                    ") in the registry " + registry::DefaultRegistryFile(),
                false);
  }
  std::printf("%s %s\n", add ? "registered" : "unregistered", path.c_str());
  return 0;
}

// Turns a tab title into a part of a file name. A run of other characters gives one dash and none
// at the start, so "Advanced Settings" becomes advanced-settings and "A & B" becomes a-b.
std::string Slug(const QString& title) {
  std::string out;
  for (QChar c : title.toLower()) {
    if (c.isLetterOrNumber()) {
      out += static_cast<char>(c.toLatin1());
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  return out;
}

// Shows the frame without running its dialog loop and writes one PNG for each tab, printing each
// path once it is written. The first file that fails ends the run with status 1; the pictures
// already written stay.
int Screenshots(settingspages::PropertyFrame& frame, const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail(folder + ": " + ec.message(), false);
  frame.show();
  // The pixel ratio as a rounded percentage, 1.5 giving 150, so pictures taken at different
  // scalings do not overwrite each other in one folder.
  const int scale = static_cast<int>(frame.devicePixelRatioF() * 100 + 0.5);
  for (int i = 0; i < frame.tabs()->count(); ++i) {
    frame.tabs()->setCurrentIndex(i);
    // Handling the events of a tab change can post further layout and paint events, so several
    // passes run before the grab.
    for (int k = 0; k < 5; ++k) QApplication::processEvents();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    frame.grab().save(&buffer, "PNG");
    const std::string file =
        folder + "/" + Slug(frame.tabs()->tabText(i)) + "-" + std::to_string(scale) + ".png";
    // The picture is encoded in memory first, so the file is written in a single call and its
    // error text can be reported.
    const auto r = files::WriteFile(
        file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.constData()),
                                       static_cast<size_t>(png.size())));
    if (!r) return Fail(r.message, false);
    std::printf("%s\n", file.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshotDir;
  enum class Registering : uint8_t { kNo, kRegister, kUnregister };
  Registering registering = Registering::kNo;
  std::string library;
  static constexpr zkm37::cli::Option kOptions[] = {
      {.name = "--register", .kind = zkm37::cli::ValueKind::kText, .valueOptional = true},
      {.name = "--unregister", .kind = zkm37::cli::ValueKind::kText, .valueOptional = true},
      {.name = "--screenshot", .kind = zkm37::cli::ValueKind::kText},
  };
  const auto stop = zkm37::cli::ParseCommandLine(
      kHelp, kOptions, zkm37::cli::ArgsAfterName(argc, argv),
      [&](const zkm37::cli::Option& option, const zkm37::cli::OptionValue& v) {
        if (option.name == "--screenshot") {
          screenshotDir = v.text;
        } else if (registering != Registering::kNo) {
          return std::string("--register and --unregister go alone");
        } else {
          registering =
              option.name == "--register" ? Registering::kRegister : Registering::kUnregister;
          library = v.text;
        }
        return std::string();
      },
      zkm37::cli::UnexpectedArgument);
  if (stop) return *stop;
  if (registering != Registering::kNo) {
    if (!screenshotDir.empty()) {
      return zkm37::cli::UsageError(kHelp, "--register and --unregister go alone");
    }
    return Registration(library.empty() ? DefaultPageLibrary() : library,
                        registering == Registering::kRegister);
  }

  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("zkm37-settings"));
  QApplication::setWindowIcon(QIcon::fromTheme(
      QStringLiteral("zkm37-settings"), QIcon(QStringLiteral(":/zkm37/zkm37-settings.svg"))));
  settingspages::InstallQtTranslations(QLocale::system());
  // Pictures are taken unattended: a message box (no camera, say) is told on
  // standard error and closed, never waited for.
  QTimer boxCloser;
  if (!screenshotDir.empty()) {
    QObject::connect(&boxCloser, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        std::fprintf(stderr, "zkm37-settings: %s: %s%s%s\n", qPrintable(box->windowTitle()),
                     qPrintable(box->text()), box->informativeText().isEmpty() ? "" : ": ",
                     qPrintable(box->informativeText()));
        box->reject();
      }
    });
    boxCloser.start(50);
  }
  std::string error;
  auto registry = registry::SqliteRegistry::Open(registry::DefaultRegistryFile(), &error);
  if (!registry) return Fail("cannot open the registry: " + error, screenshotDir.empty());
  // The registry names the page libraries this program runs: one that
  // another user could rewrite would let them run code as whoever starts it.
  if (const std::string why = files::UntrustedBecause(registry->file()); !why.empty()) {
    return Fail("the registry " + registry->file() + " is not used: " + why +
                    "; the pages it names would run as this user (use a registry of your own, "
                    "ZKM37_REGISTRY)",
                screenshotDir.empty());
  }

  // Each page class names its library; one library usually serves all three.
  std::map<std::string, std::unique_ptr<com::PageLibrary>> libraries;
  std::vector<com::PropertyPage*> pages;
  // A first start: the pages installed with the program register themselves.
  if (!com::FindRegisteredClass(*registry, com::PageClasses().front().progId, &error)) {
    const std::string installed = DefaultPageLibrary();
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec)) {
      auto lib = com::PageLibrary::Load(installed, &error);
      if (lib && SUCCEEDED(lib->Register())) {
        std::fprintf(stderr, "zkm37-settings: registered the settings pages of %s\n",
                     installed.c_str());
      }
    }
  }
  for (const com::PageClass& cls : com::PageClasses()) {
    const auto found = com::FindRegisteredClass(*registry, cls.progId, &error);
    if (!found) {
      return Fail(error +
                      ". Register the pages with: zkm37-settings --register "
                      "/path/to/libzkm37com.so",
                  screenshotDir.empty());
    }
    auto& lib = libraries[found->library];
    if (!lib) lib = com::PageLibrary::Load(found->library, &error);
    if (!lib) return Fail(error, screenshotDir.empty());
    HRESULT hr = S_OK;
    com::PropertyPage* page = lib->Create(found->id, &hr);
    if (page == nullptr) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      return Fail(std::string(cls.progId) + ": the page cannot be created (" + code + ")",
                  screenshotDir.empty());
    }
    pages.push_back(page);
  }

  int status = 0;
  {
    settingspages::PropertyFrame frame(
        QString::fromUtf8(settingspages::kProductName) + QStringLiteral(" Properties"), pages);
    status = screenshotDir.empty() ? (frame.exec(), 0) : Screenshots(frame, screenshotDir);
    frame.ReleasePages();
  }
  libraries.clear();
  return status;
}
