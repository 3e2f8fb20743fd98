// Test support for the shell extension: a recording shell, a selection, a
// driver whose cameras can be unplugged, and a private temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/stilldrv/still_driver.h"
#include "shellext/shell/shell.h"

namespace zkm37::shell::testing {

// Records what an extension asks of the shell and answers message boxes
// with `answer`.
class RecordingShell final : public Shell {
 public:
  struct Box {
    std::string text;
    std::string caption;
    MessageIcon icon;
    MessageButtons buttons;
  };
  struct MenuItem {
    uint32_t position;
    uint32_t id;
    std::string text;
  };
  struct Page {
    DialogTemplate dialog;
    std::unique_ptr<PageProcedure> procedure;
  };

  MessageAnswer MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                           MessageButtons buttons) override {
    boxes.push_back({text, caption, icon, buttons});
    // `answer` applies to yes/no boxes; a box with just an OK button gets kOk whatever it is set
    // to.
    return buttons == MessageButtons::kOk ? MessageAnswer::kOk : answer;
  }
  PageHandle CreatePropertyPage(const DialogTemplate& dialog,
                                std::unique_ptr<PageProcedure> procedure) override {
    // Each page has its own allocation, since the handle is its address and must stay valid while
    // the vector grows.
    pages.push_back(std::make_unique<Page>(Page{dialog, std::move(procedure)}));
    return reinterpret_cast<PageHandle>(pages.back().get());
  }
  void DestroyPropertyPage(PageHandle page) override {
    // Erasing the page also destroys its procedure, and with it any reference the procedure gives
    // back in its destructor. The count goes up even for a handle that matches no page.
    std::erase_if(pages,
                  [&](const auto& p) { return reinterpret_cast<PageHandle>(p.get()) == page; });
    ++destroyedPages;
  }
  bool InsertMenuItem(MenuHandle, uint32_t position, uint32_t commandId,
                      const std::string& text) override {
    if (menuFails) return false;
    menu.push_back({position, commandId, text});
    return true;
  }
  bool OpenFile(const std::string& path) override {
    opened.push_back(path);
    // Read at once, because the file may be gone by the time a test looks. A file that cannot be
    // read adds an empty string, so openedContents stays in step with opened.
    std::ifstream in(path, std::ios::binary);
    openedContents.emplace_back(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
    return true;
  }
  std::string TemporaryFolder() override { return temporaryFolder; }
  void DebugOutput(const std::string& line) override { debug.push_back(line); }

  // Valid only for handles made by CreatePropertyPage here, and until the page is destroyed.
  static Page& PageOf(PageHandle page) { return *reinterpret_cast<Page*>(page); }

  MessageAnswer answer = MessageAnswer::kYes;
  bool menuFails = false;
  std::string temporaryFolder;
  std::vector<Box> boxes;
  std::vector<MenuItem> menu;
  std::vector<std::unique_ptr<Page>> pages;
  int destroyedPages = 0;
  std::vector<std::string> opened;
  std::vector<std::string> openedContents;
  std::vector<std::string> debug;
};

// Shows another driver's cameras, less the ones unplugged.
class UnpluggableDriver final : public stilldrv::StillDriver {
 public:
  // Keeps a reference, so the inner driver must outlive this one.
  explicit UnpluggableDriver(stilldrv::StillDriver& inner) : inner_(inner) {}

  // `path` is a device path without a backslash, since Open compares just the part before the
  // first one. Files already open are not affected.
  void Unplug(const std::string& path) { unplugged_.insert(path); }
  void PlugIn(const std::string& path) { unplugged_.erase(path); }

  std::unique_ptr<stilldrv::InterfaceList> ClassDevices(const stilldrv::Guid& cls) override {
    auto inner = inner_.ClassDevices(cls);
    if (!inner) return nullptr;
    // The remaining paths go into a fresh list so that its indexes have no gaps: with a, b, c and
    // b unplugged, index 1 gives c and index 2 ends the list. Later calls to Unplug do not change
    // a list already returned.
    auto list = std::make_unique<List>();
    for (uint32_t i = 0; inner->Interface(i) != stilldrv::EnumResult::kNoMoreItems; ++i) {
      std::string path;
      inner->InterfacePath(i, &path);
      if (!unplugged_.count(path)) list->paths.push_back(path);
    }
    return list;
  }
  std::unique_ptr<stilldrv::DeviceFile> Open(const std::string& path, int* lastError) override {
    // "cam\Root" gives "cam"; without a backslash find returns npos and the whole path is the
    // device.
    const std::string device = path.substr(0, path.find('\\'));
    if (unplugged_.count(device)) {
      *lastError = ENODEV;
      return nullptr;
    }
    return inner_.Open(path, lastError);
  }

 private:
  struct List final : stilldrv::InterfaceList {
    std::vector<std::string> paths;
    stilldrv::EnumResult Interface(uint32_t index) override {
      return index < paths.size() ? stilldrv::EnumResult::kOk : stilldrv::EnumResult::kNoMoreItems;
    }
    bool InterfacePath(uint32_t index, std::string* path) override {
      if (index >= paths.size()) return false;
      *path = paths[index];
      return true;
    }
  };
  stilldrv::StillDriver& inner_;
  std::set<std::string> unplugged_;
};

// A folder of its own under /tmp, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. If it
    // fails, path_ stays empty.
    char name[] = "/tmp/zkm37-shellext-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~TemporaryFolder() {
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names could not be compared reliably without
    // this.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty text.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zkm37::shell::testing
