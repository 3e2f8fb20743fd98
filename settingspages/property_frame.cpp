#include "settingspages/property_frame.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace zkm37::settingspages {

namespace {

// The letter after each '&' in `text` (a "&&" is a plain '&').
void CollectMnemonics(const QString& text, QString& taken) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') taken += text[i + 1].toLower();
    ++i;
  }
}

// `text` with a mnemonic on its first letter that no other control uses, or
// as it is when it has one or every letter is taken.
QString WithMnemonic(const QString& text, const QString& taken) {
  if (text.contains(u'&')) return text;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isLetter() && !taken.contains(text[i].toLower())) {
      return text.left(i) + u'&' + text.mid(i);
    }
  }
  return text;
}

// A page's tab: as large as the page would like to be, scrolling when the
// frame is smaller.
class PageArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const int edge = 2 * frameWidth();
    return widget() ? widget()->size() + QSize(edge, edge) : QScrollArea::sizeHint();
  }
};

}  // namespace

PropertyFrame::PropertyFrame(const QString& caption, std::vector<com::PropertyPage*> pages,
                             QWidget* parent)
    : QDialog(parent), pages_(std::move(pages)) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  buttons_ = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  layout->addWidget(buttons_);

  for (com::PropertyPage* page : pages_) {
    com::PageInfo info;
    Ignore(page->GetPageInfo(info));
    auto* area = new PageArea(tabs_);
    area->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(area);
    holder->setFixedSize(info.width, info.height);
    Ignore(page->SetPageSite(this));
    Ignore(page->Activate(holder));
    if (QWidget* widget = page->Widget()) {
      // A page may grow (a band saying why the camera is not available comes
      // above its controls): the holder follows its size, and the tab scrolls.
      holder->setMinimumSize(0, 0);
      holder->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      auto* fit = new QVBoxLayout(holder);
      fit->setContentsMargins(0, 0, 0, 0);
      fit->setSizeConstraint(QLayout::SetFixedSize);
      fit->addWidget(widget);
    }
    area->setWidget(holder);
    tabs_->addTab(area, QString::fromUtf8(info.title ? info.title : ""));
  }
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
          &PropertyFrame::Apply);
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    Apply();
    accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  UpdateApply();
  GiveApplyAMnemonic();
  FitScreen();
}

void PropertyFrame::FitScreen() {
  // The frame as large as its pages, unless the screen is smaller (a high
  // scale factor on a small screen): then the pages scroll.
  const QSize natural = sizeHint();
  QSize room = natural;
  if (const QScreen* s = screen()) {
    // Leave room for the window's title bar and border.
    const int line = fontMetrics().height();
    room = s->availableGeometry().size() - QSize(line, 3 * line);
  }
  QSize size = natural.boundedTo(room);
  // A page that scrolls one way needs room for the scroll bar the other way.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (size.height() < natural.height()) size.rwidth() = std::min(room.width(), size.width() + bar);
  if (size.width() < natural.width()) size.rheight() = std::min(room.height(), size.height() + bar);
  resize(size);
}

void PropertyFrame::GiveApplyAMnemonic() {
  // Enter and Escape stand for OK and Cancel; Apply gets a letter of its own
  // (in the user's language), one no page uses.
  QString taken;
  for (const QAbstractButton* b : tabs_->findChildren<QAbstractButton*>()) {
    CollectMnemonics(b->text(), taken);
  }
  for (const QLabel* l : tabs_->findChildren<QLabel*>()) CollectMnemonics(l->text(), taken);
  for (const QAbstractButton* b : buttons_->buttons()) CollectMnemonics(b->text(), taken);
  QPushButton* apply = buttons_->button(QDialogButtonBox::Apply);
  apply->setText(WithMnemonic(apply->text(), taken));
}

PropertyFrame::~PropertyFrame() {
  ReleasePages();
}

void PropertyFrame::Apply() {
  for (com::PropertyPage* page : pages_) {
    if (page->IsPageDirty() == S_OK) Ignore(page->Apply());
  }
  UpdateApply();
}

void PropertyFrame::ReleasePages() {
  for (com::PropertyPage* page : pages_) {
    Ignore(page->Deactivate());
    Ignore(page->SetPageSite(nullptr));
    page->Release();
  }
  // Emptying the list makes a second call, such as the destructor's, do nothing.
  pages_.clear();
}

void PropertyFrame::OnStatusChange(bool) {
  UpdateApply();
}

void PropertyFrame::UpdateApply() {
  bool dirty = false;
  for (com::PropertyPage* page : pages_) dirty = dirty || page->IsPageDirty() == S_OK;
  buttons_->button(QDialogButtonBox::Apply)->setEnabled(dirty);
}

}  // namespace zkm37::settingspages
