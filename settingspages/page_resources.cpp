/*
 * Finds a host's page texts and opens its help file. The constructor hands LoadTexts to
 * ChooseLanguage as the loader for resource files, so a successful load fills the page texts
 * directly, and the resulting choice names the file OpenHelp shows. A help hook, shared by all
 * instances and guarded by one mutex, takes the place of the browser when set.
 */
#include "settingspages/page_resources.h"

#include <dlfcn.h>

#include <QDesktopServices>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QResource>
#include <QUrl>
#include <filesystem>
#include <mutex>

#include "platform/files/safe_file.h"

namespace zkm37::settingspages {
namespace {

std::mutex hookMutex;
PageResources::HelpHook& Hook() {
  static PageResources::HelpHook hook;
  return hook;
}

}  // namespace

PageResources::PageResources(const std::string& folder, const std::string& language) {
  const std::string lang = language.empty() ? QLocale::system().name().toStdString() : language;
  choice_ = ChooseLanguage(
      folder, lang, [this](const std::string& path) { return LoadTexts(path, texts_, nullptr); });
}

bool PageResources::LoadTexts(const std::string& path, PageTexts& texts, std::string* error) {
  std::vector<uint8_t> bytes;
  const files::FileResult read = files::ReadFile(path, kMaxResourceFileSize, bytes);
  if (!read) {
    if (error) *error = read.message;
    return false;
  }
  // The resource is registered under a root of its own while its texts are
  // read, then released: the texts are copied out.
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
  static int serial = 0;
  // A new root for each load (/zkm37-lrc-1, then /zkm37-lrc-2) keeps files with the same inner
  // path apart.
  const QString root = QStringLiteral("/zkm37-lrc-%1").arg(++serial);
  const auto* raw = reinterpret_cast<const uchar*>(data.constData());
  if (!QResource::registerResource(raw, root)) {
    if (error) *error = path + ": not a resource file";
    return false;
  }
  QFile file(QStringLiteral(":") + root + QString::fromLatin1(kResourceTextsPath));
  bool ok = false;
  if (file.size() <= static_cast<qint64>(kMaxTextFileSize) && file.open(QIODevice::ReadOnly)) {
    // Reading up to one byte past the limit lets Parse still see an oversized text as too large.
    const QByteArray content = file.read(static_cast<qint64>(kMaxTextFileSize) + 1);
    std::string why;
    if (auto parsed = PageTexts::Parse(
            std::string_view(content.constData(), static_cast<size_t>(content.size())), &why)) {
      // The caller's texts are replaced only after a full parse; on failure they stay as they
      // were.
      texts = std::move(*parsed);
      ok = true;
    } else if (error) {
      *error = path + ": " + why;
    }
  } else if (error) {
    *error = path + ": no page texts in it";
  }
  file.close();
  // Qt uses the registered bytes in place, so `data` must live until here, and the pointer and
  // root must match those registered.
  QResource::unregisterResource(raw, root);
  return ok;
}

void PageResources::OpenHelp(uint32_t context) const {
  {
    std::lock_guard lock(hookMutex);
    if (Hook()) {
      // The hook runs with the lock held, so it must not call OpenHelp or SetHelpHook itself: the
      // mutex is not recursive.
      Hook()(choice_.helpFile, context);
      return;
    }
  }
  if (!std::filesystem::is_regular_file(choice_.helpFile)) {
    QMessageBox::information(nullptr, QStringLiteral("Help"),
                             QStringLiteral("The help file %1 is missing.")
                                 .arg(QString::fromStdString(choice_.helpFile)));
    return;
  }
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(choice_.helpFile));
  url.setFragment(QString::number(context));
  QDesktopServices::openUrl(url);
}

void PageResources::SetHelpHook(HelpHook hook) {
  std::lock_guard lock(hookMutex);
  Hook() = std::move(hook);
}

std::string PageResources::FolderOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ".";
  std::error_code ec;
  // Symbolic links are resolved, so the folder is that of the real file and not of a link to it.
  // When it can't be found, the result is the current folder.
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return ".";
  return path.parent_path().string();
}

}  // namespace zkm37::settingspages
