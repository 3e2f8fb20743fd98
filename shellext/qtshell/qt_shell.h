// The shell on Qt: message boxes, property pages laid out from dialog
// templates, context-menu items, opening files with the desktop's default
// application.
#pragma once

#include <QMenu>
#include <QWidget>
#include <functional>
#include <memory>

#include "shellext/shell/shell.h"

namespace zkm37::qtshell {

// A property page: the dialog's controls at their places, its caption as the
// window title. The page procedure hears the dialog's initialisation when the
// page is first shown, and every button press.
class PropertyPageWidget final : public QWidget {
 public:
  PropertyPageWidget(const shell::DialogTemplate& dialog,
                     std::unique_ptr<shell::PageProcedure> procedure, QWidget* parent = nullptr);
  ~PropertyPageWidget() override;

  // Dialog units in pixels of the page's font.
  QRect DialogRect(int x, int y, int width, int height) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<shell::PageProcedure> procedure_;
  bool initialised_ = false;
  int baseX_ = 6;   // average character width
  int baseY_ = 13;  // character height
};

// Message boxes and opening files may be asked for on any thread: they are
// done on the application's thread while the caller waits.
class QtShell final : public shell::Shell {
 public:
  // `verbose`: debugger output goes to stderr.
  explicit QtShell(bool verbose = false) : verbose_(verbose) {}

  shell::MessageAnswer MessageBox(const std::string& text, const std::string& caption,
                                  shell::MessageIcon icon, shell::MessageButtons buttons) override;
  shell::PageHandle CreatePropertyPage(const shell::DialogTemplate& dialog,
                                       std::unique_ptr<shell::PageProcedure> procedure) override;
  void DestroyPropertyPage(shell::PageHandle page) override;
  bool InsertMenuItem(shell::MenuHandle menu, uint32_t position, uint32_t commandId,
                      const std::string& text) override;
  bool OpenFile(const std::string& path) override;
  std::string TemporaryFolder() override;
  void DebugOutput(const std::string& line) override;

  // How files are opened (default: the desktop's default application).
  void SetOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }

 private:
  shell::MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                      shell::MessageIcon icon, shell::MessageButtons buttons);
  bool verbose_;
  std::function<bool(const std::string&)> opener_;
};

// The handles the shell interface passes for Qt's objects.
shell::MenuHandle MenuHandleOf(QMenu* menu);
PropertyPageWidget* PageWidgetOf(shell::PageHandle page);
// The command id of a menu action the extension inserted; -1 for others.
int CommandIdOf(const QAction* action);

}  // namespace zkm37::qtshell
