// zkm37 still: the still camera's storages from the command line, through the
// public still library (libzkm37api) like any other application.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/safe_file.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/finished_files.h"
#include "tools/save_progress.h"
#include "tools/still_camera_open.h"
#include "tools/still_mount_tree.h"
#include "zkm37api.h"

namespace zkm37::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStillUsage =
    "usage: zkm37 still [OPTIONS] ls [STORAGE]\n"
    "       zkm37 still [OPTIONS] get [GET OPTIONS] STORAGE INDEX|all [DEST]\n"
    "       zkm37 still [OPTIONS] get [GET OPTIONS] all [DEST]\n"
    "       zkm37 still [OPTIONS] preview [--size WxH] [--force] STORAGE INDEX OUT.bmp\n"
    "       zkm37 still [OPTIONS] rm STORAGE INDEX\n"
    "       zkm37 still [OPTIONS] format STORAGE --yes\n"
    "       zkm37 still [OPTIONS] info\n"
    "       zkm37 still mount [--camera N] DIR   (see 'zkm37 still mount --help')\n"
    "\n"
    "Lists, downloads, previews and deletes the pictures, raw pictures, clips and sounds\n"
    "that a ZKM37 camera in still mode holds, through the still library libzkm37api.\n"
    "\n"
    "  ls       list the items of both storages (or of one)\n"
    "  get      download an item, all items of a storage, or ('get all') every item of\n"
    "           both storages to DEST: a file, or a folder (default: the current folder,\n"
    "           under the item's name). Pictures and clips are saved as stored, raw\n"
    "           pictures as 1280 x 960 bitmaps. A progress bar shows on a terminal (a few\n"
    "           marks otherwise). A file appears whole or not at all. Ctrl-C cancels: the\n"
    "           file being saved is not written (an older file of that name stays as it\n"
    "           was; a second Ctrl-C ends at once). With 'all', files already there are\n"
    "           kept and counted ('kept N already there'), so a second run succeeds.\n"
    "  preview  write the item's preview as a 24-bit bitmap: a picture (scaled to --size),\n"
    "           a clip's first frame, a sound's symbol\n"
    "  rm       delete an item (the other items keep their indexes until the next listing)\n"
    "  format   erase every file of a storage (also formats an unformatted card)\n"
    "  info     camera count and name, firmware version, storage states, memory use and\n"
    "           item counts\n"
    "  mount    show both storages' files in a folder (FUSE) until it is unmounted\n"
    "\n"
    "STORAGE is 1 (internal memory) or 2 (memory card); INDEX is an item's number in 'ls'.\n"
    "\n"
    "options:\n"
    "  --camera N   the camera to use, from 0 (default 0)\n"
    "  --verbose    name the library's result code of every call that fails\n"
    "\n"
    "get options:\n"
    "  --convert jpeg|bmp|recompress\n"
    "               jpeg: raw pictures as JPEG files; bmp: JPEG pictures as bitmaps;\n"
    "               recompress: clips recompressed (MPEG-4, 250 kbit/s). With 'all', items\n"
    "               the conversion does not apply to are saved as stored\n"
    "  --force      replace files that are already there\n"
    "  --skip-existing\n"
    "               keep a file that is already there instead of failing (what 'all' does)\n"
    "  --new        only items this camera has not given before (downloads are remembered\n"
    "               per camera number in $XDG_STATE_HOME/zkm37, else ~/.local/state/zkm37)\n"
    "  --filename PATTERN\n"
    "               name the files after PATTERN inside the folder DEST: %n the item's\n"
    "               name, %s its storage (internal, card), %i its index, %% a %; a '/'\n"
    "               makes folders. E.g. --filename '%s/%n'\n"
    "  --as-stored  insist on the stored bytes: pictures, clips and sounds come as stored\n"
    "               anyway; raw pictures come only as bitmaps, so they fail\n"
    "\n"
    "The library's own trace goes to stderr when its registry switch is on:\n"
    "  zkm37 reg set '\\Registry\\MACHINE\\SOFTWARE\\Halvex\\DCX' zkm37api.dll 4\n"
    "(4 errors, 1 information, 8 every call; add them up).\n"
    "\n"
    "environment:\n"
    "  ZKM37_STILL_EMULATOR   folder of emulated still cameras, one subfolder each\n"
    "  ZKM37_STILL_USB_ID     USB identity of a real camera as VVVV:PPPP "
    "(default " ZKM37_STILL_USB_ID_TEXT
    ")\n"
    "  ZKM37_VIRTUAL_TIME=1   run every wait in virtual time (instant; for emulated cameras)\n"
    "\n"
    "Exit status: 0 done, 1 failed or cancelled, 2 bad command line.\n";

constexpr CommandHelp kHelp{"zkm37 still", kStillUsage};

int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

int Fail(const std::string& why) {
  return Failure(kHelp.name, why);
}

// Set while the command line is parsed, before the interrupt thread is started, and only read
// after that, by both threads.
bool g_verbose = false;

// Maps the library's codes to their names for --verbose and for messages without better words. An
// unlisted code still gives printable text, so callers can use the result without a null test.
const char* ResultName(DCX_RESULT r) {
  switch (r) {
    case DCX_S_OK:
      return "DCX_S_OK";
    case DCX_E_FAIL:
      return "DCX_E_FAIL";
    case DCX_E_POINTER:
      return "DCX_E_POINTER";
    case DCX_E_OUTOFMEMORY:
      return "DCX_E_OUTOFMEMORY";
    case DCX_E_INVALIDARG:
      return "DCX_E_INVALIDARG";
    case DCX_E_NO_DATA:
      return "DCX_E_NO_DATA";
    case DCX_E_INVALID_HANDLE:
      return "DCX_E_INVALID_HANDLE";
    case DCX_E_NOT_SUPPORTED:
      return "DCX_E_NOT_SUPPORTED";
    case DCX_E_STORAGE_UNFORMATTED:
      return "DCX_E_STORAGE_UNFORMATTED";
    case DCX_E_DEVICE:
      return "DCX_E_DEVICE";
    case DCX_E_STORAGE_ABSENT:
      return "DCX_E_STORAGE_ABSENT";
    case DCX_E_ITEM_DELETED:
      return "DCX_E_ITEM_DELETED";
    case DCX_E_NO_VERSION:
      return "DCX_E_NO_VERSION";
    case DCX_E_CANCELLED:
      return "DCX_E_CANCELLED";
    case DCX_E_BUSY:
      return "DCX_E_BUSY";
    default:
      return "an unknown result";
  }
}

// Every library call's result passes here: --verbose names the failures.
DCX_RESULT Checked(const char* call, DCX_RESULT r) {
  if (g_verbose && DCX_FAILED(r)) {
    std::fprintf(stderr, "zkm37 still: %s returned 0x%08X (%s)\n", call, static_cast<unsigned>(r),
                 ResultName(r));
  }
  return r;
}
// Makes the library call and passes its result through Checked, with the function's name as text
// taken from the macro argument. The value is the call's own result, so it can stand inside
// DCX_FAILED or an assignment. Use it for calls that have at least one argument.
#define DCX(call, ...) Checked(#call, call(__VA_ARGS__))

// Leaves *out untouched when the text is not a number in the range, so a caller's default survives
// a failed parse.
bool ParseInt(const char* text, long min, long max, long* out) {
  const auto value = ParseSigned(text, min, max);
  if (value) *out = static_cast<long>(*value);
  return value.has_value();
}

const char* StorageName(int32_t selector) {
  return selector == DCX_STORAGE_INTERNAL ? "internal memory" : "memory card";
}

std::string StorageLabel(int32_t selector) {
  return "storage " + std::to_string(selector) + " (" + StorageName(selector) + ")";
}

// Pictures stored as JPEG are told apart by width alone: 640 is a small picture, any other width a
// picture. The names appear in the listing and in error messages.
const char* KindName(const DCX_ITEM_ATTRIBUTES& a) {
  switch (a.kind) {
    case DCX_KIND_CLIP:
      return "clip";
    case DCX_KIND_JPEG:
      return a.width == 640 ? "small picture" : "picture";
    case DCX_KIND_BITMAP:
      return "raw picture";
    case DCX_KIND_SOUND:
      return "sound";
    default:
      return "other";
  }
}

// The item's name as a file name (the same rule as the mounted camera's).
std::string FileName(const char (&name)[16]) {
  return ItemFileName(std::string_view(name, strnlen(name, sizeof name)));
}

// Replaces what follows the last dot: "P1.RAW" with ".JPG" gives "P1.JPG". A name without a dot,
// or with its last dot in front, keeps all its characters and gets the extension added, so ".RAW"
// gives ".RAW.JPG".
std::string WithExtension(const std::string& name, const char* extension) {
  const auto dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + extension;
}

// What the library says about a storage that cannot be listed.
std::string StorageProblem(DCX_RESULT r) {
  switch (r) {
    case DCX_E_STORAGE_UNFORMATTED:
      return "not formatted";
    case DCX_E_STORAGE_ABSENT:
      return "no card";
    case DCX_E_DEVICE:
      return "the listing cannot be read (the camera failed a command)";
    default:
      return std::string("cannot be used (") + ResultName(r) + ")";
  }
}

// ---- Ctrl-C -----------------------------------------------------------------
//
// SIGINT and SIGTERM are blocked in every thread (the library's threads
// inherit the mask) and taken by one thread that cancels the running save
// through DCX_ItemCancelSave, which the library lets run beside it. The
// library stops the transfer after its current piece (or the recompression
// after its current frame) and writes nothing under the target's name.

std::atomic<bool> g_interrupted{false};
// Guards the two pointers below, which RunningSave sets and clears together. A null camera means
// that there is nothing to cancel.
std::mutex g_saveMutex;
DCX_CAMERA g_saveCamera = nullptr;
DCX_ITEM g_saveItem = nullptr;

// The lock is held during the library call. The destructor of RunningSave needs the same lock, so
// the main thread cannot go on to close the item while the cancel is still using it.
void CancelRunningSave() {
  std::lock_guard lock(g_saveMutex);
  if (g_saveCamera) (void)DCX(DCX_ItemCancelSave, g_saveCamera, g_saveItem);
}

// Must run before any other thread exists: the mask set here is inherited by threads started
// later, and a thread with the signals unblocked could be given them in place of sigwait. It is
// called for 'get' and 'preview'; the other commands keep the default handling, where the signal
// ends the tool.
void TakeInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The set is captured by value, because the detached thread goes on running after this function
  // and its locals are gone.
  std::thread([set] {
    for (;;) {
      int signal = 0;
      // A failed wait delivered no signal, so it must not count as an interrupt.
      if (sigwait(&set, &signal) != 0) continue;
      // A second Ctrl-C ends at once (only the library's hidden temporary
      // file beside the target, or its private folder, can be left).
      if (g_interrupted.exchange(true)) _exit(130);
      // exchange returned false, so this is the first signal. The flag is already set when the
      // cancel goes out, which lets the main thread see the interrupt even if no save was
      // registered yet.
      CancelRunningSave();
    }
  }).detach();
}

// The save in progress, known to the interrupt thread for its lifetime.
class RunningSave {
 public:
  // There is one pair of globals, so only one RunningSave may exist at a time. Create it before
  // testing g_interrupted: a signal that comes earlier is then seen by the test, and a later one
  // finds the save registered.
  RunningSave(DCX_CAMERA camera, DCX_ITEM item) {
    std::lock_guard lock(g_saveMutex);
    g_saveCamera = camera;
    g_saveItem = item;
  }
  // Waits for a cancel in progress to return. It must run before the item is closed, so GetOne and
  // Preview give it a scope inside that of their OpenItem.
  ~RunningSave() {
    std::lock_guard lock(g_saveMutex);
    g_saveCamera = nullptr;
    g_saveItem = nullptr;
  }
  RunningSave(const RunningSave&) = delete;
  RunningSave& operator=(const RunningSave&) = delete;
};

// Everything OnProgress needs, passed through the library as an integer. It lives on the stack of
// GetOne and has to stay there until the save call returns.
struct ProgressArgument {
  SaveProgress* bar;
  DCX_CAMERA camera;
  DCX_ITEM item;
};

// Called by the library during a save. `argument` is the address of the ProgressArgument that
// GetOne handed over, turned back into a pointer here.
void OnProgress(intptr_t argument, int32_t percent) {
  auto* p = reinterpret_cast<ProgressArgument*>(argument);
  // An interrupt that came before the save was known is caught here.
  if (g_interrupted.load()) (void)DCX_ItemCancelSave(p->camera, p->item);
  p->bar->Show(percent);
}

// ---- The camera ---------------------------------------------------------------

class Camera {
 public:
  // Closes whatever handle is current, so the early returns in RunStill need no clean-up of their
  // own.
  ~Camera() { Close(); }

  int Open(long number) {
    number_ = static_cast<int32_t>(number);
    const std::string why = OpenStillCamera(number_, handle_, count_, Checked);
    return why.empty() ? kExitOk : Fail(why);
  }

  // After the camera failed a command the library refuses every further call
  // on the handle: a fresh open starts over.
  bool Reopen() {
    // Opens the same camera again, since number_ outlives Close. If that fails, the handle stays
    // null.
    Close();
    if (DCX_FAILED(DCX(DCX_CameraOpen, &handle_, number_))) handle_ = nullptr;
    return handle_ != nullptr;
  }

  // May be called repeatedly: the handle is nulled after the first close, so the destructor does
  // nothing more after an explicit one.
  void Close() {
    if (handle_) (void)DCX(DCX_CameraClose, handle_);
    handle_ = nullptr;
  }

  DCX_CAMERA handle() const { return handle_; }
  int32_t count() const { return count_; }
  int32_t number() const { return number_; }

 private:
  DCX_CAMERA handle_ = nullptr;
  int32_t number_ = 0;
  int32_t count_ = 0;
};

// One open item, closed at the end of the scope.
class OpenItem {
 public:
  // Runs two calls, open and read attributes, and keeps the result that decides: a failed open, or
  // else the outcome of reading the attributes. Callers must see success in result() before they
  // use attributes() or name().
  OpenItem(Camera& camera, int32_t selector, int32_t index) : camera_(camera) {
    result_ = DCX(DCX_ItemOpen, camera.handle(), selector, index, &item_);
    if (DCX_SUCCEEDED(result_)) {
      std::memset(&attributes_, 0, sizeof attributes_);
      result_ = DCX(DCX_ItemGetAttributes, camera.handle(), item_, &attributes_);
    }
  }
  ~OpenItem() {
    // An item that opened but whose attributes could not be read is closed here too. Nothing is
    // closed when the open failed or the camera has no handle.
    if (item_ && camera_.handle()) (void)DCX(DCX_ItemClose, camera_.handle(), item_);
  }
  OpenItem(const OpenItem&) = delete;
  OpenItem& operator=(const OpenItem&) = delete;

  DCX_RESULT result() const { return result_; }
  DCX_ITEM item() const { return item_; }
  const DCX_ITEM_ATTRIBUTES& attributes() const { return attributes_; }
  // The cleaned file name and not the stored bytes, so it can be printed and joined to a folder.
  std::string name() const { return FileName(attributes_.name); }

 private:
  Camera& camera_;
  DCX_ITEM item_ = nullptr;
  DCX_RESULT result_ = DCX_E_FAIL;
  DCX_ITEM_ATTRIBUTES attributes_{};
};

// The number of items of a storage, or the reason there is none.
DCX_RESULT CountItems(Camera& camera, int32_t selector, int32_t* count) {
  // On a device error the camera is reopened here, so the caller can go on with the next storage.
  // The original result is still returned, as the reopening does not make the count valid. Because
  // the handle can change, call this before opening an item, as the callers here do.
  const DCX_RESULT r = DCX(DCX_CameraGetItemMaxIndex, camera.handle(), selector, count);
  if (r == DCX_E_DEVICE) camera.Reopen();
  return r;
}

// Walks the storages and prints a table for each. A storage that fails does not stop the others;
// only a device error at the count turns the exit status into a failure.
int List(Camera& camera, const std::vector<int32_t>& selectors) {
  int status = kExitOk;
  for (int32_t selector : selectors) {
    int32_t count = 0;
    const DCX_RESULT r = CountItems(camera, selector, &count);
    if (r == DCX_E_DEVICE) {
      // A listing that did not come in full is not an empty storage.
      Fail(StorageLabel(selector) + ": " + StorageProblem(r));
      status = kExitFailure;
      continue;
    }
    // A missing or unformatted card is a normal state to report, so it goes to stdout and leaves
    // the exit status alone.
    if (DCX_FAILED(r)) {
      std::printf("%s: %s\n", StorageLabel(selector).c_str(), StorageProblem(r).c_str());
      continue;
    }
    std::printf("%s: %d item%s\n", StorageLabel(selector).c_str(), count, count == 1 ? "" : "s");
    if (count > 0) std::printf("  %5s  %-12s  %-13s  %10s\n", "INDEX", "NAME", "TYPE", "BYTES");
    for (int32_t index = 0; index < count; ++index) {
      bool failed = false;
      {
        // The inner scope closes the item before the camera may be reopened below, so that it is
        // closed on the handle it was opened with.
        OpenItem item(camera, selector, index);
        if (DCX_SUCCEEDED(item.result())) {
          std::printf("  %5d  %-12s  %-13s  %10u\n", index, item.name().c_str(),
                      KindName(item.attributes()), item.attributes().length);
        } else {
          std::printf("  %5d  (cannot be read: %s)\n", index, ResultName(item.result()));
          // Only a device error asks for a reopen; after any other result the handle is still good
          // for the next item.
          failed = item.result() == DCX_E_DEVICE;
        }
      }
      if (failed) camera.Reopen();
    }
  }
  return status;
}

struct GetOptions {
  bool asStored = false;
  bool force = false;
  bool skipExisting = false;  // an existing file is kept, not a failure
  bool onlyNew = false;       // only items this camera has not given before
  std::string filename;       // pattern of the file names; empty: the item's name
  int32_t conversion = DCX_CONVERT_NONE;
};

// ---- File names of downloads --------------------------------------------------

// The short name of a storage in file name patterns.
const char* StorageWord(int32_t selector) {
  return selector == DCX_STORAGE_INTERNAL ? "internal" : "card";
}

// Why a --filename pattern cannot be used; empty when it can.
std::string PatternProblem(const std::string& pattern) {
  if (pattern.empty()) return "--filename needs a pattern, e.g. '%s-%n'";
  if (pattern.front() == '/' || pattern.back() == '/') {
    return "--filename names a file inside DEST: no '/' at its start or end";
  }
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next != 'n' && next != 's' && next != 'i' && next != '%') {
      return "--filename knows %n (name), %s (storage), %i (index) and %%";
    }
    ++i;
  }
  size_t start = 0;
  while (start <= pattern.size()) {
    const size_t slash = std::min(pattern.find('/', start), pattern.size());
    const std::string part = pattern.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") {
      return "--filename may not hold empty, '.' or '..' folder names";
    }
    start = slash + 1;
  }
  return "";
}

// The pattern with %n, %s, %i and %% put in.
std::string ExpandPattern(const std::string& pattern, const std::string& name, int32_t selector,
                          int32_t index) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'n':
        out += name;
        break;
      case 's':
        out += StorageWord(selector);
        break;
      case 'i':
        out += std::to_string(index);
        break;
      default:
        out += pattern[i];
        break;
    }
  }
  return out;
}

// ---- What was downloaded before ---------------------------------------------------
//
// For --new: the items a camera has given, one line each ("STORAGE LENGTH
// NAME"), in $XDG_STATE_HOME/zkm37/still-camera-N.downloaded (else under
// ~/.local/state). Cameras are told apart by their number.

constexpr uint64_t kMaxHistoryBytes = 4 << 20;

std::string HistoryFile(int32_t camera) {
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    folder = std::string(state) + "/zkm37";
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    folder = std::string(home) + "/.local/state/zkm37";
  } else {
    return "";
  }
  return folder + "/still-camera-" + std::to_string(camera) + ".downloaded";
}

class DownloadHistory {
 public:
  // False with `why` when the file exists but cannot be read.
  bool Load(int32_t camera, std::string* why) {
    path_ = HistoryFile(camera);
    if (path_.empty()) {
      *why = "neither XDG_STATE_HOME nor HOME is set: --new has nowhere to remember downloads";
      return false;
    }
    std::string text;
    if (WhatExists(path_) == Existing::kNothing) return true;
    if (const auto read = files::ReadTextFile(path_, kMaxHistoryBytes, text); !read) {
      *why = read.message;
      return false;
    }
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      if (!line.empty()) lines_.insert(line);
      start = end + 1;
    }
    return true;
  }
  bool Has(int32_t selector, const DCX_ITEM_ATTRIBUTES& a, const std::string& name) const {
    return lines_.count(Line(selector, a, name)) != 0;
  }
  // Remembers an item; false with `why` when the file cannot be written.
  bool Add(int32_t selector, const DCX_ITEM_ATTRIBUTES& a, const std::string& name,
           std::string* why) {
    if (!lines_.insert(Line(selector, a, name)).second) return true;
    std::error_code ec;
    fs::create_directories(fs::path(path_).parent_path(), ec);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    if (const auto written = files::WriteFile(path_, text, {.mode = 0600}); !written) {
      *why = written.message;
      return false;
    }
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  static std::string Line(int32_t selector, const DCX_ITEM_ATTRIBUTES& a, const std::string& name) {
    return std::to_string(selector) + " " + std::to_string(a.length) + " " + name;
  }
  std::string path_;
  std::set<std::string> lines_;
};

const char* ConversionName(int32_t conversion) {
  switch (conversion) {
    case DCX_CONVERT_JPEG:
      return "jpeg";
    case DCX_CONVERT_BITMAP:
      return "bmp";
    case DCX_CONVERT_RECOMPRESS:
      return "recompress";
    default:
      return "none";
  }
}

// The conversion to ask the library for an item of `kind`: 0 for as stored,
// -1 when the conversion does not apply to it.
int32_t ConversionFor(int32_t kind, int32_t conversion) {
  // An item already in the wanted form needs no conversion and is not an error. With 'jpeg', a
  // JPEG picture is saved as stored, a raw picture is converted, and a clip or sound gives -1.
  // GetOne treats -1 as an error for a single item and as stored for 'all'.
  switch (conversion) {
    case DCX_CONVERT_NONE:
      return DCX_CONVERT_NONE;
    case DCX_CONVERT_JPEG:
      if (kind == DCX_KIND_JPEG) return DCX_CONVERT_NONE;
      return kind == DCX_KIND_BITMAP ? DCX_CONVERT_JPEG : -1;
    case DCX_CONVERT_BITMAP:
      if (kind == DCX_KIND_BITMAP) return DCX_CONVERT_NONE;
      return kind == DCX_KIND_JPEG ? DCX_CONVERT_BITMAP : -1;
    case DCX_CONVERT_RECOMPRESS:
      return kind == DCX_KIND_CLIP ? DCX_CONVERT_RECOMPRESS : -1;
    default:
      return -1;
  }
}

// Where a file may be written: nothing there yet, or --force for a regular
// file. A device or pipe is written into directly (`direct`).
bool CheckTarget(const std::string& target, bool force, bool* direct, std::string* why) {
  *direct = false;
  // Decides before any transfer starts, so a refused target costs no download. *direct is set only
  // for the kinds that are neither file, folder nor link.
  switch (WhatExists(target)) {
    case Existing::kNothing:
      return true;
    case Existing::kFolder:
      *why = target + " is a folder";
      return false;
    case Existing::kOther:
      *direct = true;
      return true;
    case Existing::kLink:
      *why = force ? target + " cannot be written: it is a symbolic link (never written through)"
                   : target + " exists (use --force to replace it)";
      return false;
    case Existing::kRegularFile:
      // Replacing is allowed here, but the file itself is left alone until the new content is
      // ready to take its place.
      if (force) return true;
      *why = target + " exists (use --force to replace it)";
      return false;
  }
  return false;
}

// Why a save failed, in words.
std::string SaveFailure(DCX_RESULT r, const std::string& name, const std::string& target,
                        int32_t kind, int32_t conversion, uint32_t length) {
  // The wording depends on more than the code: DCX_E_NO_DATA can mean a full disk, a raw picture
  // that would not convert or an unwritable target, and the free space is what tells the first
  // from the others.
  switch (r) {
    case DCX_E_DEVICE:
      return "download of " + name + " failed: the camera did not send it whole";
    case DCX_E_NO_DATA: {
      // A raw picture is written as a 1280 x 960 bitmap.
      const int64_t needed = kind == DCX_KIND_BITMAP ? int64_t{1280} * 960 * 3 + 54 : length;
      // A raw picture needs 1280 x 960 x 3 + 54 = 3686454 bytes, so with 3000000 free the disk is
      // named as the cause. A negative figure is not taken as a shortage, and the code falls
      // through to the other explanations.
      const int64_t free = FreeBytesBeside(target);
      if (free >= 0 && free < needed) return target + " cannot be written: No space left on device";
      if (kind == DCX_KIND_BITMAP)
        return name + ": the raw picture cannot be converted to a bitmap";
      return target + " cannot be written";
    }
    case DCX_E_NOT_SUPPORTED:
      return name + ": the conversion to " + ConversionName(conversion) + " failed";
    case DCX_E_CANCELLED:
      return "download of " + name + " cancelled; nothing written";
    default:
      return "download of " + name + " failed (" + ResultName(r) + ")";
  }
}

enum class GetOutcome { kSaved, kKept, kNotNew, kFailed };

// The state of one get command: its options, what it wrote so far, and
// what this camera gave before (--new).
struct GetRun {
  const GetOptions& options;
  DownloadHistory history;
  std::set<std::string> written;  // targets of this run
};

GetOutcome GetOne(Camera& camera, int32_t selector, int32_t index, const fs::path& dest,
                  bool destIsFolder, bool many, GetRun& run) {
  const GetOptions& options = run.options;
  const auto failed = [](const std::string& why) {
    Fail(why);
    return GetOutcome::kFailed;
  };
  OpenItem item(camera, selector, index);
  if (DCX_FAILED(item.result())) {
    if (item.result() == DCX_E_DEVICE) camera.Reopen();
    return failed("item " + std::to_string(index) + " of storage " + std::to_string(selector) +
                  " cannot be read (" + ResultName(item.result()) + ")");
  }
  const DCX_ITEM_ATTRIBUTES& a = item.attributes();
  std::string name = item.name();
  if (options.onlyNew && run.history.Has(selector, a, name)) return GetOutcome::kNotNew;
  if (options.asStored && a.kind == DCX_KIND_BITMAP) {
    return failed(name +
                  ": the still library hands out raw pictures only as bitmaps (or, with --convert "
                  "jpeg, as JPEG files)");
  }
  int32_t conversion = ConversionFor(a.kind, options.conversion);
  if (conversion < 0) {
    if (!many) {
      return failed(name + " is a " + KindName(a) + "; --convert " +
                    ConversionName(options.conversion) + " does not apply to it");
    }
    conversion = DCX_CONVERT_NONE;  // 'all': what cannot be converted comes as stored
  }
  // The item under the name of the file it becomes.
  std::string shown = name;
  if (conversion == DCX_CONVERT_JPEG) shown = WithExtension(name, ".JPG");
  if (conversion == DCX_CONVERT_BITMAP) shown = WithExtension(name, ".BMP");
  const std::string fileName =
      options.filename.empty() ? shown : ExpandPattern(options.filename, shown, selector, index);
  const std::string target = (destIsFolder ? dest / fileName : dest).string();
  if (run.written.count(target) != 0) {
    return failed(target + ": another item of this run was saved under that name (name them " +
                  "apart with --filename, e.g. '%s-%n' or '%i-%n')");
  }
  bool direct = false;
  std::string why;
  if (!CheckTarget(target, options.force, &direct, &why)) {
    if (!options.force && WhatExists(target) == Existing::kRegularFile &&
        (many || options.skipExisting)) {
      std::printf("%s  kept (already there)\n", target.c_str());
      std::fflush(stdout);
      return GetOutcome::kKept;
    }
    return failed(why);
  }
  if (destIsFolder && fileName.find('/') != std::string::npos) {
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (ec) return failed(fs::path(target).parent_path().string() + ": " + ec.message());
  }

  SaveProgress bar(stderr, isatty(STDERR_FILENO) != 0, shown, a.length,
                   conversion != DCX_CONVERT_NONE);
  ProgressArgument progress{&bar, camera.handle(), item.item()};
  DCX_RESULT r = DCX_E_CANCELLED;
  {
    RunningSave running(camera.handle(), item.item());
    if (!g_interrupted.load()) {
      r = DCX(DCX_ItemSaveToDisk, camera.handle(), item.item(), target.c_str(), conversion,
              OnProgress, reinterpret_cast<intptr_t>(&progress));
    }
  }
  if (DCX_FAILED(r)) {
    bar.Finish(r == DCX_E_CANCELLED ? "cancelled" : "failed");
    const std::string message = SaveFailure(r, shown, target, a.kind, conversion, a.length);
    if (r == DCX_E_DEVICE) camera.Reopen();
    return failed(message);
  }
  bar.Finish("done");
  run.written.insert(target);
  std::error_code ec;
  const auto size = direct ? uintmax_t{a.length} : fs::file_size(target, ec);
  std::printf("%s  %ju bytes\n", target.c_str(), ec ? uintmax_t{0} : size);
  std::fflush(stdout);
  if (!run.history.path().empty()) {
    std::string problem;
    if (!run.history.Add(selector, a, name, &problem) && options.onlyNew) {
      Fail("downloads cannot be remembered for --new: " + problem);
    }
  }
  return GetOutcome::kSaved;
}

// `which` is an index or "all"; `selectors` the storages to take them from.
int Get(Camera& camera, const std::vector<int32_t>& selectors, const char* which,
        const char* destArg, const GetOptions& options) {
  const fs::path dest = destArg ? fs::path(destArg) : fs::path(".");
  std::error_code ec;
  const bool destIsFolder = !destArg || fs::is_directory(dest, ec);
  const bool all = std::strcmp(which, "all") == 0;
  if (!options.filename.empty() && !destIsFolder) {
    return Fail(dest.string() + " is not a folder (--filename names files inside a folder)");
  }
  GetRun run{options, {}, {}};
  std::string why;
  if (!run.history.Load(camera.number(), &why)) {
    if (options.onlyNew) return Fail(why);
    run.history = {};  // downloads are then not remembered
  }
  if (!all) {
    long index = 0;
    if (!ParseInt(which, 0, INT32_MAX, &index)) return Usage("INDEX must be a number or 'all'");
    int32_t count = 0;
    const int32_t selector = selectors.front();
    if (const DCX_RESULT r = CountItems(camera, selector, &count); DCX_FAILED(r)) {
      return Fail(StorageLabel(selector) + ": " + StorageProblem(r));
    }
    if (index >= count) {
      return Fail("storage " + std::to_string(selector) + " has no item " + std::to_string(index) +
                  " (" + std::to_string(count) + " items)");
    }
    const GetOutcome outcome =
        GetOne(camera, selector, static_cast<int32_t>(index), dest, destIsFolder, false, run);
    if (outcome == GetOutcome::kNotNew) std::printf("item %ld was downloaded before\n", index);
    return outcome == GetOutcome::kFailed ? kExitFailure : kExitOk;
  }
  if (!destIsFolder) return Fail(dest.string() + " is not a folder");
  int saved = 0, kept = 0, notNew = 0, failures = 0;
  for (int32_t selector : selectors) {
    int32_t count = 0;
    if (const DCX_RESULT r = CountItems(camera, selector, &count); DCX_FAILED(r)) {
      // A card that is not there is no failure of 'get all' for both storages.
      if (selectors.size() > 1 && r != DCX_E_DEVICE) {
        std::printf("%s: %s\n", StorageLabel(selector).c_str(), StorageProblem(r).c_str());
      } else {
        Fail(StorageLabel(selector) + ": " + StorageProblem(r));
        ++failures;
      }
      continue;
    }
    for (int32_t index = 0; index < count && !g_interrupted.load(); ++index) {
      switch (GetOne(camera, selector, index, dest, true, true, run)) {
        case GetOutcome::kSaved:
          ++saved;
          break;
        case GetOutcome::kKept:
          ++kept;
          break;
        case GetOutcome::kNotNew:
          ++notNew;
          break;
        case GetOutcome::kFailed:
          ++failures;
          break;
      }
    }
  }
  std::string summary = std::to_string(saved) + " downloaded";
  if (kept > 0) summary += ", kept " + std::to_string(kept) + " already there";
  if (notNew > 0) summary += ", " + std::to_string(notNew) + " downloaded before (--new)";
  if (failures > 0) summary += ", " + std::to_string(failures) + " failed";
  if (g_interrupted.load()) summary += ", stopped by Ctrl-C";
  std::printf("%s\n", summary.c_str());
  return failures > 0 || g_interrupted.load() ? kExitFailure : kExitOk;
}

// A packed bitmap (information header, colour table, rows) as a bitmap file.
bool BitmapFileBytes(const uint8_t* block, std::vector<uint8_t>* out, int32_t* width,
                     int32_t* height) {
  // Puts the number together from single bytes, lowest first, so it works for any alignment of the
  // block and any byte order of the host.
  const auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(block[at]) | static_cast<uint32_t>(block[at + 1]) << 8 |
           static_cast<uint32_t>(block[at + 2]) << 16 | static_cast<uint32_t>(block[at + 3]) << 24;
  };
  const uint32_t headerSize = le32(0);
  *width = static_cast<int32_t>(le32(4));
  *height = static_cast<int32_t>(le32(8));
  const uint32_t bits = static_cast<uint32_t>(block[14]) | static_cast<uint32_t>(block[15]) << 8;
  // Accepts the 40-byte information header with 8, 24 or 32 bits per pixel. The height may be
  // negative, which in a bitmap means rows stored from the top down, but not zero. Bounding both
  // sides at 8192 keeps the row arithmetic below far from overflow.
  if (headerSize != 40 || *width <= 0 || *height == 0 || *width > 8192 || *height > 8192 ||
      *height < -8192 || (bits != 24 && bits != 32 && bits != 8)) {
    return false;
  }
  // Only an 8-bit bitmap has a colour table here. A count of 0 in its header stands for the full
  // table, 1 << 8 = 256 entries of 4 bytes.
  uint32_t colours = bits <= 8 ? le32(32) : 0;
  if (bits <= 8 && colours == 0) colours = 1u << bits;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
  // gives 4 words, so 16 bytes for 15 bytes of pixels.
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(*width)} * bits + 31) / 32 * 4;
  const uint64_t rows = static_cast<uint64_t>(*height < 0 ? -int64_t{*height} : *height);
  // For 320 x 240 at 24 bits the stride is 960 and the block 40 + 960 x 240 = 230440 bytes. The
  // 14-byte file header brings the file to 230454, and the pixels start at offset 54.
  const uint64_t blockSize = headerSize + uint64_t{colours} * 4 + stride * rows;
  const uint64_t fileSize = 14 + blockSize;
  const uint32_t offset = 14 + headerSize + colours * 4;
  // Starts with zeros, so the reserved bytes 6 to 9 need no further writing. The signature, the
  // file size at byte 2 and the pixel offset at byte 10 are filled in afterwards.
  out->assign(14, 0);
  (*out)[0] = 'B';
  (*out)[1] = 'M';
  // Writes both fields lowest byte first, as the file format wants them: an offset of 54 becomes
  // 36 00 00 00 in hexadecimal.
  for (int i = 0; i < 4; ++i) {
    (*out)[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
    (*out)[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  // The number of bytes copied follows from the header alone, so `block` must hold the header, the
  // colour table and the rows in full.
  out->insert(out->end(), block, block + blockSize);
  return true;
}

// Checks index and target first, then asks the library for a packed bitmap and turns it into a
// file in memory. `width` and `height` are -1 when no --size was given and go to the library as
// they are.
int Preview(Camera& camera, int32_t selector, const char* which, const std::string& out,
            int32_t width, int32_t height, bool force) {
  long index = 0;
  if (!ParseInt(which, 0, INT32_MAX, &index)) return Usage("INDEX must be a number");
  int32_t count = 0;
  if (const DCX_RESULT r = CountItems(camera, selector, &count); DCX_FAILED(r)) {
    return Fail(StorageLabel(selector) + ": " + StorageProblem(r));
  }
  if (index >= count) {
    return Fail("storage " + std::to_string(selector) + " has no item " + std::to_string(index) +
                " (" + std::to_string(count) + " items)");
  }
  bool direct = false;
  std::string why;
  if (!CheckTarget(out, force, &direct, &why)) return Fail(why);
  OpenItem item(camera, selector, static_cast<int32_t>(index));
  if (DCX_FAILED(item.result())) {
    return Fail("item " + std::to_string(index) + " of storage " + std::to_string(selector) +
                " cannot be read (" + ResultName(item.result()) + ")");
  }
  // The item's own flag tells whether a preview exists, which gives a clearer message than a
  // failed request would.
  if ((item.attributes().flags & DCX_ITEM_MAY_PREVIEW) == 0) {
    return Fail(item.name() + " (" + KindName(item.attributes()) + ") has no preview");
  }
  void* bitmap = nullptr;
  DCX_RESULT r = DCX_E_CANCELLED;
  {
    RunningSave running(camera.handle(), item.item());
    // The same order as in GetOne: register first, then test the flag, with `r` preset to
    // cancelled for the case that the call is skipped.
    if (!g_interrupted.load()) {
      r = DCX(DCX_ItemGetPreviewDIB, camera.handle(), item.item(), width, height, &bitmap);
    }
  }
  // An interrupt wins even when the preview was finished in the meantime. The bitmap belongs to
  // this function and is freed on each way out; free accepts the null pointer left when the call
  // was skipped.
  if (g_interrupted.load()) {
    std::free(bitmap);
    return Fail("preview of " + item.name() + " cancelled; nothing written");
  }
  if (DCX_FAILED(r) || !bitmap) {
    std::free(bitmap);
    return Fail("no preview of " + item.name() + " could be made (" + ResultName(r) + ")");
  }
  std::vector<uint8_t> bytes;
  int32_t w = 0;
  int32_t h = 0;
  const bool ok = BitmapFileBytes(static_cast<const uint8_t*>(bitmap), &bytes, &w, &h);
  // The bytes have been copied by now, so the library's block can go before the result is looked
  // at, which covers both outcomes with one call.
  std::free(bitmap);
  if (!ok) return Fail("the library's preview of " + item.name() + " is not a bitmap");
  if (const FileOutcome written = WriteWholeFile(out, bytes, force); !written) {
    return Fail(out + " cannot be written: " + written.message);
  }
  // A height stored as negative only tells the row order, so it is printed without its sign.
  std::printf("%s  preview of %s, %dx%d\n", out.c_str(), item.name().c_str(), w, h < 0 ? -h : h);
  return kExitOk;
}

int Info(Camera& camera) {
  int status = kExitOk;
  std::printf("cameras found: %d\n", camera.count());
  char* name = nullptr;
  if (DCX_SUCCEEDED(DCX(DCX_LibraryGetCameraInfo, camera.number(), &name, nullptr, 0, 0))) {
    std::printf("camera %d: %s\n", camera.number(), name);
  }
  std::free(name);
  int32_t version = 0;
  if (DCX_SUCCEEDED(DCX(DCX_CameraGetVersion, camera.handle(), 0, &version)) && version != 0) {
    std::printf("firmware version: 0x%04X\n", static_cast<unsigned>(version));
  } else {
    std::printf("firmware version: (cannot be read)\n");
  }
  for (int32_t selector : {DCX_STORAGE_INTERNAL, DCX_STORAGE_CARD}) {
    int32_t total = 0;
    const DCX_RESULT r = CountItems(camera, selector, &total);
    if (DCX_FAILED(r)) {
      std::printf("%s: %s\n", StorageLabel(selector).c_str(), StorageProblem(r).c_str());
      if (r == DCX_E_DEVICE) status = kExitFailure;
      continue;
    }
    std::printf("%s: ready\n", StorageLabel(selector).c_str());
    int32_t percentFree = 0;
    int32_t capacity = 0;
    const DCX_RESULT m =
        DCX(DCX_CameraGetMemoryInfo, camera.handle(), selector, &percentFree, &capacity);
    const auto bytes = static_cast<uint32_t>(capacity);
    if (DCX_SUCCEEDED(m) && (percentFree < 0 || percentFree > 100)) {
      // Nonsense figures are shown as they came, not as a percentage.
      std::printf(
          "  capacity %u bytes, %d%% free (the camera's figures do not agree: more in use than "
          "the capacity)\n",
          bytes, percentFree);
    } else if (DCX_SUCCEEDED(m)) {
      std::printf("  capacity %u bytes, %d%% free\n", bytes, percentFree);
    } else if (m == DCX_E_NO_DATA) {
      std::printf("  capacity %u bytes (too small to measure)\n", bytes);
    }
    int32_t counts[4] = {};
    const int32_t kinds[4] = {DCX_COUNT_PICTURES, DCX_COUNT_RAW_PICTURES, DCX_COUNT_CLIPS,
                              DCX_COUNT_SOUNDS};
    bool counted = true;
    for (int i = 0; i < 4 && counted; ++i) {
      counted = DCX_SUCCEEDED(
          DCX(DCX_CameraGetItemCountByType, camera.handle(), selector, kinds[i], &counts[i]));
    }
    if (counted) {
      // Item numbers run over other files too: the parts name them, so they
      // add up to the total.
      const int32_t others = total - counts[0] - counts[1] - counts[2] - counts[3];
      std::string parts = std::to_string(counts[0]) + " pictures, " + std::to_string(counts[1]) +
                          " raw pictures, " + std::to_string(counts[2]) + " clips, " +
                          std::to_string(counts[3]) + " sounds";
      if (others > 0) parts += ", " + std::to_string(others) + " other files";
      std::printf("  %d items: %s\n", total, parts.c_str());
    }
  }
  return status;
}

}  // namespace

constexpr Option kStillOptions[] = {
    {.name = "--camera", .kind = ValueKind::kCount, .min = 0, .max = INT32_MAX},
    {.name = "--convert", .kind = ValueKind::kChoice, .choices = "jpeg|bmp|recompress"},
    {.name = "--size", .kind = ValueKind::kSize, .min = 1, .max = 4096},
    {.name = "--filename", .kind = ValueKind::kText},
    {.name = "--verbose", .alias = "-v"},
    {.name = "--as-stored"},
    {.name = "--force"},
    {.name = "--skip-existing"},
    {.name = "--new"},
    {.name = "--yes"},
};

// Whether the argument is one of the options above that takes a value.
static bool TakesValue(std::string_view arg) {
  for (const Option& option : kStillOptions) {
    if (option.name == arg) return option.kind != ValueKind::kNone;
  }
  return false;
}

int RunStill(int argc, char** argv) {
  // The first word that is neither an option nor its value names the command.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "mount") == 0) return RunStillMount(argc, argv);
    if (TakesValue(argv[i])) {
      ++i;
    } else if (!IsOption(argv[i])) {
      break;
    }
  }
  std::vector<const char*> args;
  long camera = 0;
  GetOptions getOptions;
  bool yes = false;
  int32_t width = -1;
  int32_t height = -1;
  bool help = false;
  const auto stop = ParseCommandLine(
      kHelp, kStillOptions, ArgsAfterName(argc, argv),
      [&](const Option& option, const OptionValue& v) {
        const std::string_view a = option.name;
        if (a == "--camera") camera = static_cast<long>(v.count);
        if (a == "--convert") {
          getOptions.conversion = v.text == "jpeg"  ? DCX_CONVERT_JPEG
                                  : v.text == "bmp" ? DCX_CONVERT_BITMAP
                                                    : DCX_CONVERT_RECOMPRESS;
        }
        if (a == "--size") {
          width = static_cast<int32_t>(v.size.width);
          height = static_cast<int32_t>(v.size.height);
        }
        if (a == "--verbose") g_verbose = true;
        if (a == "--as-stored") getOptions.asStored = true;
        if (a == "--force") getOptions.force = true;
        if (a == "--skip-existing") getOptions.skipExisting = true;
        if (a == "--new") getOptions.onlyNew = true;
        if (a == "--yes") yes = true;
        if (a == "--filename") {
          getOptions.filename = v.text;
          return PatternProblem(getOptions.filename);
        }
        return std::string();
      },
      [&](std::string_view operand) {
        help = help || operand == "help";
        args.push_back(operand.data());
        return std::string();
      });
  if (stop) return *stop;
  if (help) return ShowHelp(kHelp);
  if (args.empty()) return Usage("missing command");
  const std::string command = args[0];
  args.erase(args.begin());

  size_t minArgs = 0, maxArgs = 0;
  if (command == "ls")
    minArgs = 0, maxArgs = 1;
  else if (command == "get")
    minArgs = 1, maxArgs = 3;
  else if (command == "preview")
    minArgs = maxArgs = 3;
  else if (command == "rm")
    minArgs = maxArgs = 2;
  else if (command == "format")
    minArgs = maxArgs = 1;
  else if (command == "info")
    minArgs = maxArgs = 0;
  else
    return Usage("unknown command '" + command + "'");
  if (args.size() < minArgs || args.size() > maxArgs) {
    return Usage("wrong number of arguments for '" + command + "'");
  }
  if (getOptions.conversion != DCX_CONVERT_NONE && command != "get") {
    return Usage("--convert is for 'get'");
  }
  if (getOptions.conversion != DCX_CONVERT_NONE && getOptions.asStored) {
    return Usage("--as-stored and --convert exclude each other");
  }
  if (width > 0 && command != "preview") return Usage("--size is for 'preview'");
  if ((getOptions.skipExisting || getOptions.onlyNew || !getOptions.filename.empty()) &&
      command != "get") {
    return Usage("--skip-existing, --new and --filename are for 'get'");
  }
  if (getOptions.skipExisting && getOptions.force) {
    return Usage("--skip-existing and --force exclude each other");
  }
  // 'get all [DEST]': every item of both storages.
  const bool bothStorages = command == "get" && !args.empty() && std::strcmp(args[0], "all") == 0;
  if (bothStorages) {
    if (args.size() > 2) return Usage("wrong number of arguments for 'get all'");
    args.insert(args.begin() + 1, "all");
  } else if (command == "get" && args.size() < 2) {
    return Usage("wrong number of arguments for 'get'");
  }
  long storageArg = 0;
  if (!args.empty() && !bothStorages && !ParseInt(args[0], 1, 2, &storageArg)) {
    return Usage("STORAGE must be 1 (internal memory) or 2 (memory card)");
  }
  const auto selector = static_cast<int32_t>(storageArg);
  if (command == "format" && !yes) {
    return Usage("format erases every file of storage " + std::to_string(storageArg) +
                 "; add --yes to go ahead");
  }

  // Downloads and previews are cancelled with Ctrl-C; the interrupt thread
  // must be in place before the library starts its own threads.
  if (command == "get" || command == "preview") TakeInterrupts();
  Camera cam;
  if (const int r = cam.Open(camera); r != kExitOk) return r;

  if (command == "ls") {
    return List(cam, args.empty() ? std::vector<int32_t>{DCX_STORAGE_INTERNAL, DCX_STORAGE_CARD}
                                  : std::vector<int32_t>{selector});
  }
  if (command == "get") {
    const std::vector<int32_t> selectors =
        bothStorages ? std::vector<int32_t>{DCX_STORAGE_INTERNAL, DCX_STORAGE_CARD}
                     : std::vector<int32_t>{selector};
    return Get(cam, selectors, args[1], args.size() > 2 ? args[2] : nullptr, getOptions);
  }
  if (command == "preview") {
    return Preview(cam, selector, args[1], args[2], width, height, getOptions.force);
  }
  if (command == "rm") {
    long index = 0;
    if (!ParseInt(args[1], 0, INT32_MAX, &index)) return Usage("INDEX must be a number");
    int32_t count = 0;
    if (const DCX_RESULT r = CountItems(cam, selector, &count); DCX_FAILED(r)) {
      return Fail(StorageLabel(selector) + ": " + StorageProblem(r));
    }
    if (index >= count) {
      return Fail("storage " + std::to_string(storageArg) + " has no item " +
                  std::to_string(index) + " (" + std::to_string(count) + " items)");
    }
    OpenItem item(cam, selector, static_cast<int32_t>(index));
    if (DCX_FAILED(item.result()) || DCX_FAILED(DCX(DCX_ItemDelete, cam.handle(), item.item()))) {
      return Fail("the camera did not delete item " + std::to_string(index));
    }
    std::printf("deleted %s\n", item.name().c_str());
    return kExitOk;
  }
  if (command == "format") {
    if (DCX_FAILED(DCX(DCX_CameraFormatMemory, cam.handle(), selector))) {
      return Fail("the camera did not erase storage " + std::to_string(storageArg));
    }
    std::printf("%s erased\n", StorageLabel(selector).c_str());
    return kExitOk;
  }
  return Info(cam);
}

}  // namespace zkm37::tools
