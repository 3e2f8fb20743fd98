#include "shellext/wui/shell_extension.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry/registry.h"
#include "shellext/imaging/still_imaging.h"
#include "shellext/shell/extension_loader.h"
#include "shellext/shellext_test_support.h"
#include "shellext/wui/registration.h"
#include "shellext/wui/wui_resources.h"
#include "stillcam/testing/emulated_camera_fixture.h"

namespace zkm37::wui {
namespace {

namespace fs = std::filesystem;
using emulator::FileEntry;
using emulator::StillCommand;
using shell::MessageAnswer;
using shell::MessageButtons;
using shell::MessageIcon;
using shell::testing::FileText;
using shell::testing::RecordingShell;
using shell::testing::TemporaryFolder;
using shell::testing::UnpluggableDriver;
using stillcam::testing::Pattern;

const std::string kCamera = "{F61D025E-CDA5-447A-A84D-21383275995E}\\0000";
// An item name is the camera's id, a colon and the item's path. Files of storages[0] are named
// under Internal and those of storages[1] under Card.
const std::string kClip = kCamera + ":Root\\Internal\\MOVI0001.AVI";
const std::string kPicture = kCamera + ":Root\\Internal\\PICT0001.JPG";

std::string ClipBytes() {
  // Length and seed must stay those of MOVI0001.AVI in TypicalCamera, since the previewed copy is
  // compared with these bytes.
  const auto bytes = Pattern(70000, 2);
  return {bytes.begin(), bytes.end()};
}

// Both storages hold files, so a root without children after clearing shows that neither storage
// was skipped.
emulator::StillCameraConfig TypicalCamera() {
  emulator::StillCameraConfig config;
  config.storages[0].entries.push_back(FileEntry("PICT0001.JPG", Pattern(5000, 1)));
  config.storages[0].entries.push_back(FileEntry("MOVI0001.AVI", Pattern(70000, 2)));
  config.storages[1].entries.push_back(FileEntry("MOVI0100.AVI", Pattern(9000, 3)));
  return config;
}

// The shell's add-page function: notes the page (the recording shell keeps it).
bool TakePage(shell::PageHandle page, intptr_t param) {
  // The intptr_t carries the address of the caller's vector; 0 means the caller doesn't want the
  // handle.
  if (param) reinterpret_cast<std::vector<shell::PageHandle>*>(param)->push_back(page);
  return true;
}
// Returning false is how a host turns a page down. AddPages then has to destroy the page itself
// and report E_FAIL.
bool RefusePage(shell::PageHandle, intptr_t) {
  return false;
}

class ShellExtensionTest : public stillcam::testing::EmulatedCameraTest {
 protected:
  // Preview copies go to the folder the shell names, so this makes them land where Copies() looks.
  ShellExtensionTest() { shell_.temporaryFolder = temp_.path(); }

  // A new extension initialised with `names`.
  shell::ExtensionPtr Make(const std::vector<std::string>& names, HRESULT* hr = nullptr) {
    // extension_ holds no reference of its own. It is good only while the returned pointer, or a
    // page made from the object, keeps the extension alive, and the next Make replaces it.
    extension_ = new ShellExtension(platform_);
    shell::ExtensionPtr object(extension_);
    // The selection lives only until Make returns, so the extension has to take what it needs from
    // it during Initialize.
    shell::ItemNamesObject selection(names);
    const HRESULT result = extension_->Initialize(nullptr, &selection, nullptr);
    if (hr) *hr = result;
    return object;
  }
  // The "Camera Memory" page, added and initialised.
  RecordingShell::Page& OpenPage() {
    // The address of this local is valid only inside OpenPage, so the page function has to be
    // called before AddPages returns. The size check confirms that it was.
    std::vector<shell::PageHandle> taken;
    EXPECT_EQ(extension_->AddPages(TakePage, reinterpret_cast<intptr_t>(&taken)), S_OK);
    EXPECT_EQ(taken.size(), 1u);
    RecordingShell::Page& page = *shell_.pages.back();
    // No real dialog is created, so the test plays the host's part and initialises the page before
    // any command is sent to it.
    page.procedure->OnInitDialog();
    return page;
  }
  // The 220*.avi files in the temporary folder.
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const std::string& name : temp_.Names()) {
      // The match is by name alone, so a link or a folder with a fitting name is counted as well.
      // The test with foreign files relies on that.
      if (name.starts_with("220") && name.ends_with(".avi")) copies.push_back(name);
    }
    return copies;
  }

  // The order of these members matters: environment_ uses unplug_, devices_ uses the path of
  // transfers_, and platform_ points to shell_ and devices_. Each is built after what it uses and
  // destroyed before it.
  UnpluggableDriver unplug_{driver_};
  stillcam::ScopedStillEnvironment environment_{unplug_, clock_};
  TemporaryFolder temp_;
  TemporaryFolder transfers_;
  imaging::StillDeviceManager devices_{transfers_.path()};
  RecordingShell shell_;
  shell::ShellPlatform platform_{&shell_, &devices_};
  ShellExtension* extension_ = nullptr;
};

// Each row gets a new extension, and the methods that don't belong to its mode must answer
// E_NOTIMPL. A row that fails Initialize has neither mode, so both groups of methods are checked
// on it.
TEST_F(ShellExtensionTest, TheSelectionDecidesBetweenPageCommandAndNothing) {
  AddCamera(TypicalCamera());
  struct Case {
    std::vector<std::string> names;
    HRESULT result;
    int32_t pageMode, menuMode;
  };
  // Exactly one item is accepted: the same clip named twice counts as two and fails. A clip's name
  // also has to match an existing item in full, so a missing file or an added suffix fails.
  const Case cases[] = {
      {{kCamera}, S_OK, 1, 0},
      {{kClip}, S_OK, 0, 1},
      {{kCamera + ":Root\\Card\\MOVI0100.AVI"}, S_OK, 0, 1},
      {{kPicture}, E_FAIL, 0, 0},        // a picture has no command
      {{kCamera, kClip}, E_FAIL, 0, 0},  // two items: neither
      {{kClip, kClip}, E_FAIL, 0, 0},
      {{}, E_FAIL, 0, 0},
      {{kCamera + ":Root\\Internal\\GONE0001.AVI"}, E_FAIL, 0, 0},
      {{kClip + ":more"}, E_FAIL, 0, 0},
      {{"{F61D025E-CDA5-447A-A84D-21383275995E}\\0007"}, E_FAIL, 0, 0},  // no such camera
      {{"not a device"}, E_FAIL, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "(none)" : c.names[0] + " x" + std::to_string(c.names.size()));
    // Cleared for each row, so the comparison below proves that Initialize traces exactly one
    // line, on failure too.
    shell_.debug.clear();
    HRESULT hr = S_OK;
    auto object = Make(c.names, &hr);
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(shell_.debug, std::vector<std::string>{"CRQ220ShellExtension::Initialize"});
    EXPECT_EQ(extension_->pageMode(), c.pageMode);
    EXPECT_EQ(extension_->menuMode(), c.menuMode);
    if (c.pageMode == 0) {
      EXPECT_EQ(extension_->AddPages(TakePage, 0), E_NOTIMPL);
    }
    if (c.menuMode == 0) {
      char verb[32] = {};
      EXPECT_EQ(extension_->QueryContextMenu(nullptr, 0, 100, 200, 0), E_NOTIMPL);
      // An empty info means the command at offset 0, the very call that succeeds on a clip. Here
      // the mode alone must turn it away.
      EXPECT_EQ(extension_->InvokeCommand({}), E_NOTIMPL);
      EXPECT_EQ(extension_->GetCommandString(0, shell::gcs::kVerbA, verb, sizeof verb), E_NOTIMPL);
    }
  }
  // The rows with a mode never call the method that would add something, so an entry here could
  // only come from a call that answered E_NOTIMPL.
  EXPECT_TRUE(shell_.menu.empty());
  EXPECT_TRUE(shell_.pages.empty());

  // A null data object is an invalid argument even for an extension that was initialised before.
  auto object = Make({kCamera});
  EXPECT_EQ(extension_->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
}

// Presses the button with "No", then sends another control's id, then presses it with "Yes". The
// number of boxes goes from 1 to 1 to 3, because a confirmed clear shows the question and then the
// result.
TEST_F(ShellExtensionTest, ClearCameraMemoryAsksThenErasesEverything) {
  auto& camera = AddCamera(TypicalCamera());
  auto object = Make({kCamera});
  RecordingShell::Page& page = OpenPage();
  EXPECT_EQ(page.dialog.id, 106);
  EXPECT_EQ(page.dialog.caption, "Camera Memory");
  ASSERT_EQ(page.dialog.controls.size(), 2u);
  EXPECT_EQ(page.dialog.controls[1].id, 201);
  EXPECT_EQ(page.dialog.controls[1].text, "&Clear Camera Memory");

  // The page outlives the host's reference to the extension.
  object.reset();

  shell_.answer = MessageAnswer::kNo;
  // Drops the commands sent while the extension and its page were set up, so whatever is in the
  // log afterwards came from the click.
  camera.ClearCommandLog();
  page.procedure->OnCommand(kButtonClearMemory);
  ASSERT_EQ(shell_.boxes.size(), 1u);
  EXPECT_EQ(shell_.boxes[0].text,
            "Are you sure you want to delete all snapshots and videos in the camera?");
  EXPECT_EQ(shell_.boxes[0].icon, MessageIcon::kQuestion);
  EXPECT_EQ(shell_.boxes[0].buttons, MessageButtons::kYesNo);
  EXPECT_TRUE(camera.CommandLog().empty());  // "No" sends nothing

  page.procedure->OnCommand(1);  // another control does nothing
  EXPECT_EQ(shell_.boxes.size(), 1u);

  shell_.answer = MessageAnswer::kYes;
  page.procedure->OnCommand(kButtonClearMemory);
  // Box 0 is the question answered "No", box 1 the question answered "Yes" and box 2 the result.
  ASSERT_EQ(shell_.boxes.size(), 3u);
  EXPECT_EQ(shell_.boxes[2].text, "Camera memory is now empty.");
  EXPECT_EQ(shell_.boxes[2].icon, MessageIcon::kInformation);
  for (const auto& box : shell_.boxes) EXPECT_EQ(box.caption, "Halvex (r) Travel Camera RQ220");
  const auto log = camera.CommandLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), StillCommand::kErase), 2);
  // The outcome is read through a newly created root item, so the check doesn't depend on the root
  // that the extension holds.
  std::vector<imaging::DeviceInfo> devices;
  ASSERT_EQ(devices_.EnumDevices(&devices), S_OK);
  imaging::ItemPtr root;
  ASSERT_EQ(devices_.CreateDevice(devices[0].id, &root), S_OK);
  std::vector<imaging::ItemPtr> items;
  ASSERT_EQ(root->EnumChildItems(&items), S_OK);
  EXPECT_TRUE(items.empty());
}

// In both cases the question still comes first and the failure shows only after it, so two boxes
// are expected. The answer is not set here: the test relies on the recording shell's default
// letting the clear go ahead.
TEST_F(ShellExtensionTest, ACameraThatWentAwayOrFailsTheEraseSaysItIsNotAvailable) {
  struct Case {
    const char* what;
    bool unplug;
    bool eraseFails;
  };
  for (const Case& c : {Case{"unplugged", true, false}, Case{"erase fails", false, true}}) {
    SCOPED_TRACE(c.what);
    emulator::StillCameraConfig config = TypicalCamera();
    // The faults are indexed by command number, so only the erase fails and opening the camera
    // still works.
    if (c.eraseFails) config.faults.failures[static_cast<size_t>(StillCommand::kErase)] = -1;
    AddCamera(std::move(config));
    auto object = Make({kCamera});
    RecordingShell::Page& page = OpenPage();
    // Unplugged only after the page is open, so the extension already holds a root item for a
    // camera that is gone.
    if (c.unplug) unplug_.Unplug("emu:memory:camera0");
    shell_.boxes.clear();
    page.procedure->OnCommand(kButtonClearMemory);
    ASSERT_EQ(shell_.boxes.size(), 2u);
    EXPECT_EQ(shell_.boxes[1].text,
              "Camera not available.  Check camera connections and close other applications "
              "using camera.");
    EXPECT_EQ(shell_.boxes[1].icon, MessageIcon::kWarning);
    // kCamera ends in 0000, the first camera listed. The old camera has to stay out of the list
    // for the second case's camera, camera1 to the driver, to be found under that id.
    unplug_.Unplug("emu:memory:camera0");  // the next case's camera is camera 0
    unplug_.PlugIn("emu:memory:camera1");
  }
}

// Until the host accepts a page, the page is the extension's to destroy; otherwise a refused one
// would leak. ReplacePage is E_NOTIMPL even in page mode.
TEST_F(ShellExtensionTest, APageTheShellRefusesIsDestroyed) {
  AddCamera(TypicalCamera());
  auto object = Make({kCamera});
  EXPECT_EQ(extension_->AddPages(RefusePage, 0), E_FAIL);
  EXPECT_TRUE(shell_.pages.empty());
  EXPECT_EQ(shell_.destroyedPages, 1);
  EXPECT_EQ(extension_->ReplacePage(0, TakePage, 0), E_NOTIMPL);
}

TEST_F(ShellExtensionTest, TheContextMenuCommandAndItsVerb) {
  AddCamera(TypicalCamera());
  auto object = Make({kClip});
  // The result is the number of command ids used, here 1, and not S_OK, so a caller must test it
  // with SUCCEEDED. The entry takes position 3 from indexMenu and id 100 from idCmdFirst.
  EXPECT_EQ(extension_->QueryContextMenu(nullptr, 3, 100, 200, 0), HRESULT{1});
  ASSERT_EQ(shell_.menu.size(), 1u);
  EXPECT_EQ(shell_.menu[0].position, 3u);
  EXPECT_EQ(shell_.menu[0].id, 100u);
  EXPECT_EQ(shell_.menu[0].text, "Preview video clip ...");
  shell_.menuFails = true;
  EXPECT_EQ(extension_->QueryContextMenu(nullptr, 0, 100, 200, 0), E_FAIL);

  char ansi[32];
  char16_t wide[32];
  struct Case {
    uintptr_t command;
    uint32_t type;
    bool wideBuffer;
    uint32_t chars;
    HRESULT result;
    bool writes;
  };
  // Lengths count characters, not bytes, so 32 fits both buffers. "PreviewVideo" has 12 characters
  // and needs 13 with its terminator, which is why 12 is refused.
  const Case cases[] = {
      {0, shell::gcs::kVerbA, false, 32, S_OK, true},
      {0, shell::gcs::kVerbW, true, 32, S_OK, true},
      {0, shell::gcs::kValidateA, false, 32, S_OK, true},
      {0, shell::gcs::kValidateW, true, 32, S_OK, true},
      {0, shell::gcs::kHelpTextA, false, 32, E_FAIL, false},
      {0, shell::gcs::kHelpTextW, true, 32, E_FAIL, false},
      {1, shell::gcs::kVerbA, false, 32, E_FAIL, false},
      {0, shell::gcs::kVerbA, false, 12, E_INVALIDARG, false},  // no room for the terminator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " command " << c.command);
    // Filled anew for each row, so a refused call that wrote to the buffer shows in its first
    // character.
    std::fill(std::begin(ansi), std::end(ansi), 'x');
    std::fill(std::begin(wide), std::end(wide), u'x');
    void* buffer = c.wideBuffer ? static_cast<void*>(wide) : static_cast<void*>(ansi);
    EXPECT_EQ(extension_->GetCommandString(c.command, c.type, buffer, c.chars), c.result);
    if (c.writes) {
      // The rest of the buffer is still x, so equality also requires that the terminator was
      // written.
      EXPECT_EQ(c.wideBuffer ? std::u16string(wide) == u"PreviewVideo"
                             : std::string(ansi) == "PreviewVideo",
                true);
    } else {
      EXPECT_EQ(c.wideBuffer ? wide[0] : ansi[0], 'x');
    }
  }
  // Validation only asks whether the command exists, so it needs no buffer; given one, it writes
  // the verb too, as the table shows.
  EXPECT_EQ(extension_->GetCommandString(0, shell::gcs::kValidateA, nullptr, 0), S_OK);

  // Commands run by offset only. Even the verb that GetCommandString reports is refused here, and
  // so is offset 1, as there is a single command.
  shell::InvokeCommandInfo byVerb;
  byVerb.byOffset = false;
  byVerb.verb = "PreviewVideo";
  EXPECT_EQ(extension_->InvokeCommand(byVerb), E_FAIL);
  shell::InvokeCommandInfo other;
  other.offset = 1;
  EXPECT_EQ(extension_->InvokeCommand(other), E_FAIL);
  EXPECT_TRUE(shell_.opened.empty());
}

// Each preview removes the copy left by the one before it. The second round starts with the first
// round's last copy still in the folder, so this also holds for a copy made by another extension
// object.
TEST_F(ShellExtensionTest, TwoPreviewsLeaveOneCopyWhateverTheFolderEndsWith) {
  AddCamera(TypicalCamera());
  for (const std::string& folder : {temp_.path(), temp_.path() + "/"}) {
    SCOPED_TRACE(folder);
    shell_.temporaryFolder = folder;
    shell_.opened.clear();
    shell_.openedContents.clear();
    auto object = Make({kClip});
    ASSERT_EQ(extension_->InvokeCommand({}), S_OK);
    ASSERT_EQ(shell_.opened.size(), 1u);
    const std::string first = shell_.opened[0];
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(temp_.path()));
    EXPECT_EQ(shell_.openedContents[0], ClipBytes());

    // In the second round the first preview has already deleted the earlier round's copy, so its
    // traces are dropped before the log is compared.
    shell_.debug.clear();
    ASSERT_EQ(extension_->InvokeCommand({}), S_OK);
    ASSERT_EQ(shell_.opened.size(), 2u);
    EXPECT_NE(shell_.opened[1], first);
    EXPECT_EQ(shell_.debug, std::vector<std::string>{first});  // the deleted copy is traced
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(Copies(), std::vector<std::string>{fs::path(shell_.opened[1]).filename().string()});
    EXPECT_EQ(FileText(shell_.opened[1]), ClipBytes());
    EXPECT_TRUE(transfers_.Names().empty());  // the transferred file went with its medium
    EXPECT_TRUE(shell_.boxes.empty());
  }
}

// Every planted name fits 220*.avi, so only its type or its owner tells it from an old copy.
// Deleting by name alone would fail here.
TEST_F(ShellExtensionTest, PreviewLeavesOtherPeoplesFilesAndLinksInTheTemporaryFolderAlone) {
  AddCamera(TypicalCamera());
  TemporaryFolder elsewhere;
  const std::string victim = elsewhere.path() + "/precious.avi";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(symlink(victim.c_str(), (temp_.path() + "/220x.avi").c_str()), 0);
  fs::create_directory(temp_.path() + "/220dir.avi");
  // Giving a file to another user needs root, so the file with a foreign owner is planted, checked
  // and counted only then.
  const bool root = geteuid() == 0;
  if (root) {
    std::ofstream(temp_.path() + "/220theirs.avi") << "theirs";
    ASSERT_EQ(chown((temp_.path() + "/220theirs.avi").c_str(), 65534, 65534), 0);
  }

  auto object = Make({kClip});
  // The first preview leaves a copy and the second has to remove it, so the cleanup runs with a
  // real copy among the planted names.
  ASSERT_EQ(extension_->InvokeCommand({}), S_OK);
  ASSERT_EQ(extension_->InvokeCommand({}), S_OK);
  EXPECT_EQ(FileText(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(temp_.path() + "/220x.avi"));
  EXPECT_TRUE(fs::is_directory(temp_.path() + "/220dir.avi"));
  if (root) {
    EXPECT_EQ(FileText(temp_.path() + "/220theirs.avi"), "theirs");
  }
  EXPECT_EQ(FileText(shell_.opened.back()), ClipBytes());
  EXPECT_EQ(Copies().size(), root ? 4u : 3u);  // link, folder, theirs and one copy
}

TEST_F(ShellExtensionTest, AFailedTransferFailsTheCommandWithoutAMessage) {
  emulator::StillCameraConfig config = TypicalCamera();
  // The clip has 70000 bytes, so the transfer starts and breaks off partway. Neither the partial
  // transfer nor a copy may stay behind.
  config.faults.cutTransferAfter = 4096;
  AddCamera(std::move(config));
  auto object = Make({kClip});
  EXPECT_EQ(extension_->InvokeCommand({}), E_FAIL);
  EXPECT_TRUE(shell_.boxes.empty());
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_TRUE(temp_.Names().empty());
  EXPECT_TRUE(transfers_.Names().empty());
}

TEST_F(ShellExtensionTest, TheCameraIconAndTheUnusedMethods) {
  AddCamera(TypicalCamera());
  auto object = Make({kCamera});
  for (uint32_t size : {16u, 32u, 48u, 256u}) {
    shell::Icon icon;
    ASSERT_EQ(extension_->GetDeviceIcon(kCamera.c_str(), &icon, size), S_OK);
    ASSERT_EQ(icon.size, size);
    ASSERT_EQ(icon.pixels.size(), size_t{size} * size);
    EXPECT_EQ(icon.pixels[0] >> 24, 0u) << "transparent corner";
    EXPECT_EQ(icon.pixels[size_t{size / 2} * size + size / 2] >> 24, 0xFFu) << "opaque lens";
  }
  shell::Icon icon;
  EXPECT_EQ(extension_->GetDeviceIcon(kCamera.c_str(), &icon, 0), E_NOTIMPL);
  EXPECT_EQ(extension_->GetDeviceIcon(kCamera.c_str(), &icon, 1024), E_NOTIMPL);
  EXPECT_EQ(extension_->GetDeviceBitmapLogo(kCamera.c_str(), &icon, 64, 64), E_NOTIMPL);
  EXPECT_EQ(extension_->DeviceDialog(), E_NOTIMPL);
  EXPECT_EQ(extension_->BandedDataCallback(1, 0, 50, 0, 0, 0, 0, nullptr), S_OK);
}

#ifdef ZKM37_WUI_LIBRARY
TEST_F(ShellExtensionTest, TheLibraryRegistersAndIsLoadedThroughItsRegistration) {
  AddCamera(TypicalCamera());
  TemporaryFolder state;
  std::string error;
  auto registry = registry::SqliteRegistry::Open(state.path() + "/registry.db", &error);
  ASSERT_NE(registry, nullptr) << error;
  shell::ExtensionLibraries libraries;
  ASSERT_EQ(libraries.RegisterServer(ZKM37_WUI_LIBRARY, *registry, false, &error), S_OK) << error;

  const std::string ui = imaging::kStillCameraUiClass;
  using Handlers = std::vector<shell::HandlerEntry>;
  auto classesOf = [&](const char* kind) {
    std::vector<std::string> ids;
    for (const auto& h : shell::RegisteredHandlers(*registry, ui, kind)) {
      ids.push_back(h.classId + "=" + h.name);
    }
    return ids;
  };
  const std::string shellEntry = std::string(kShellExtensionClass) + "=RQ450 Shell Extension";
  EXPECT_EQ(classesOf(shell::kContextMenuHandlers), std::vector<std::string>{shellEntry});
  EXPECT_EQ(classesOf(shell::kPropertySheetHandlers), std::vector<std::string>{shellEntry});
  EXPECT_EQ(
      classesOf(shell::kWiaDialogExtensionHandlers),
      std::vector<std::string>{std::string(kWiaUiExtensionClass) + "=RQ450 WiaDialog Extension"});

  std::vector<std::string> subkeys;
  std::vector<registry::Value> values;
  const std::string server =
      std::string(shell::kClassesKey) + "\\CLSID\\" + kShellExtensionClass + "\\InprocServer32";
  ASSERT_EQ(registry->ListKey(server, subkeys, values), registry::RegResult::kOk);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].text, fs::canonical(ZKM37_WUI_LIBRARY).string());
  EXPECT_EQ(values[1].name, "ThreadingModel");
  EXPECT_EQ(values[1].text, "Apartment");
  ASSERT_EQ(registry->ListKey(std::string(shell::kClassesKey) + "\\zkm37wui.RQ450ShellExtension",
                              subkeys, values),
            registry::RegResult::kOk);
  EXPECT_EQ(values.at(0).text, "RQ450ShellExtension Class");

  // The host's way in: the handler entry's class, created from its server.
  for (const char* kind : {shell::kPropertySheetHandlers, shell::kWiaDialogExtensionHandlers}) {
    SCOPED_TRACE(kind);
    const Handlers handlers = shell::RegisteredHandlers(*registry, ui, kind);
    ASSERT_EQ(handlers.size(), 1u);
    shell::ExtensionPtr object;
    ASSERT_EQ(libraries.CreateObject(*registry, handlers[0].classId, platform_, &object, &error),
              S_OK)
        << error;
    shell::ItemNamesObject camera({kCamera});
    ASSERT_EQ(object->AsShellExtInit()->Initialize(nullptr, &camera, nullptr), S_OK);
    std::vector<shell::PageHandle> taken;
    EXPECT_EQ(object->AsShellPropSheetExt()->AddPages(TakePage, reinterpret_cast<intptr_t>(&taken)),
              S_OK);
    shell::Icon icon;
    EXPECT_EQ(object->AsWiaUIExtension()->GetDeviceIcon(kCamera.c_str(), &icon, 32), S_OK);
  }
  shell_.pages.clear();  // the pages go before the library

  shell::ExtensionPtr none;
  EXPECT_TRUE(FAILED(libraries.CreateObject(*registry, "{00000000-0000-0000-0000-000000000000}",
                                            platform_, &none, &error)));
  EXPECT_NE(error.find("no registered server"), std::string::npos);

  ASSERT_EQ(libraries.RegisterServer(ZKM37_WUI_LIBRARY, *registry, true, &error), S_OK);
  EXPECT_TRUE(shell::RegisteredHandlers(*registry, ui, shell::kContextMenuHandlers).empty());
  EXPECT_NE(registry->ListKey(server, subkeys, values), registry::RegResult::kOk);
}

// The host runs the extension as whoever starts it: a registration that names
// a library another user could swap (or a relative name) loads nothing.
TEST_F(ShellExtensionTest, ALibraryOthersCanWriteIsNotLoaded) {
  TemporaryFolder state;
  std::string error;
  auto registry = registry::SqliteRegistry::Open(state.path() + "/registry.db", &error);
  ASSERT_NE(registry, nullptr) << error;
  const fs::path open = fs::path(state.path()) / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  fs::copy_file(ZKM37_WUI_LIBRARY, open / "libzkm37wui.so");
  shell::ExtensionLibraries libraries;
  EXPECT_TRUE(FAILED(
      libraries.RegisterServer((open / "libzkm37wui.so").string(), *registry, false, &error)));
  EXPECT_NE(error.find("not loaded: " + open.string() + " can be written by other users"),
            std::string::npos)
      << error;

  // A registration planted by hand is not followed either.
  const std::string server =
      std::string(shell::kClassesKey) + "\\CLSID\\" + kShellExtensionClass + "\\InprocServer32";
  ASSERT_EQ(registry->WriteString(server, "", (open / "libzkm37wui.so").string()),
            registry::RegResult::kOk);
  shell::ExtensionPtr object;
  EXPECT_TRUE(
      FAILED(libraries.CreateObject(*registry, kShellExtensionClass, platform_, &object, &error)));
  EXPECT_NE(error.find("can be written by other users"), std::string::npos) << error;
  ASSERT_EQ(registry->WriteString(server, "", "libzkm37wui.so"), registry::RegResult::kOk);
  EXPECT_TRUE(
      FAILED(libraries.CreateObject(*registry, kShellExtensionClass, platform_, &object, &error)));
  EXPECT_NE(error.find("not an absolute path"), std::string::npos) << error;
}
#endif

}  // namespace
}  // namespace zkm37::wui
