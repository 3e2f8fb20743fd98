// The desktop shell as its extensions see it, and the interfaces a camera
// folder's extension offers to the shell.
//
// A host (the camera browser, or a test) implements Shell: message boxes,
// property pages made from dialog templates, menu items, opening a file with
// the desktop's default application, the user's temporary folder and a
// debugger output. An extension library is an in-process server: the host
// finds it through its registration in the registry and creates its objects
// with the library's DllCreateObject, handing it the shell and the imaging
// services.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "shellext/imaging/imaging_services.h"

namespace zkm37::registry {
class Registry;
}

namespace zkm37::shell {

enum class MessageIcon { kNone, kInformation, kWarning, kQuestion, kError };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo, kCancel };

// A dialog laid out in dialog units (a quarter of the font's average
// character width across, an eighth of its height down).
struct DialogControl {
  enum class Kind { kGroupBox, kPushButton, kText };
  Kind kind = Kind::kText;
  int id = -1;
  std::string text;  // "&" marks the mnemonic
  int x = 0, y = 0, width = 0, height = 0;
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int width = 0, height = 0;
  int fontSize = 8;
  std::string fontName;
  std::vector<DialogControl> controls;
};

// What a property page does with its dialog's events; owned by the page.
class PageProcedure {
 public:
  virtual ~PageProcedure() = default;
  virtual void OnInitDialog() = 0;
  virtual void OnCommand(int controlId) = 0;
};

struct PropertyPage;  // made by the shell
using PageHandle = PropertyPage*;
// The shell's add-page function: takes the page (true) or refuses it.
using AddPageFunction = bool (*)(PageHandle page, intptr_t param);

struct Menu;  // the shell's menu
using MenuHandle = Menu*;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual MessageAnswer MessageBox(const std::string& text, const std::string& caption,
                                   MessageIcon icon, MessageButtons buttons) = 0;
  // A property page laid out from `dialog`; null when it cannot be made.
  virtual PageHandle CreatePropertyPage(const DialogTemplate& dialog,
                                        std::unique_ptr<PageProcedure> procedure) = 0;
  // Destroys a page that was made but not taken by an add-page function.
  virtual void DestroyPropertyPage(PageHandle page) = 0;
  virtual bool InsertMenuItem(MenuHandle menu, uint32_t position, uint32_t commandId,
                              const std::string& text) = 0;
  // Opens a file with the desktop's default application ("open" verb).
  virtual bool OpenFile(const std::string& path) = 0;
  // The user's temporary folder, with or without a trailing separator.
  virtual std::string TemporaryFolder() = 0;
  // One line of debugger output.
  virtual void DebugOutput(const std::string& line) = 0;
};

// A selection handed to an extension. Format kItemNamesFormat is the selected
// items' names: UTF-16LE strings, each ended by a zero, the list ended by an
// empty string.
class DataObject {
 public:
  virtual ~DataObject() = default;
  virtual HRESULT GetData(const std::string& format, std::vector<uint8_t>* bytes) = 0;
};

inline constexpr const char* kItemNamesFormat = "WIAItemNames";

// A selection of item names, as a host hands it to an extension.
class ItemNamesObject final : public DataObject {
 public:
  explicit ItemNamesObject(std::vector<std::string> names) : names_(std::move(names)) {}
  HRESULT GetData(const std::string& format, std::vector<uint8_t>* bytes) override;

 private:
  std::vector<std::string> names_;
};

class ShellExtInit {
 public:
  virtual HRESULT Initialize(const char* folder, DataObject* data, const char* key) = 0;

 protected:
  ~ShellExtInit() = default;
};

class ShellPropSheetExt {
 public:
  virtual HRESULT AddPages(AddPageFunction addPage, intptr_t param) = 0;
  virtual HRESULT ReplacePage(uint32_t pageId, AddPageFunction replaceWith, intptr_t param) = 0;

 protected:
  ~ShellPropSheetExt() = default;
};

// GetCommandString request types.
namespace gcs {
inline constexpr uint32_t kVerbA = 0x0;
inline constexpr uint32_t kHelpTextA = 0x1;
inline constexpr uint32_t kValidateA = 0x2;
inline constexpr uint32_t kVerbW = 0x4;
inline constexpr uint32_t kHelpTextW = 0x5;
inline constexpr uint32_t kValidateW = 0x6;
}  // namespace gcs

struct InvokeCommandInfo {
  bool byOffset = true;  // the command is given by its offset
  uint32_t offset = 0;   // when byOffset
  std::string verb;      // otherwise
  int show = 1;          // 1: a normal window
};

class ContextMenu {
 public:
  // The number of items added (as a success code), or a failure.
  virtual HRESULT QueryContextMenu(MenuHandle menu, uint32_t indexMenu, uint32_t idCmdFirst,
                                   uint32_t idCmdLast, uint32_t flags) = 0;
  virtual HRESULT InvokeCommand(const InvokeCommandInfo& info) = 0;
  // `name` holds `nameChars` characters: char for the ANSI types, char16_t
  // for the wide ones.
  virtual HRESULT GetCommandString(uintptr_t command, uint32_t type, void* name,
                                   uint32_t nameChars) = 0;

 protected:
  ~ContextMenu() = default;
};

// A square icon, 0xAARRGGBB pixels row by row from the top.
struct Icon {
  uint32_t size = 0;
  std::vector<uint32_t> pixels;
};

class WiaUIExtension {
 public:
  virtual HRESULT DeviceDialog() = 0;
  virtual HRESULT GetDeviceIcon(const char* deviceId, Icon* icon, uint32_t size) = 0;
  virtual HRESULT GetDeviceBitmapLogo(const char* deviceId, Icon* logo, uint32_t maxWidth,
                                      uint32_t maxHeight) = 0;

 protected:
  ~WiaUIExtension() = default;
};

// An extension object, counted: the host releases what it created; pages
// and menus hold their own references.
class ExtensionObject {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // The interfaces the object offers; null for one it does not.
  virtual ShellExtInit* AsShellExtInit() = 0;
  virtual ShellPropSheetExt* AsShellPropSheetExt() = 0;
  virtual ContextMenu* AsContextMenu() = 0;
  virtual WiaUIExtension* AsWiaUIExtension() = 0;
  virtual imaging::DataCallback* AsDataCallback() = 0;

 protected:
  virtual ~ExtensionObject() = default;
};

// Releases on destruction.
struct ExtensionRelease {
  void operator()(ExtensionObject* object) const {
    if (object) object->Release();
  }
};
using ExtensionPtr = std::unique_ptr<ExtensionObject, ExtensionRelease>;

// What a host hands an extension library.
struct ShellPlatform {
  Shell* shell = nullptr;
  imaging::DeviceManager* devices = nullptr;
};

// The exports of an extension library (extern "C"):
//   HRESULT DllCreateObject(const char* classId, const ShellPlatform*, ExtensionObject**)
//   HRESULT DllRegisterServer(registry::Registry*)
//   HRESULT DllUnregisterServer(registry::Registry*)
using CreateObjectFunction = HRESULT (*)(const char* classId, const ShellPlatform* platform,
                                         ExtensionObject** object);
using RegisterServerFunction = HRESULT (*)(registry::Registry* registry);
inline constexpr const char* kCreateObjectExport = "DllCreateObject";
inline constexpr const char* kRegisterServerExport = "DllRegisterServer";
inline constexpr const char* kUnregisterServerExport = "DllUnregisterServer";

// Where classes register.
inline constexpr const char* kClassesKey = "\\Registry\\MACHINE\\SOFTWARE\\Classes";
// Handler kinds under a device's user-interface class key "CLSID\{CLASS}\shellex".
inline constexpr const char* kContextMenuHandlers = "ContextMenuHandlers";
inline constexpr const char* kPropertySheetHandlers = "PropertySheetHandlers";
inline constexpr const char* kWiaDialogExtensionHandlers = "WiaDialogExtensionHandlers";

// The selection's names in the item-names format, and back. Decoding fails
// (false) on an odd length, a missing terminator or a list without its
// ending empty string; non-ASCII characters come back as UTF-8.
std::vector<uint8_t> EncodeItemNames(const std::vector<std::string>& names);
bool DecodeItemNames(const std::vector<uint8_t>& bytes, std::vector<std::string>* names);

}  // namespace zkm37::shell
