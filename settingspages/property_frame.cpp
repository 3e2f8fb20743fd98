/*
 * Shows a set of property pages as the tabs of a dialog and acts as the site those pages report
 * to. The constructor sizes and activates each page, and a reported status change makes the frame
 * ask the pages again whether one is dirty, which decides if Apply is enabled. OK applies the
 * dirty pages and closes. Page references are given up in one place, which the destructor also
 * runs.
 */
#include "settingspages/property_frame.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zkm37::settingspages {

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
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The buttons exist before this loop because a page with a site may report a change at once, and
  // UpdateApply dereferences buttons_.
  for (com::PropertyPage* page : pages_) {
    com::PageInfo info;
    Ignore(page->GetPageInfo(info));
    auto* holder = new QWidget(tabs_);
    holder->setFixedSize(info.width, info.height);
    Ignore(page->SetPageSite(this));
    Ignore(page->Activate(holder));
    tabs_->addTab(holder, QString::fromUtf8(info.title ? info.title : ""));
  }
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
          &PropertyFrame::Apply);
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    Apply();
    accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  UpdateApply();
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
