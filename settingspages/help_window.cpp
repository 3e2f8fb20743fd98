#include "settingspages/help_window.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace zkm37::settingspages {

HelpWindow::HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("help"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  browser_ = new QTextBrowser(this);
  browser_->setOpenExternalLinks(true);
  layout->addWidget(browser_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
  layout->addWidget(buttons);
  // About 70 characters wide and 30 lines high, never beyond the screen.
  const QFontMetrics fm(font());
  QSize size(fm.averageCharWidth() * 70, fm.height() * 30);
  if (const QScreen* screen = owner ? owner->screen() : QApplication::primaryScreen()) {
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  }
  resize(size);
}

void HelpWindow::Open(const std::string& file, uint32_t context) {
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
  url.setFragment(QString::number(context));
  browser_->setSource(url, QTextDocument::HtmlResource);
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : title);
}

HelpWindow* HelpWindow::Show(const std::string& file, uint32_t context, QWidget* from) {
  QWidget* owner = from ? from->window() : QApplication::activeModalWidget();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    std::fprintf(stderr, "%s: the help file %s is missing\n", program_invocation_short_name,
                 file.c_str());
    QMessageBox::information(
        owner, QStringLiteral("Help"),
        QStringLiteral("The help file %1 is missing.").arg(QString::fromStdString(file)));
    return nullptr;
  }
  static QPointer<HelpWindow> window;
  if (window && window->parentWidget() != owner) window->close();
  if (!window) window = new HelpWindow(owner);
  window->Open(file, context);
  window->show();
  window->raise();
  window->activateWindow();
  return window.data();
}

}  // namespace zkm37::settingspages
