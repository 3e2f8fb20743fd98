#include "shellext/qtshell/qt_shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <cstdio>

namespace zkm37::qtshell {
namespace {

constexpr const char* kCommandIdProperty = "zkm37CommandId";

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// Windows live on the application's thread: an extension that works on
// another thread (a camera transfer) has its boxes shown there, and waits.
template <typename Call>
auto OnGuiThread(Call call) -> decltype(call()) {
  if (!qApp || QThread::currentThread() == qApp->thread()) return call();
  decltype(call()) result{};
  QMetaObject::invokeMethod(
      qApp, [&] { result = call(); }, Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

PropertyPageWidget::PropertyPageWidget(const shell::DialogTemplate& dialog,
                                       std::unique_ptr<shell::PageProcedure> procedure,
                                       QWidget* parent)
    : QWidget(parent), procedure_(std::move(procedure)) {
  // The dialog's font is the desktop's own dialog font here.
  // Dialog units come from the font as the dialog manager measures it: the
  // mean width of the 52 letters, and the line height.
  const QFontMetrics metrics(font());
  const int letters =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The width of 52 letters divided by 26 is twice the mean, so adding one before halving rounds
  // to the nearest pixel: 364 gives 14, then 15, then 7. The base units must be set before the
  // first DialogRect call below.
  baseX_ = std::max(1, (letters / 26 + 1) / 2);
  baseY_ = std::max(1, metrics.height());
  setWindowTitle(Text(dialog.caption));
  setObjectName(QString("dialog%1").arg(dialog.id));
  setMinimumSize(DialogRect(0, 0, dialog.width, dialog.height).size());
  // Controls stack in the template's order: a group box listed first lies
  // behind the buttons inside it.
  for (const shell::DialogControl& control : dialog.controls) {
    // Each control kind needs a case that sets this, because the code after the switch uses it for
    // every control.
    QWidget* widget = nullptr;
    switch (control.kind) {
      case shell::DialogControl::Kind::kGroupBox:
        widget = new QGroupBox(Text(control.text), this);
        break;
      case shell::DialogControl::Kind::kPushButton: {
        auto* button = new QPushButton(Text(control.text), this);
        // The id is copied because the click comes long after the loop, when the template may be
        // gone.
        const int id = control.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
          if (procedure_) procedure_->OnCommand(id);
        });
        widget = button;
        break;
      }
      case shell::DialogControl::Kind::kText:
        widget = new QLabel(Text(control.text), this);
        break;
    }
    widget->setObjectName(QString("control%1").arg(control.id));
    QRect place = DialogRect(control.x, control.y, control.width, control.height);
    // A button whose text does not fit this desktop's font grows about its
    // centre rather than cutting its text off.
    if (control.kind == shell::DialogControl::Kind::kPushButton &&
        widget->sizeHint().width() > place.width()) {
      // The odd pixel goes to the right: a hint of 90 in a place of 75 grows by 15, 7 on the left
      // and 8 on the right.
      const int grow = widget->sizeHint().width() - place.width();
      place.adjust(-grow / 2, 0, grow - grow / 2, 0);
    }
    widget->setGeometry(place);
  }
}

PropertyPageWidget::~PropertyPageWidget() = default;

// Four horizontal units make one base width and eight vertical units one base height. Multiplying
// first keeps precision: with bases 6 and 13, a 50 by 14 control becomes 75 by 22 pixels.
QRect PropertyPageWidget::DialogRect(int x, int y, int width, int height) const {
  return {x * baseX_ / 4, y * baseY_ / 8, width * baseX_ / 4, height * baseY_ / 8};
}

void PropertyPageWidget::showEvent(QShowEvent* event) {
  if (!initialised_) {
    // Show events recur whenever the page is shown again. The flag is set before the call, so a
    // show event raised during the initialisation does not start it twice.
    initialised_ = true;
    if (procedure_) procedure_->OnInitDialog();
  }
  QWidget::showEvent(event);
}

shell::MessageAnswer QtShell::MessageBox(const std::string& text, const std::string& caption,
                                         shell::MessageIcon icon, shell::MessageButtons buttons) {
  return OnGuiThread([&] { return ShowMessageBox(text, caption, icon, buttons); });
}

shell::MessageAnswer QtShell::ShowMessageBox(const std::string& text, const std::string& caption,
                                             shell::MessageIcon icon,
                                             shell::MessageButtons buttons) {
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  switch (icon) {
    case shell::MessageIcon::kNone:
      break;
    case shell::MessageIcon::kInformation:
      qtIcon = QMessageBox::Information;
      break;
    case shell::MessageIcon::kWarning:
      qtIcon = QMessageBox::Warning;
      break;
    case shell::MessageIcon::kQuestion:
      qtIcon = QMessageBox::Question;
      break;
    case shell::MessageIcon::kError:
      qtIcon = QMessageBox::Critical;
      break;
  }
  const bool yesNo = buttons == shell::MessageButtons::kYesNo;
  // No owner window: the box stands on its own, as the extension asks.
  QMessageBox box(qtIcon, Text(caption), Text(text),
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setObjectName("shellMessageBox");
  if (yesNo) box.setDefaultButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return shell::MessageAnswer::kYes;
    case QMessageBox::No:
      return shell::MessageAnswer::kNo;
    case QMessageBox::Ok:
      return shell::MessageAnswer::kOk;
    default:
      return shell::MessageAnswer::kCancel;
  }
}

shell::PageHandle QtShell::CreatePropertyPage(const shell::DialogTemplate& dialog,
                                              std::unique_ptr<shell::PageProcedure> procedure) {
  // The page has no parent yet, so it lives until DestroyPropertyPage or a Qt parent that adopts
  // it deletes it.
  return reinterpret_cast<shell::PageHandle>(new PropertyPageWidget(dialog, std::move(procedure)));
}

void QtShell::DestroyPropertyPage(shell::PageHandle page) {
  delete PageWidgetOf(page);
}

bool QtShell::InsertMenuItem(shell::MenuHandle menu, uint32_t position, uint32_t commandId,
                             const std::string& text) {
  QMenu* qtMenu = reinterpret_cast<QMenu*>(menu);
  if (!qtMenu) return false;
  const QList<QAction*> actions = qtMenu->actions();
  // A position past the end gives a null action, which makes insertAction append: position 5 in a
  // menu of three adds a fourth entry.
  QAction* before = position < static_cast<uint32_t>(actions.size()) ? actions[position] : nullptr;
  // insertAction does not take ownership, so the menu is made the parent and deletes the action
  // with itself.
  auto* action = new QAction(Text(text), qtMenu);
  action->setProperty(kCommandIdProperty, static_cast<qulonglong>(commandId));
  qtMenu->insertAction(before, action);
  return true;
}

bool QtShell::OpenFile(const std::string& path) {
  return OnGuiThread([&] {
    if (opener_) return opener_(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Text(path)));
  });
}

std::string QtShell::TemporaryFolder() {
  return QDir::tempPath().toStdString();
}

void QtShell::DebugOutput(const std::string& line) {
  if (verbose_) std::fprintf(stderr, "%s\n", line.c_str());
}

shell::MenuHandle MenuHandleOf(QMenu* menu) {
  return reinterpret_cast<shell::MenuHandle>(menu);
}

PropertyPageWidget* PageWidgetOf(shell::PageHandle page) {
  // Valid only for handles that CreatePropertyPage returned, since the cast checks nothing.
  return reinterpret_cast<PropertyPageWidget*>(page);
}

int CommandIdOf(const QAction* action) {
  const QVariant id = action ? action->property(kCommandIdProperty) : QVariant();
  // Tests for the property's presence and not its value, so a command id of 0 differs from an
  // action that has none.
  return id.isValid() ? static_cast<int>(id.toULongLong()) : -1;
}

}  // namespace zkm37::qtshell
