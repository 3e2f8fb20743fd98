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

namespace zkm37::settingspages {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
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
  setFixedSize(du.Size(dialog));
  std::map<int32_t, QButtonGroup*> groupOfProperty;
  std::vector<QGroupBox*> boxes;
  for (size_t i = 0; i < dialog.controls.size(); ++i) {
    const Control& c = dialog.controls[i];
    const QString text = QString::fromStdString(texts.Text(dialog, i));
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::kText:
      case ControlKind::kCentredText: {
        auto* label = new QLabel(text, this);
        label->setWordWrap(c.rect.height > 12);
        label->setAlignment(
            (c.kind == ControlKind::kCentredText ? Qt::AlignHCenter : Qt::AlignLeft) |
            (label->wordWrap() ? Qt::AlignTop : Qt::AlignVCenter));
        label->setTextFormat(Qt::PlainText);
        w = label;
        break;
      }
      case ControlKind::kGroupBox: {
        auto* box = new QGroupBox(text, this);
        boxes.push_back(box);
        w = box;
        break;
      }
      case ControlKind::kSlider: {
        auto* slider = new QSlider(Qt::Horizontal, this);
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
        auto* box = new QCheckBox(text, this);
        const int32_t id = c.id;
        connect(box, &QCheckBox::clicked, this, [this, id](bool on) { Clicked(id, on); });
        w = box;
        break;
      }
      case ControlKind::kRadioButton: {
        auto* radio = new QRadioButton(text, this);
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
        auto* button = new QPushButton(text, this);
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

  // Why the camera is not available: a band over the top of the page (whose
  // controls are off then), in view also when the page scrolls.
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
  banner_->setGeometry(du.X(4), du.Y(4), width() - 2 * du.X(4), iconSize);
  banner_->hide();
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
  if (line != status_->text()) {
    status_->setText(line);
    const QRect r = banner_->geometry();
    banner_->setGeometry(r.x(), r.y(), r.width(), banner_->heightForWidth(r.width()));
  }
  banner_->setVisible(!line.isEmpty());
  banner_->raise();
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
    refreshQueued_ = false;
  });
}

}  // namespace zkm37::settingspages
