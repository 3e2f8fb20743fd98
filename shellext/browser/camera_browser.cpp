/*
 * Shows the still cameras in a list beside the selected camera's items, and opens both to desktop
 * extensions found through the registry. Refresh reads the cameras into deviceInfos_ and the list
 * in the same order, so a row number indexes both; SelectCamera then reads that camera's items.
 * The icon, the property sheet and the item menu look up handlers under the camera's uiClassId and
 * pass over those that fail. BuildItemMenu leaves the menu's extension objects and id ranges in
 * menuHandlers_, where RunMenuCommand finds them, so it has to run first.
 */
#include "shellext/browser/camera_browser.h"

#include <QDialogButtonBox>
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

namespace zkm37::browser {
namespace {

constexpr int kFullNameRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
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
    : registry_(registry), devices_(devices), shell_(shell), libraries_(libraries) {
  setWindowTitle("ZKM37 Camera Browser");
  cameras_ = new QListWidget;
  cameras_->setObjectName("cameras");
  cameras_->setIconSize(QSize(48, 48));
  cameras_->setSpacing(4);
  items_ = new QTreeWidget;
  items_->setObjectName("items");
  items_->setHeaderLabels({"Name", "Type", "Size", "Storage"});
  items_->setRootIsDecorated(false);
  items_->setUniformRowHeights(true);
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
  tools->addAction(style()->standardIcon(QStyle::SP_BrowserReload), "Refresh", this,
                   [this] { Refresh(); });
  propertiesAction_ = tools->addAction(style()->standardIcon(QStyle::SP_FileDialogInfoView),
                                       "Properties", this, [this] { ShowProperties(); });
  propertiesAction_->setEnabled(false);

  connect(cameras_, &QListWidget::currentRowChanged, this, [this](int row) { SelectCamera(row); });
  connect(cameras_, &QListWidget::itemActivated, this, [this] { ShowProperties(); });
  connect(items_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { ShowItemMenu(position); });
  resize(860, 460);
  // Comes last because it fills the widgets and switches the action created above.
  Refresh();
}

CameraBrowser::~CameraBrowser() = default;

shell::ShellPlatform CameraBrowser::Platform() {
  return {&shell_, &devices_};
}

void CameraBrowser::Refresh() {
  const int previous = cameras_->currentRow();
  // Keeps clear() and the refilling from calling SelectCamera while the list and deviceInfos_ are
  // out of step.
  cameras_->blockSignals(true);
  cameras_->clear();
  deviceInfos_.clear();
  if (FAILED(devices_.EnumDevices(&deviceInfos_))) deviceInfos_.clear();
  for (const imaging::DeviceInfo& device : deviceInfos_) {
    auto* row = new QListWidgetItem(CameraIcon(device), Text(device.name));
    row->setToolTip(Text(device.id + "\n" + device.port));
    cameras_->addItem(row);
  }
  cameras_->blockSignals(false);
  if (deviceInfos_.empty()) {
    items_->clear();
    propertiesAction_->setEnabled(false);
    statusBar()->showMessage(
        "No still camera found (connect one, or set ZKM37_STILL_EMULATOR to a folder of emulated "
        "cameras)");
    return;
  }
  // The selection is kept by row number, not by device id: with previous 2 and two cameras left, 2
  // < 2 fails and row 0 is taken. The first call finds -1 and takes row 0 as well.
  const int row = previous >= 0 && previous < cameras_->count() ? previous : 0;
  cameras_->setCurrentRow(row);
  // setCurrentRow emits nothing when the row is already current, so the items are listed
  // explicitly; SelectCamera clears the tree first, so a repeated run does not double them.
  SelectCamera(row);
}

const imaging::DeviceInfo* CameraBrowser::SelectedCamera() const {
  const int row = cameras_->currentRow();
  // The pointer refers into deviceInfos_ and is valid only until the next Refresh.
  return row >= 0 && row < static_cast<int>(deviceInfos_.size()) ? &deviceInfos_[row] : nullptr;
}

void CameraBrowser::SelectCamera(int row) {
  // Emptied before anything can fail, so a silent camera does not show the items of the one
  // before.
  items_->clear();
  propertiesAction_->setEnabled(false);
  if (row < 0 || row >= static_cast<int>(deviceInfos_.size())) return;
  const imaging::DeviceInfo& device = deviceInfos_[row];
  imaging::ItemPtr root;
  std::vector<imaging::ItemPtr> children;
  if (FAILED(devices_.CreateDevice(device.id, &root)) || !root ||
      FAILED(root->EnumChildItems(&children))) {
    statusBar()->showMessage(Text(device.name + ": the camera does not answer"));
    return;
  }
  propertiesAction_->setEnabled(true);
  uint64_t total = 0;
  for (const imaging::ItemPtr& child : children) {
    const std::string fullName = child->FullName();
    // "Root\STORAGE\NAME": the storage is the middle part.
    const size_t first = fullName.find('\\');
    // In "Root\Internal\PICT0001.JPG" the backslashes are at 4 and 13, so substr(5, 8) gives
    // "Internal". With fewer than two backslashes the storage stays empty.
    const size_t last = fullName.rfind('\\');
    const std::string storage = first != std::string::npos && last > first
                                    ? fullName.substr(first + 1, last - first - 1)
                                    : "";
    auto* line = new QTreeWidgetItem(
        {Text(child->Name()), TypeText(child->Type()), SizeText(child->Size()), Text(storage)});
    line->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    const uint32_t type = child->Type();
    const QStyle::StandardPixmap icon = (type & imaging::item_type::kVideo) ? QStyle::SP_MediaPlay
                                        : (type & imaging::item_type::kAudio)
                                            ? QStyle::SP_MediaVolume
                                            : QStyle::SP_FileIcon;
    line->setIcon(0, style()->standardIcon(icon));
    line->setData(0, kFullNameRole, Text(fullName));
    line->setData(0, kTypeRole, type);
    items_->addTopLevelItem(line);
    total += child->Size();
  }
  statusBar()->showMessage(QString("%1: %2 item%3, %4")
                               .arg(Text(device.name))
                               .arg(children.size())
                               .arg(children.size() == 1 ? "" : "s")
                               .arg(SizeText(total)));
}

QIcon CameraBrowser::CameraIcon(const imaging::DeviceInfo& device) {
  // The first handler that draws at least one size wins; without one the camera gets a stock icon.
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
    for (uint32_t size : {16u, 32u, 48u}) {
      shell::Icon drawn;
      // A size that can't be drawn is just left out. An object without this interface skips all
      // three, which leaves the icon null and moves on to the next handler.
      if (!ui || FAILED(ui->GetDeviceIcon(device.id.c_str(), &drawn, size))) continue;
      QImage image(static_cast<int>(drawn.size), static_cast<int>(drawn.size),
                   QImage::Format_ARGB32);
      // The pixels are read as rows of drawn.size values without gaps, so row 10 of a 48-pixel
      // icon starts at value 480.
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

QDialog* CameraBrowser::ShowProperties() {
  const imaging::DeviceInfo* device = SelectedCamera();
  if (!device) return nullptr;
  auto* sheet = new QDialog(this);
  sheet->setObjectName("propertySheet");
  // Closing the sheet deletes it, so a caller must not use the returned pointer after that.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(Text(device->name) + " Properties");
  auto* tabs = new QTabWidget;
  tabs->setObjectName("pages");

  auto* general = new QWidget;
  auto* form = new QFormLayout(general);
  form->addRow("Name:", new QLabel(Text(device->name)));
  form->addRow("Device id:", new QLabel(Text(device->id)));
  form->addRow("Attached at:", new QLabel(Text(device->port)));
  form->addRow("Items:", new QLabel(QString::number(items_->topLevelItemCount())));
  tabs->addTab(general, "General");

  // Each property-sheet handler is handed the camera; the pages it adds keep
  // it alive.
  for (const shell::HandlerEntry& handler :
       shell::RegisteredHandlers(registry_, device->uiClassId, shell::kPropertySheetHandlers)) {
    shell::ExtensionPtr object;
    std::string why;
    if (FAILED(libraries_.CreateObject(registry_, handler.classId, Platform(), &object, &why))) {
      shell_.DebugOutput(why);
      continue;
    }
    // Names the camera by its bare id, whereas the item menu appends the item's full name. The
    // object lives only for this iteration.
    shell::ItemNamesObject selection({device->id});
    shell::ShellExtInit* init = object->AsShellExtInit();
    shell::ShellPropSheetExt* sheetExt = object->AsShellPropSheetExt();
    // AddPages has to wait for a successful Initialize, which tells the handler which camera its
    // pages are for.
    if (!init || !sheetExt || FAILED(init->Initialize(nullptr, &selection, nullptr))) continue;
    (void)sheetExt->AddPages(AddPageToSheet, reinterpret_cast<intptr_t>(tabs));
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
  if (tabs->count() > 1) tabs->setCurrentIndex(1);
  sheet->show();
  return sheet;
}

QMenu* CameraBrowser::BuildItemMenu(QTreeWidgetItem* row) {
  // Releases the previous menu's handlers, even when this call returns null. Actions of that menu
  // must not be run afterwards: ids start at 1000 again and could reach a new handler.
  menuHandlers_.clear();
  const imaging::DeviceInfo* device = SelectedCamera();
  if (!row || !device) return nullptr;
  auto* menu = new QMenu(this);
  menu->setObjectName("itemMenu");
  const std::string name = device->id + ":" + row->data(0, kFullNameRole).toString().toStdString();
  // The handlers share one id range: if the first uses two ids, 1000 and 1001, the next starts at
  // 1002.
  uint32_t nextId = kFirstCommandId;
  for (const shell::HandlerEntry& handler :
       shell::RegisteredHandlers(registry_, device->uiClassId, shell::kContextMenuHandlers)) {
    MenuHandler entry;
    std::string why;
    if (FAILED(
            libraries_.CreateObject(registry_, handler.classId, Platform(), &entry.object, &why))) {
      shell_.DebugOutput(why);
      continue;
    }
    shell::ItemNamesObject names({name});
    shell::ShellExtInit* init = entry.object->AsShellExtInit();
    shell::ContextMenu* commands = entry.object->AsContextMenu();
    if (!init || !commands || FAILED(init->Initialize(nullptr, &names, nullptr))) continue;
    // The current action count is the insert position, so a handler adds behind the ones before
    // it. The raw value of a successful result is taken as the number of ids used.
    const HRESULT added = commands->QueryContextMenu(qtshell::MenuHandleOf(menu),
                                                     static_cast<uint32_t>(menu->actions().size()),
                                                     nextId, kLastCommandId, 0);
    if (FAILED(added) || RawValue(added) == 0) continue;
    entry.firstId = nextId;
    entry.count = static_cast<uint32_t>(RawValue(added));
    nextId += entry.count;
    menuHandlers_.push_back(std::move(entry));
  }
  // A disabled line stands in for an empty menu; it has no command id, so RunMenuCommand finds no
  // handler for it.
  if (menu->actions().isEmpty()) menu->addAction("No commands for this item")->setEnabled(false);
  return menu;
}

bool CameraBrowser::RunMenuCommand(const QAction* action) {
  const int id = qtshell::CommandIdOf(action);
  for (MenuHandler& handler : menuHandlers_) {
    // A handler owns firstId up to but not including firstId + count: 1002 with count 3 covers
    // 1002 to 1004. Negative ids are rejected before the cast would turn them into large numbers.
    if (id < 0 || static_cast<uint32_t>(id) < handler.firstId ||
        static_cast<uint32_t>(id) >= handler.firstId + handler.count) {
      continue;
    }
    shell::InvokeCommandInfo info;
    // Handlers count their commands from their own first id: 1003 in a range from 1002 becomes
    // offset 1.
    info.offset = static_cast<uint32_t>(id) - handler.firstId;
    return SUCCEEDED(handler.object->AsContextMenu()->InvokeCommand(info));
  }
  return false;
}

void CameraBrowser::ShowItemMenu(const QPoint& position) {
  QTreeWidgetItem* row = items_->itemAt(position);
  if (!row) return;
  QMenu* menu = BuildItemMenu(row);
  if (!menu) return;
  const QAction* chosen = menu->exec(items_->viewport()->mapToGlobal(position));
  if (chosen && qtshell::CommandIdOf(chosen) >= 0) {
    statusBar()->showMessage(RunMenuCommand(chosen) ? QString("%1: done").arg(chosen->text())
                                                    : QString("%1: the camera did not send the "
                                                              "item")
                                                          .arg(chosen->text()));
  }
  // The extension objects had to last through exec and the command, so they are released only
  // here.
  menuHandlers_.clear();
  menu->deleteLater();
}

}  // namespace zkm37::browser
