// The camera browser: the still cameras and their items with thumbnails, with
// the cameras' desktop extensions loaded through their registration as a
// camera folder would: the property sheet of a camera holds the pages of its
// property-sheet handlers, and an item's context menu the commands of its
// context-menu handlers beside the browser's own (open, save as). Everything
// that talks to a camera runs on the camera thread, so the window answers at
// once (with a busy cursor while the camera works).
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/registry/registry.h"
#include "shellext/browser/browser_devices.h"
#include "shellext/browser/camera_jobs.h"
#include "shellext/imaging/imaging_services.h"
#include "shellext/qtshell/qt_shell.h"
#include "shellext/shell/extension_loader.h"

namespace zkm37::browser {

class CameraBrowser final : public QMainWindow {
 public:
  // The window shows at once; the cameras are listed by the camera thread.
  CameraBrowser(registry::Registry& registry, imaging::DeviceManager& devices,
                qtshell::QtShell& shell, shell::ExtensionLibraries& libraries);
  ~CameraBrowser() override;

  // Lists the cameras again (and the selected camera's items), in the
  // background.
  void Refresh();
  // Selects a camera by its row and lists its items, in the background.
  void SelectCamera(int row);

  // Opens the selected camera's property sheet once the extensions have
  // looked at the camera (not modal); see propertySheet(). It closes itself
  // when closed.
  void ShowProperties();
  QDialog* propertySheet() const { return sheet_; }

  // The context menu of an item row, at once: the browser's own commands
  // ("Open", "Save As...") and, as soon as the extensions have looked at the
  // item, theirs. The extensions' commands stay ready until the next menu.
  QMenu* BuildItemMenu(QTreeWidgetItem* row);
  // Runs the extension's command behind a chosen action in the background;
  // false when the action is none of theirs.
  bool RunMenuCommand(const QAction* action);

  // Fetches the item and opens it with the desktop's default application.
  void OpenItem(QTreeWidgetItem* row);
  // Asks where to save the item, then saves it there.
  void AskToSaveItem(QTreeWidgetItem* row);
  // Saves the item at `path` (an existing file is replaced).
  void SaveItem(QTreeWidgetItem* row, const QString& path);

  // Whether camera work is queued or running.
  bool busy() const { return jobs_ && jobs_->pending() > 0; }

  QListWidget* cameraList() { return cameras_; }
  QTreeWidget* itemTree() { return items_; }

 private:
  struct MenuHandler {
    // Shared with a command running on the camera thread.
    std::shared_ptr<shell::ExtensionObject> object;
    uint32_t firstId = 0;
    uint32_t count = 0;
  };
  struct ListedItem {
    imaging::ItemPtr item;
    std::string fullName;
    std::string name;
    uint32_t type = 0;
    uint64_t size = 0;
  };

  const imaging::DeviceInfo* SelectedCamera() const;
  imaging::ItemPtr ItemOf(const QTreeWidgetItem* row) const;
  QTreeWidgetItem* RowOf(const std::string& fullName) const;
  void ShowCameras(std::vector<imaging::DeviceInfo> cameras);
  void ShowItems(const imaging::DeviceInfo& device, bool answered,
                 const std::vector<ListedItem>& listed);
  void LoadThumbnails(const std::vector<ListedItem>& listed);
  // The extensions of one kind registered for the camera, created and
  // handed the selection (on the camera thread).
  std::vector<shell::ExtensionPtr> CreateHandlers(const std::vector<std::string>& classIds,
                                                  const std::string& selection);
  std::vector<std::string> HandlerIds(const imaging::DeviceInfo& device, const char* kind) const;
  // The camera's icon from its extension (drawn once for each class).
  QIcon CameraIcon(const imaging::DeviceInfo& device);
  QIcon DrawCameraIcon(const imaging::DeviceInfo& device);
  void ShowItemMenu(const QPoint& position);
  // Fetches the row's item into `target` on the camera thread; `fetched`
  // runs after a success, the status bar says why after a failure.
  void Fetch(QTreeWidgetItem* row, const std::string& target,
             std::function<void(const QString& name)> fetched);
  shell::ShellPlatform Platform();

  registry::Registry& registry_;
  BrowserDevices devices_;
  qtshell::QtShell& shell_;
  shell::ExtensionLibraries& libraries_;
  std::vector<imaging::DeviceInfo> deviceInfos_;
  std::map<std::string, imaging::ItemPtr> rowItems_;  // by full name
  std::map<std::string, QIcon> cameraIcons_;          // by user-interface class
  QListWidget* cameras_ = nullptr;
  QTreeWidget* items_ = nullptr;
  QAction* propertiesAction_ = nullptr;
  QPointer<QDialog> sheet_;
  std::vector<MenuHandler> menuHandlers_;
  uint64_t listing_ = 0;  // the item listing shown; older answers are dropped
  // The same for the camera thread, which skips thumbnails of older listings.
  std::shared_ptr<std::atomic<uint64_t>> shownListing_ = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t menus_ = 0;                // likewise for menus
  QTemporaryDir fetched_;             // items fetched to be opened, and for thumbnails
  std::unique_ptr<CameraJobs> jobs_;  // last: its work uses the members above
};

// A size for people: "68.5 kB".
QString SizeText(uint64_t bytes);
// What an item is, from its type flags: "Video clip", "Picture", "Sound", "File".
QString TypeText(uint32_t type);

}  // namespace zkm37::browser
