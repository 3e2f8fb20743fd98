// Help shown in the program itself: the help file (an HTML page with an
// anchor per help context) in a window of its own, opened at the context's
// anchor. It needs no desktop handler for the file's type and keeps the topic.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

class QTextBrowser;

namespace zkm37::settingspages {

class HelpWindow final : public QWidget {
 public:
  // Shows `file` at the anchor of `context` in the help window of `from`'s
  // window (made on first use, brought to the front after), so it takes
  // input beside a modal frame. The window is returned; nullptr when the
  // file is missing (the user is told).
  static HelpWindow* Show(const std::string& file, uint32_t context, QWidget* from);

  QTextBrowser* browser() const { return browser_; }

 private:
  explicit HelpWindow(QWidget* owner);
  void Open(const std::string& file, uint32_t context);

  QTextBrowser* browser_;
};

}  // namespace zkm37::settingspages
