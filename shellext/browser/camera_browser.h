// The camera browser: the still cameras and their items, with the cameras'
// desktop extensions loaded through their registration as a camera folder
// would: the property sheet of a camera holds the pages of its property-sheet
// handlers, and an item's context menu the commands of its context-menu
// handlers.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QTreeWidget>
#include <vector>

#include "platform/registry/registry.h"
#include "shellext/imaging/imaging_services.h"
#include "shellext/qtshell/qt_shell.h"
#include "shellext/shell/extension_loader.h"

namespace zkm37::browser {

class CameraBrowser final : public QMainWindow {
 public:
  CameraBrowser(registry::Registry& registry, imaging::DeviceManager& devices,
                qtshell::QtShell& shell, shell::ExtensionLibraries& libraries);
  ~CameraBrowser() override;

  // Lists the cameras again (and the selected camera's items).
  void Refresh();
  // Selects a camera by its row and lists its items.
  void SelectCamera(int row);

  // The selected camera's property sheet, shown (not modal); null without a
  // selected camera. It closes itself when closed.
  QDialog* ShowProperties();

  // The context menu of an item row, filled by the extensions; the commands
  // it offers stay ready until the next menu is built.
  QMenu* BuildItemMenu(QTreeWidgetItem* row);
  // Runs the command behind a chosen action; false when it failed.
  bool RunMenuCommand(const QAction* action);

  QListWidget* cameraList() { return cameras_; }
  QTreeWidget* itemTree() { return items_; }

 private:
  struct MenuHandler {
    shell::ExtensionPtr object;
    uint32_t firstId = 0;
    uint32_t count = 0;
  };

  const imaging::DeviceInfo* SelectedCamera() const;
  QIcon CameraIcon(const imaging::DeviceInfo& device);
  void ShowItemMenu(const QPoint& position);
  shell::ShellPlatform Platform();

  registry::Registry& registry_;
  imaging::DeviceManager& devices_;
  qtshell::QtShell& shell_;
  shell::ExtensionLibraries& libraries_;
  std::vector<imaging::DeviceInfo> deviceInfos_;
  QListWidget* cameras_ = nullptr;
  QTreeWidget* items_ = nullptr;
  QAction* propertiesAction_ = nullptr;
  std::vector<MenuHandler> menuHandlers_;
};

// A size for people: "68.5 kB".
QString SizeText(uint64_t bytes);
// What an item is, from its type flags: "Video clip", "Picture", "Sound", "File".
QString TypeText(uint32_t type);

}  // namespace zkm37::browser
