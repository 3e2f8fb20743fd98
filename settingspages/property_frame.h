// The property frame of zkm37-settings: the pages as tabs with OK, Cancel and
// Apply. Apply (and OK) applies every page with changes; Cancel closes
// without applying, so the pages' release undoes the changes on the camera.
// The frame fits its screen: pages taller or wider than it scroll.
#pragma once

#include <QDialog>
#include <vector>

#include "settingspages/com_interfaces.h"

class QDialogButtonBox;
class QTabWidget;

namespace zkm37::settingspages {

class PropertyFrame final : public QDialog, private com::PropertyPageSite {
 public:
  // Activates each page in a tab; the frame holds a reference to each.
  PropertyFrame(const QString& caption, std::vector<com::PropertyPage*> pages,
                QWidget* parent = nullptr);
  ~PropertyFrame() override;

  QTabWidget* tabs() const { return tabs_; }
  // Applies every page that has changes.
  void Apply();
  // Deactivates and releases the pages (also done by the destructor).
  void ReleasePages();

 private:
  void OnStatusChange(bool dirty) override;
  void UpdateApply();
  void FitScreen();
  void GiveApplyAMnemonic();

  std::vector<com::PropertyPage*> pages_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
};

}  // namespace zkm37::settingspages
