// A settings page as a Qt widget: the dialog table's controls placed by their
// dialog units (converted through the font's average character size, so the
// page keeps the dialog's proportions at any font and scale), each named by
// its control id, and driven by the page's model. While the camera is not
// available a band at the page's top, above the controls (which are off then)
// says why;
// once a second the page looks for a lost camera again.
#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "settingspages/dialog_tables.h"
#include "settingspages/page_model.h"

class QButtonGroup;
class QFrame;
class QLabel;

namespace zkm37::settingspages {

// Opens the help file at a context id, beside the window of `from`.
using HelpOpener = std::function<void(uint32_t context, QWidget* from)>;

// Dialog units to pixels for a font: the other platform's dialog base units
// (the average width of the 52 letters, and the font's height).
struct DialogUnits {
  explicit DialogUnits(const QFont& font);
  int X(int du) const { return (du * baseX + 2) / 4; }
  int Y(int du) const { return (du * baseY + 4) / 8; }
  QSize Size(const Dialog& dialog) const { return {X(dialog.width), Y(dialog.height)}; }
  int baseX = 0;
  int baseY = 0;
};

class PageWidget : public QWidget {
 public:
  // Builds the controls and runs the page's initialisation.
  PageWidget(PageModel& model, const PageTexts& texts, HelpOpener help, QWidget* parent = nullptr);

  // Shows the model's state in the widgets.
  void Sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Build(const PageTexts& texts);
  void SliderMoved(int32_t id, int value);
  void Clicked(int32_t id, bool checked);
  // Shows or hides the band, moving the controls down below it or back.
  void ShowBanner(bool show);

  PageModel& model_;
  HelpOpener help_;
  std::map<int32_t, QWidget*> controls_;
  QSize dialogSize_;    // the controls' sheet
  QSize bannerMargin_;  // around the band
  QWidget* content_ = nullptr;
  QFrame* banner_ = nullptr;
  bool bannerShown_ = false;
  QLabel* status_ = nullptr;
  std::vector<QButtonGroup*> radioGroups_;
  bool syncing_ = false;
  bool refreshQueued_ = false;
};

}  // namespace zkm37::settingspages
