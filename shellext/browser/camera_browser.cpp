#include "shellext/browser/camera_browser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>

#include "shellext/browser/item_files.h"

namespace zkm37::browser {
namespace {

constexpr int kFullNameRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
// The icon installed with the desktop entry.
constexpr const char* kDesktopIcon = "zkm37-camera-browser";
// Thumbnails in the item list.
constexpr int kThumbnailWidth = 64;
constexpr int kThumbnailHeight = 48;
// Command ids handed to the extensions' menus.
constexpr uint32_t kFirstCommandId = 1000;
constexpr uint32_t kLastCommandId = 1999;

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// Callback for AddPages: param is the QTabWidget pointer that ShowProperties passed as an integer.
// A page without a widget is refused with false; addTab takes ownership of the others.
bool AddPageToSheet(shell::PageHandle page, intptr_t param) {
  auto* tabs = reinterpret_cast<QTabWidget*>(param);
  QWidget* widget = qtshell::PageWidgetOf(page);
  if (!tabs || !widget) return false;
  tabs->addTab(widget, widget->windowTitle());
  return true;
}

}  // namespace

QString SizeText(uint64_t bytes) {
  // The traditional format divides by 1024 but writes kB, so 1536 bytes gives "1.5 kB"; the C
  // locale keeps the decimal point whatever the user's language.
  return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1,
                                        QLocale::DataSizeTraditionalFormat);
}

QString TypeText(uint32_t type) {
  // Flags can be combined, so the order decides: 0x10001 has both the video and the image bit and
  // counts as a video clip.
  if (type & imaging::item_type::kVideo) return "Video clip";
  if (type & imaging::item_type::kImage) return "Picture";
  if (type & imaging::item_type::kAudio) return "Sound";
  return "File";
}

CameraBrowser::CameraBrowser(registry::Registry& registry, imaging::DeviceManager& devices,
                             qtshell::QtShell& shell, shell::ExtensionLibraries& libraries)
    : registry_(registry),
      devices_(devices),
      shell_(shell),
      libraries_(libraries),
      fetched_(QDir::tempPath() + "/zkm37-browser-XXXXXX"),
      jobs_(std::make_unique<CameraJobs>(this)) {
  setWindowTitle("ZKM37 Camera Browser");
  setWindowIcon(QIcon::fromTheme(kDesktopIcon));
  cameras_ = new QListWidget;
  cameras_->setObjectName("cameras");
  cameras_->setIconSize(QSize(48, 48));
  cameras_->setSpacing(4);
  items_ = new QTreeWidget;
  items_->setObjectName("items");
  items_->setHeaderLabels({"Name", "Type", "Size", "Storage"});
  items_->setRootIsDecorated(false);
  items_->setUniformRowHeights(true);
  items_->setIconSize(QSize(kThumbnailWidth, kThumbnailHeight));
  items_->setContextMenuPolicy(Qt::CustomContextMenu);
  items_->header()->setStretchLastSection(false);
  items_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < 4; ++column) {
    items_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  auto* splitter = new QSplitter;
  splitter->addWidget(cameras_);
  splitter->addWidget(items_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({240, 560});
  setCentralWidget(splitter);

  QToolBar* tools = addToolBar("Camera");
  tools->setMovable(false);
  tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QAction* refresh = tools->addAction(style()->standardIcon(QStyle::SP_BrowserReload), "Refresh",
                                      this, [this] { Refresh(); });
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  refresh->setToolTip("Refresh (F5)");
  propertiesAction_ = tools->addAction(style()->standardIcon(QStyle::SP_FileDialogInfoView),
                                       "Properties", this, [this] { ShowProperties(); });
  propertiesAction_->setEnabled(false);

  jobs_->OnBusyChanged([this](bool busy) {
    if (busy) {
      setCursor(Qt::BusyCursor);
    } else {
      unsetCursor();
    }
  });
  // The memory page erased the camera: its items are gone.
  devices_.OnItemsDeleted([this] {
    QMetaObject::invokeMethod(
        this, [this] { Refresh(); }, Qt::QueuedConnection);
  });

  connect(cameras_, &QListWidget::currentRowChanged, this, [this](int row) { SelectCamera(row); });
  connect(cameras_, &QListWidget::itemActivated, this, [this] { ShowProperties(); });
  connect(items_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { ShowItemMenu(position); });
  connect(items_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* row) { OpenItem(row); });
  resize(860, 520);
  Refresh();
}

CameraBrowser::~CameraBrowser() {
  devices_.OnItemsDeleted({});
  // The running job ends before the members it uses go.
  jobs_.reset();
  menuHandlers_.clear();
}

shell::ShellPlatform CameraBrowser::Platform() {
  return {&shell_, &devices_};
}

void CameraBrowser::Refresh() {
  statusBar()->showMessage("Looking for cameras ...");
  auto found = std::make_shared<std::vector<imaging::DeviceInfo>>();
  jobs_->Post(
      [this, found] {
        if (FAILED(devices_.EnumDevices(found.get()))) found->clear();
      },
      [this, found] { ShowCameras(std::move(*found)); });
}

void CameraBrowser::ShowCameras(std::vector<imaging::DeviceInfo> cameras) {
  const int previous = cameras_->currentRow();
  cameras_->blockSignals(true);
  cameras_->clear();
  deviceInfos_ = std::move(cameras);
  // Without the installed icon in the desktop's theme the window wears the
  // camera's.
  if (!deviceInfos_.empty() && QIcon::fromTheme(kDesktopIcon).isNull()) {
    setWindowIcon(CameraIcon(deviceInfos_.front()));
  }
  for (const imaging::DeviceInfo& device : deviceInfos_) {
    auto* row = new QListWidgetItem(CameraIcon(device), Text(device.name));
    row->setToolTip(Text(device.id + "\n" + device.port));
    cameras_->addItem(row);
  }
  cameras_->blockSignals(false);
  if (deviceInfos_.empty()) {
    shownListing_->store(++listing_);
    items_->clear();
    rowItems_.clear();
    propertiesAction_->setEnabled(false);
    statusBar()->showMessage(
        "No still camera found (connect one, or set ZKM37_STILL_EMULATOR to a folder of emulated "
        "cameras)");
    return;
  }
  const int row = previous >= 0 && previous < cameras_->count() ? previous : 0;
  cameras_->blockSignals(true);
  cameras_->setCurrentRow(row);
  cameras_->blockSignals(false);
  SelectCamera(row);
}

const imaging::DeviceInfo* CameraBrowser::SelectedCamera() const {
  const int row = cameras_->currentRow();
  // The pointer refers into deviceInfos_ and is valid only until the next Refresh.
  return row >= 0 && row < static_cast<int>(deviceInfos_.size()) ? &deviceInfos_[row] : nullptr;
}

void CameraBrowser::SelectCamera(int row) {
  const uint64_t listing = ++listing_;
  shownListing_->store(listing);
  items_->clear();
  rowItems_.clear();
  propertiesAction_->setEnabled(false);
  if (row < 0 || row >= static_cast<int>(deviceInfos_.size())) return;
  const imaging::DeviceInfo device = deviceInfos_[row];
  statusBar()->showMessage(Text(device.name + ": reading the camera ..."));
  auto listed = std::make_shared<std::vector<ListedItem>>();
  auto answered = std::make_shared<bool>(false);
  jobs_->Post(
      [this, device, listed, answered] {
        imaging::ItemPtr root;
        std::vector<imaging::ItemPtr> children;
        if (FAILED(devices_.CreateDevice(device.id, &root)) || !root ||
            FAILED(root->EnumChildItems(&children))) {
          return;
        }
        *answered = true;
        for (imaging::ItemPtr& child : children) {
          listed->push_back(
              {child, child->FullName(), child->Name(), child->Type(), child->Size()});
        }
      },
      [this, listing, device, listed, answered] {
        if (listing != listing_) return;  // another camera or a refresh came since
        ShowItems(device, *answered, *listed);
      });
}

void CameraBrowser::ShowItems(const imaging::DeviceInfo& device, bool answered,
                              const std::vector<ListedItem>& listed) {
  if (!answered) {
    statusBar()->showMessage(Text(device.name + ": the camera does not answer"));
    return;
  }
  propertiesAction_->setEnabled(true);
  uint64_t total = 0;
  for (const ListedItem& child : listed) {
    // "Root\STORAGE\NAME": the storage is the middle part.
    const size_t first = child.fullName.find('\\');
    const size_t last = child.fullName.rfind('\\');
    const std::string storage = first != std::string::npos && last > first
                                    ? child.fullName.substr(first + 1, last - first - 1)
                                    : "";
    auto* line = new QTreeWidgetItem(
        {Text(child.name), TypeText(child.type), SizeText(child.size), Text(storage)});
    line->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    const QStyle::StandardPixmap icon =
        (child.type & imaging::item_type::kVideo)   ? QStyle::SP_MediaPlay
        : (child.type & imaging::item_type::kAudio) ? QStyle::SP_MediaVolume
                                                    : QStyle::SP_FileIcon;
    line->setIcon(0, style()->standardIcon(icon));
    line->setData(0, kFullNameRole, Text(child.fullName));
    line->setData(0, kTypeRole, child.type);
    items_->addTopLevelItem(line);
    rowItems_[child.fullName] = child.item;
    total += child.size;
  }
  statusBar()->showMessage(QString("%1: %2 item%3, %4")
                               .arg(Text(device.name))
                               .arg(listed.size())
                               .arg(listed.size() == 1 ? "" : "s")
                               .arg(SizeText(total)));
  LoadThumbnails(listed);
}

void CameraBrowser::LoadThumbnails(const std::vector<ListedItem>& listed) {
  const uint64_t listing = listing_;
  const std::shared_ptr<std::atomic<uint64_t>> shown = shownListing_;
  const std::string folder = fetched_.path().toStdString();
  for (const ListedItem& child : listed) {
    constexpr uint32_t kPreviewed =
        imaging::item_type::kImage | imaging::item_type::kVideo | imaging::item_type::kAudio;
    if ((child.type & kPreviewed) == 0) continue;
    auto thumbnail = std::make_shared<QImage>();
    jobs_->Post(
        [child, folder, thumbnail, listing, shown] {
          // The camera's time is not spent on a listing no longer shown.
          if (shown->load() != listing) return;
          std::string fetched;
          if ((child.type & imaging::item_type::kAudio) == 0) {
            fetched = folder + "/thumbnail-" + FetchedName(*child.item);
            std::string why;
            if (!FetchItem(*child.item, fetched, &why)) return;
          }
          *thumbnail = ItemThumbnail(child.type, fetched, kThumbnailWidth, kThumbnailHeight);
          std::error_code ec;
          if (!fetched.empty()) std::filesystem::remove(fetched, ec);
        },
        [this, listing, fullName = child.fullName, thumbnail] {
          if (listing != listing_ || thumbnail->isNull()) return;
          if (QTreeWidgetItem* row = RowOf(fullName)) {
            row->setIcon(0, QIcon(QPixmap::fromImage(*thumbnail)));
          }
        },
        CameraJobs::Priority::kBackground);
  }
}

imaging::ItemPtr CameraBrowser::ItemOf(const QTreeWidgetItem* row) const {
  if (!row) return nullptr;
  const auto found = rowItems_.find(row->data(0, kFullNameRole).toString().toStdString());
  return found == rowItems_.end() ? nullptr : found->second;
}

QTreeWidgetItem* CameraBrowser::RowOf(const std::string& fullName) const {
  for (int i = 0; i < items_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = items_->topLevelItem(i);
    if (row->data(0, kFullNameRole).toString().toStdString() == fullName) return row;
  }
  return nullptr;
}

QIcon CameraBrowser::CameraIcon(const imaging::DeviceInfo& device) {
  if (const auto drawn = cameraIcons_.find(device.uiClassId); drawn != cameraIcons_.end()) {
    return drawn->second;
  }
  QIcon icon = DrawCameraIcon(device);
  cameraIcons_[device.uiClassId] = icon;
  return icon;
}

QIcon CameraBrowser::DrawCameraIcon(const imaging::DeviceInfo& device) {
  // Drawing the icon asks nothing of the camera.
  for (const shell::HandlerEntry& handler :
       shell::RegisteredHandlers(registry_, device.uiClassId, shell::kWiaDialogExtensionHandlers)) {
    shell::ExtensionPtr object;
    std::string why;
    if (FAILED(libraries_.CreateObject(registry_, handler.classId, Platform(), &object, &why))) {
      shell_.DebugOutput(why);
      continue;
    }
    shell::WiaUIExtension* ui = object->AsWiaUIExtension();
    QIcon icon;
    // Every size a desktop asks for, up to high-resolution screens.
    for (uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
      shell::Icon drawn;
      if (!ui || FAILED(ui->GetDeviceIcon(device.id.c_str(), &drawn, size))) continue;
      QImage image(static_cast<int>(drawn.size), static_cast<int>(drawn.size),
                   QImage::Format_ARGB32);
      for (uint32_t y = 0; y < drawn.size; ++y) {
        std::copy_n(drawn.pixels.data() + size_t{y} * drawn.size, drawn.size,
                    reinterpret_cast<uint32_t*>(image.scanLine(static_cast<int>(y))));
      }
      icon.addPixmap(QPixmap::fromImage(image));
    }
    if (!icon.isNull()) return icon;
  }
  return style()->standardIcon(QStyle::SP_DriveHDIcon);
}

std::vector<std::string> CameraBrowser::HandlerIds(const imaging::DeviceInfo& device,
                                                   const char* kind) const {
  std::vector<std::string> ids;
  for (const shell::HandlerEntry& handler :
       shell::RegisteredHandlers(registry_, device.uiClassId, kind)) {
    ids.push_back(handler.classId);
  }
  return ids;
}

std::vector<shell::ExtensionPtr> CameraBrowser::CreateHandlers(
    const std::vector<std::string>& classIds, const std::string& selection) {
  std::vector<shell::ExtensionPtr> ready;
  for (const std::string& classId : classIds) {
    shell::ExtensionPtr object;
    std::string why;
    if (FAILED(libraries_.CreateObject(registry_, classId, Platform(), &object, &why))) {
      shell_.DebugOutput(why);
      continue;
    }
    // Handing over the selection makes the extension look at the camera.
    shell::ItemNamesObject names({selection});
    shell::ShellExtInit* init = object->AsShellExtInit();
    if (!init || FAILED(init->Initialize(nullptr, &names, nullptr))) continue;
    ready.push_back(std::move(object));
  }
  return ready;
}

void CameraBrowser::ShowProperties() {
  const imaging::DeviceInfo* selected = SelectedCamera();
  if (!selected) return;
  const imaging::DeviceInfo device = *selected;
  auto ready = std::make_shared<std::vector<shell::ExtensionPtr>>();
  const std::vector<std::string> ids = HandlerIds(device, shell::kPropertySheetHandlers);
  jobs_->Post([this, ids, device, ready] { *ready = CreateHandlers(ids, device.id); },
              [this, device, ready] {
                if (sheet_) sheet_->close();
                auto* sheet = new QDialog(this);
                sheet->setObjectName("propertySheet");
                sheet->setAttribute(Qt::WA_DeleteOnClose);
                sheet->setWindowTitle(Text(device.name) + " Properties");
                auto* tabs = new QTabWidget;
                tabs->setObjectName("pages");

                auto* general = new QWidget;
                auto* form = new QFormLayout(general);
                form->addRow("Name:", new QLabel(Text(device.name)));
                form->addRow("Device id:", new QLabel(Text(device.id)));
                form->addRow("Attached at:", new QLabel(Text(device.port)));
                form->addRow("Items:", new QLabel(QString::number(items_->topLevelItemCount())));
                tabs->addTab(general, "General");
                // The pages an extension adds keep it alive.
                for (const shell::ExtensionPtr& object : *ready) {
                  if (shell::ShellPropSheetExt* sheetExt = object->AsShellPropSheetExt()) {
                    (void)sheetExt->AddPages(AddPageToSheet, reinterpret_cast<intptr_t>(tabs));
                  }
                }
                auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
                connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
                auto* layout = new QVBoxLayout(sheet);
                layout->addWidget(tabs);
                layout->addWidget(buttons);
                if (tabs->count() > 1) tabs->setCurrentIndex(1);
                sheet_ = sheet;
                sheet->show();
              });
}

QMenu* CameraBrowser::BuildItemMenu(QTreeWidgetItem* row) {
  menuHandlers_.clear();
  const uint64_t menuNumber = ++menus_;
  const imaging::DeviceInfo* device = SelectedCamera();
  const imaging::ItemPtr item = ItemOf(row);
  if (!row || !device || !item) return nullptr;
  auto* menu = new QMenu(this);
  menu->setObjectName("itemMenu");
  if (item->CanTransfer()) {
    // The row may be gone (a refresh) by the time a command is chosen.
    const std::string fullName = row->data(0, kFullNameRole).toString().toStdString();
    QAction* open = menu->addAction("&Open", this, [this, fullName] { OpenItem(RowOf(fullName)); });
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    menu->addAction("Save &As ...", this, [this, fullName] { AskToSaveItem(RowOf(fullName)); });
  }
  const std::vector<std::string> ids = HandlerIds(*device, shell::kContextMenuHandlers);
  if (ids.empty()) {
    if (menu->actions().isEmpty()) menu->addAction("No commands for this item")->setEnabled(false);
    return menu;
  }
  QAction* waiting = menu->addAction("Asking the camera ...");
  waiting->setEnabled(false);
  const std::string selection =
      device->id + ":" + row->data(0, kFullNameRole).toString().toStdString();
  auto ready = std::make_shared<std::vector<shell::ExtensionPtr>>();
  QPointer<QMenu> alive(menu);
  jobs_->Post([this, ids, selection, ready] { *ready = CreateHandlers(ids, selection); },
              [this, alive, waiting, ready, menuNumber] {
                if (!alive || menuNumber != menus_) return;
                alive->removeAction(waiting);
                waiting->deleteLater();
                // The extensions' commands after a line below the browser's own.
                QAction* line = alive->actions().isEmpty() ? nullptr : alive->addSeparator();
                uint32_t nextId = kFirstCommandId;
                for (shell::ExtensionPtr& object : *ready) {
                  shell::ContextMenu* commands = object->AsContextMenu();
                  if (!commands) continue;
                  const HRESULT added = commands->QueryContextMenu(
                      qtshell::MenuHandleOf(alive), static_cast<uint32_t>(alive->actions().size()),
                      nextId, kLastCommandId, 0);
                  if (FAILED(added) || RawValue(added) == 0) continue;
                  MenuHandler entry{std::shared_ptr<shell::ExtensionObject>(std::move(object)),
                                    nextId, static_cast<uint32_t>(RawValue(added))};
                  nextId += entry.count;
                  menuHandlers_.push_back(std::move(entry));
                }
                if (line && menuHandlers_.empty()) {
                  alive->removeAction(line);
                  line->deleteLater();
                }
                if (alive->actions().isEmpty()) {
                  alive->addAction("No commands for this item")->setEnabled(false);
                }
              });
  return menu;
}

bool CameraBrowser::RunMenuCommand(const QAction* action) {
  const int id = qtshell::CommandIdOf(action);
  for (MenuHandler& handler : menuHandlers_) {
    if (id < 0 || static_cast<uint32_t>(id) < handler.firstId ||
        static_cast<uint32_t>(id) >= handler.firstId + handler.count) {
      continue;
    }
    shell::InvokeCommandInfo info;
    info.offset = static_cast<uint32_t>(id) - handler.firstId;
    const std::shared_ptr<shell::ExtensionObject> object = handler.object;
    const QString text = action->text();
    auto result = std::make_shared<HRESULT>(E_FAIL);
    statusBar()->showMessage(text + ": working ...");
    jobs_->Post(
        [object, info, result] { *result = object->AsContextMenu()->InvokeCommand(info); },
        [this, text, result] {
          statusBar()->showMessage(SUCCEEDED(*result)
                                       ? QString("%1: done").arg(text)
                                       : QString("%1: the camera did not send the item").arg(text));
        });
    return true;
  }
  return false;
}

void CameraBrowser::Fetch(QTreeWidgetItem* row, const std::string& target,
                          std::function<void(const QString& name)> fetched) {
  const imaging::ItemPtr item = ItemOf(row);
  if (!item || !item->CanTransfer()) return;
  const QString name = Text(item->Name());
  statusBar()->showMessage(name + ": fetching from the camera ...");
  auto why = std::make_shared<std::string>();
  auto ok = std::make_shared<bool>(false);
  jobs_->Post([item, target, why, ok] { *ok = FetchItem(*item, target, why.get()); },
              [this, name, why, ok, fetched = std::move(fetched)] {
                if (*ok) {
                  fetched(name);
                } else {
                  statusBar()->showMessage(Text(*why));
                }
              });
}

void CameraBrowser::OpenItem(QTreeWidgetItem* row) {
  const imaging::ItemPtr item = ItemOf(row);
  if (!item) return;
  const std::string target = fetched_.path().toStdString() + "/" + FetchedName(*item);
  Fetch(row, target, [this, target](const QString& name) {
    statusBar()->showMessage(shell_.OpenFile(target) ? name + ": opened"
                                                     : name + ": no application opens it");
  });
}

void CameraBrowser::AskToSaveItem(QTreeWidgetItem* row) {
  const imaging::ItemPtr item = ItemOf(row);
  if (!item || !item->CanTransfer()) return;
  const QString path = QFileDialog::getSaveFileName(
      this, "Save As", QDir::home().filePath(Text(FetchedName(*item))));
  if (!path.isEmpty()) SaveItem(row, path);
}

void CameraBrowser::SaveItem(QTreeWidgetItem* row, const QString& path) {
  Fetch(row, path.toStdString(), [this, path](const QString& name) {
    statusBar()->showMessage(name + ": saved as " + path);
  });
}

void CameraBrowser::ShowItemMenu(const QPoint& position) {
  QTreeWidgetItem* row = items_->itemAt(position);
  if (!row) return;
  QMenu* menu = BuildItemMenu(row);
  if (!menu) return;
  connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  connect(menu, &QMenu::triggered, this, [this](QAction* chosen) {
    if (qtshell::CommandIdOf(chosen) >= 0) RunMenuCommand(chosen);
  });
  menu->popup(items_->viewport()->mapToGlobal(position));
}

}  // namespace zkm37::browser
