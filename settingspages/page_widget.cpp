#include "settingspages/page_widget.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace zkm37::settingspages {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Dividing by 26, adding 1 and halving rounds the average of 52 letters to the nearest pixel: a
  // width of 390 gives 15, then 16 / 2 = 8.
  baseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
  baseY = fm.height();
}

PageWidget::PageWidget(PageModel& model, const PageTexts& texts, HelpOpener help, QWidget* parent)
    : QWidget(parent), model_(model), help_(std::move(help)) {
  setObjectName(QString::number(model_.dialog().id));
  Build(texts);
  model_.Start();
  Sync();
  auto* retry = new QTimer(this);
  retry->setInterval(static_cast<int>(kRetryIntervalMs));
  connect(retry, &QTimer::timeout, this, [this] {
    if (isVisible() && model_.Retry()) Sync();
  });
  retry->start();
}

void PageWidget::Build(const PageTexts& texts) {
  const Dialog& dialog = model_.dialog();
  const DialogUnits du(font());
  dialogSize_ = du.Size(dialog);
  bannerMargin_ = QSize(du.X(4), du.Y(4));
  setFixedSize(dialogSize_);
  // The controls sit on a sheet of their own, which moves down to make room
  // for the band that says why the camera is not available.
  content_ = new QWidget(this);
  content_->setGeometry(QRect(QPoint(0, 0), dialogSize_));
  std::map<int32_t, QButtonGroup*> groupOfProperty;
  std::vector<QGroupBox*> boxes;
  for (size_t i = 0; i < dialog.controls.size(); ++i) {
    const Control& c = dialog.controls[i];
    const QString text = QString::fromStdString(texts.Text(dialog, i));
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::kText:
      case ControlKind::kCentredText: {
        auto* label = new QLabel(text, content_);
        label->setWordWrap(c.rect.height > 12);
        label->setAlignment(
            (c.kind == ControlKind::kCentredText ? Qt::AlignHCenter : Qt::AlignLeft) |
            (label->wordWrap() ? Qt::AlignTop : Qt::AlignVCenter));
        label->setTextFormat(Qt::PlainText);
        w = label;
        break;
      }
      case ControlKind::kGroupBox: {
        auto* box = new QGroupBox(text, content_);
        boxes.push_back(box);
        w = box;
        break;
      }
      case ControlKind::kSlider: {
        auto* slider = new QSlider(Qt::Horizontal, content_);
        slider->setRange(c.minimum, c.maximum);
        slider->setTickInterval(TickFrequency(c));
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setPageStep(std::max(1, (c.maximum - c.minimum) / 5));
        const int32_t id = c.id;
        connect(slider, &QSlider::valueChanged, this, [this, id](int v) { SliderMoved(id, v); });
        if (auto it = controls_.find(c.label); it != controls_.end()) {
          static_cast<QLabel*>(it->second)->setBuddy(slider);
        }
        w = slider;
        break;
      }
      case ControlKind::kCheckBox: {
        auto* box = new QCheckBox(text, content_);
        const int32_t id = c.id;
        connect(box, &QCheckBox::clicked, this, [this, id](bool on) { Clicked(id, on); });
        w = box;
        break;
      }
      case ControlKind::kRadioButton: {
        auto* radio = new QRadioButton(text, content_);
        QButtonGroup*& group = groupOfProperty[c.property];
        if (group == nullptr) {
          group = new QButtonGroup(this);
          radioGroups_.push_back(group);
        }
        group->addButton(radio);
        const int32_t id = c.id;
        connect(radio, &QRadioButton::clicked, this, [this, id](bool on) { Clicked(id, on); });
        w = radio;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new QPushButton(text, content_);
        button->setAutoDefault(false);
        const int32_t id = c.id;
        connect(button, &QPushButton::clicked, this, [this, id] { Clicked(id, false); });
        w = button;
        break;
      }
    }
    w->setGeometry(du.X(c.rect.x), du.Y(c.rect.y), du.X(c.rect.width), du.Y(c.rect.height));
    if (c.id != 0) {
      w->setObjectName(QString::number(c.id));
      controls_[c.id] = w;
    }
  }
  for (QGroupBox* box : boxes) box->lower();

  // Why the camera is not available: a band at the top of the page, above
  // its controls (which are off then).
  banner_ = new QFrame(this);
  banner_->setObjectName(QStringLiteral("camera-banner"));
  banner_->setFrameShape(QFrame::StyledPanel);
  banner_->setAutoFillBackground(true);
  banner_->setBackgroundRole(QPalette::ToolTipBase);
  banner_->setForegroundRole(QPalette::ToolTipText);
  auto* row = new QHBoxLayout(banner_);
  auto* icon = new QLabel(banner_);
  const int iconSize = QFontMetrics(font()).height() * 2;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize));
  icon->setAlignment(Qt::AlignTop);
  row->addWidget(icon);
  status_ = new QLabel(banner_);
  status_->setObjectName(QStringLiteral("status"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setForegroundRole(QPalette::ToolTipText);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(status_, 1);
  banner_->setGeometry(bannerMargin_.width(), bannerMargin_.height(),
                       dialogSize_.width() - 2 * bannerMargin_.width(), iconSize);
  banner_->hide();
}

void PageWidget::ShowBanner(bool show) {
  int offset = 0;
  if (show) {
    const QRect r = banner_->geometry();
    const int height = std::max(r.height(), banner_->heightForWidth(r.width()));
    banner_->setGeometry(r.x(), r.y(), r.width(), height);
    offset = bannerMargin_.height() + height;
  }
  content_->move(0, offset);
  setFixedSize(dialogSize_.width(), dialogSize_.height() + offset);
  banner_->setVisible(show);
  bannerShown_ = show;
}

void PageWidget::Sync() {
  syncing_ = true;
  for (const auto& [id, w] : controls_) {
    const ControlState& s = model_.State(id);
    w->setEnabled(model_.Usable(id));
    if (auto* slider = qobject_cast<QSlider*>(w)) {
      slider->setValue(s.position);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(QString::fromStdString(s.text));
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      box->setChecked(s.checked);
    }
  }
  // Radio pairs may show neither choice, which an exclusive group cannot.
  for (QButtonGroup* group : radioGroups_) {
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) {
      b->setChecked(model_.State(b->objectName().toInt()).checked);
    }
    group->setExclusive(true);
  }
  syncing_ = false;
  const QString line = QString::fromStdString(model_.StatusLine());
  if (line != status_->text() || line.isEmpty() == bannerShown_) {
    status_->setText(line);
    ShowBanner(!line.isEmpty());
  }
  if (const int32_t focus = model_.focus(); focus != 0) {
    if (auto it = controls_.find(focus); it != controls_.end()) it->second->setFocus();
  }
}

void PageWidget::SliderMoved(int32_t id, int value) {
  if (syncing_) return;
  model_.SliderMoved(id, value);
  Sync();
}

void PageWidget::Clicked(int32_t id, bool checked) {
  if (syncing_) return;
  const Control* c = FindControl(model_.dialog(), id);
  if (c != nullptr && c->helpContext != 0) {
    if (help_) help_(c->helpContext, this);
    return;
  }
  model_.Clicked(id, checked);
  Sync();
}

void PageWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // The page shows the driver's values again whenever it is repainted; the
  // widgets change after the paint, not during it.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    model_.Repainted();
    Sync();
    // Cleared only after Sync, so paints that arrive before the refresh has finished don't queue
    // another. With `this` as context, the timer's call is dropped if the widget is destroyed
    // first.
    refreshQueued_ = false;
  });
}

}  // namespace zkm37::settingspages
