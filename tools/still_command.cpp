// zkm37 still: the still camera's storages from the command line.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "emulator/still/emulated_driver.h"
#include "platform/kernel/virtual_clock.h"
#include "platform/stilldrv/still_identity.h"
#include "stillcam/still_environment.h"
#include "stillcam/still_trace.h"
#include "stillcam/storage_access.h"
#include "tools/command.h"

namespace zkm37::tools {
namespace {

using namespace zkm37::stillcam;
namespace fs = std::filesystem;

constexpr const char* kStillUsage =
    "usage: zkm37 still [OPTIONS] ls [STORAGE]\n"
    "       zkm37 still [OPTIONS] get [--as-stored] [--force] STORAGE INDEX|all [DEST]\n"
    "       zkm37 still [OPTIONS] rm STORAGE INDEX\n"
    "       zkm37 still [OPTIONS] format STORAGE --yes\n"
    "       zkm37 still [OPTIONS] info\n"
    "\n"
    "Lists, downloads and deletes the pictures, raw pictures, clips and sounds that a\n"
    "ZKM37 camera in still mode holds.\n"
    "\n"
    "  ls      list the items of both storages (or of one)\n"
    "  get     download an item (or all items of a storage) to DEST: a file, or a folder\n"
    "          (default: the current folder, under the item's name); raw pictures are\n"
    "          saved as 1280 x 960 bitmaps unless --as-stored keeps the camera's bytes;\n"
    "          existing files are kept unless --force; Ctrl-C cancels the download\n"
    "  rm      delete an item (the other items keep their indexes until the next listing)\n"
    "  format  erase every file of a storage (also formats an unformatted card)\n"
    "  info    camera count, firmware version, storage states, memory use and item counts\n"
    "\n"
    "STORAGE is 1 (internal memory) or 2 (memory card); INDEX is an item's number in 'ls'.\n"
    "\n"
    "options:\n"
    "  --camera N   the camera to use, from 0 (default 0)\n"
    "  --verbose    show the library's trace on stderr\n"
    "\n"
    "environment:\n"
    "  ZKM37_STILL_EMULATOR   folder of emulated still cameras, one subfolder each\n"
    "  ZKM37_STILL_USB_ID     USB identity of a real camera as VVVV:PPPP (default 1209:0001)\n"
    "  ZKM37_VIRTUAL_TIME=1   run every wait in virtual time (instant; for emulated cameras)\n"
    "\n"
    "Exit status: 0 done, 1 failed or cancelled, 2 bad command line.\n";

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "zkm37 still: %s\n", why);
  std::fputs(kStillUsage, stderr);
  return kExitUsage;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "zkm37 still: %s\n", why.c_str());
  return kExitFailure;
}

// The library's last error text, for the tool's own messages.
std::string g_lastError;
bool g_verbose = false;

void Trace(TraceLevel level, const char* message) {
  if (level == TraceLevel::kError) g_lastError = message;
  if (g_verbose) {
    std::fprintf(stderr, "%s%s\n", level == TraceLevel::kError ? "*** ERROR *** " : "", message);
  }
}

bool ParseInt(const char* text, long min, long max, long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

const char* TypeName(int16_t type) {
  switch (type) {
    case kTypeClip:
      return "clip";
    case kTypeSmallPicture18:
    case kTypeSmallPicture:
      return "small picture";
    case kTypePicture:
      return "picture";
    case kTypeRawPicture:
      return "raw picture";
    case kTypeSound:
      return "sound";
    default:
      return "other";
  }
}

const char* StorageName(int32_t storage) {
  return storage == 0 ? "internal memory" : "memory card";
}

// "NAME    .EXT " as a file name: "NAME.EXT".
std::string FileName(const EntryName& name) {
  std::string out;
  for (char ch : std::string(name.data())) {
    if (ch != ' ') out += ch;
  }
  return out;
}

// The state of a storage that has no listing, from its answer to a selection.
std::string StorageState(StorageContext* context, int32_t storage) {
  uint8_t answer = 255;
  if (SUCCEEDED(TRVCTL_SelectStorage(context, storage, &answer))) return "ready";
  switch (answer) {
    case 253:
      return "not formatted";
    case 254:
      return storage == 1 ? "no card" : "absent";
    default:
      return "does not answer (" + std::to_string(answer) + ")";
  }
}

// The download's progress, drawn on stderr when it is a terminal.
struct ProgressBar {
  std::string label;
  uint32_t total = 0;
  bool drawn = false;
  bool tty = false;
};

void DrawProgress(void* argument, int32_t percent) {
  auto* bar = static_cast<ProgressBar*>(argument);
  if (!bar->tty) return;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%-14s [%s%s] %3d%%  %u KiB", bar->label.c_str(),
               std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), percent,
               static_cast<unsigned>(
                   (uint64_t{bar->total} * static_cast<uint32_t>(percent) / 100 + 1023) / 1024));
  bar->drawn = true;
}

// Ctrl-C during a download sets the context's cancel flag; the transfer ends
// after its current piece and tells the camera to drop the rest.
std::atomic<int32_t>* g_cancel = nullptr;
extern "C" void OnInterrupt(int) {
  if (g_cancel) g_cancel->store(1);
}

class Session {
 public:
  ~Session() {
    if (context_) TRVCTL_Reset(std::move(context_));
  }

  int Open(long camera) {
    int32_t count = 0;
    if (FAILED(BULK_GetNumberOfCameras(stilldrv::kStillInterfaceClass, &count))) {
      return Fail("the list of still cameras cannot be read");
    }
    if (count == 0) {
      return Fail(
          "no still camera found (connect one, or set ZKM37_STILL_EMULATOR to a folder of "
          "emulated cameras)");
    }
    if (camera >= count) {
      return Fail("there is no camera " + std::to_string(camera) + " (found " +
                  std::to_string(count) + ", numbered from 0)");
    }
    count_ = count;
    context_ = TRVCTL_NewInit(static_cast<int32_t>(camera));
    if (!context_) return Fail("camera " + std::to_string(camera) + " cannot be opened");
    if (!TRVCTL_LoadDirectories(context_.get())) {
      return Fail("the camera's storages cannot be read");
    }
    return kExitOk;
  }

  StorageContext* context() { return context_.get(); }
  int32_t count() const { return count_; }

 private:
  std::unique_ptr<StorageContext> context_;
  int32_t count_ = 0;
};

int List(StorageContext* context, const std::vector<int32_t>& storages) {
  int status = kExitOk;
  for (int32_t storage : storages) {
    const DirectoryRecord& record = context->directories[storage];
    if (record.readFailure) {
      // A listing that did not come in full is not an empty storage.
      std::fflush(stdout);
      std::fprintf(stderr, "zkm37 still: storage %d (%s): the listing cannot be read: %s\n",
                   storage + 1, StorageName(storage), record.readFailure);
      status = kExitFailure;
      continue;
    }
    if (record.listing.empty()) {
      const std::string state = StorageState(context, storage);
      std::printf("storage %d (%s): %s\n", storage + 1, StorageName(storage),
                  state == "ready" ? "0 items" : state.c_str());
      continue;
    }
    std::printf("storage %d (%s): %u item%s\n", storage + 1, StorageName(storage),
                record.validCount, record.validCount == 1 ? "" : "s");
    if (record.validCount > 0) {
      std::printf("  %5s  %-12s  %-13s  %10s\n", "INDEX", "NAME", "TYPE", "BYTES");
    }
    for (int32_t item = 0; item < record.validCount; ++item) {
      uint32_t length = 0;
      int16_t type = 0;
      EntryName name{};
      if (FAILED(TRVCTL_GetItemInfo(context, storage, item, &length, &type, &name))) {
        std::printf("  %5d  (cannot be read)\n", item);
        continue;
      }
      std::printf("  %5d  %-12s  %-13s  %10u\n", item, FileName(name).c_str(), TypeName(type),
                  length);
    }
  }
  return status;
}

struct GetOptions {
  bool asStored = false;
  bool force = false;
};

int GetOne(StorageContext* context, int32_t storage, int32_t item, const fs::path& dest,
           bool destIsFolder, const GetOptions& options) {
  uint32_t length = 0;
  int16_t type = 0;
  EntryName name{};
  if (FAILED(TRVCTL_GetItemInfo(context, storage, item, &length, &type, &name))) {
    return Fail("item " + std::to_string(item) + " of storage " + std::to_string(storage + 1) +
                " cannot be read");
  }
  const bool keepRaw = options.asStored && type == kTypeRawPicture;
  // Raw pictures are named as bitmaps; kept as stored they keep the camera's name.
  const std::string fileName =
      keepRaw ? std::string(context->currentEntryName.data()) : FileName(name);
  const fs::path target = destIsFolder ? dest / fileName : dest;
  std::error_code ec;
  // A link there (even one that leads nowhere) counts as a file: never written through.
  if (!options.force && fs::exists(fs::symlink_status(target, ec))) {
    return Fail(target.string() + " exists (use --force to replace it)");
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    return Fail(fileName + ": not enough memory for " + std::to_string(length) + " bytes");
  }
  ProgressBar bar{fileName, length, false, isatty(STDERR_FILENO) != 0};
  g_cancel = &context->cancel;
  const uint32_t announced =
      TRVCTL_ReadItem(context, storage, item, bytes.data(), length, &type, DrawProgress, &bar);
  const bool cancelled = context->cancel.load() != 0;
  g_cancel = nullptr;
  if (bar.drawn) std::fputc('\n', stderr);
  if (announced == 0) {
    return Fail(cancelled ? "download of " + fileName + " cancelled"
                          : "download of " + fileName + " failed");
  }
  const int16_t saveType = keepRaw ? int16_t{0} : type;
  g_lastError.clear();
  if (FAILED(TRVCTL_SaveItemData(context, saveType, length, bytes.data(), target.c_str()))) {
    if (type == kTypeRawPicture) {
      return Fail(fileName +
                  ": the raw picture cannot be converted to a bitmap (--as-stored "
                  "saves the camera's bytes)");
    }
    return Fail(target.string() + " cannot be written" +
                (g_lastError.empty() ? std::string() : ": " + g_lastError));
  }
  std::printf("%s  %u bytes\n", target.c_str(), length);
  return kExitOk;
}

int Get(StorageContext* context, int32_t storage, const char* which, const char* destArg,
        const GetOptions& options) {
  const fs::path dest = destArg ? fs::path(destArg) : fs::path(".");
  std::error_code ec;
  const bool destIsFolder = !destArg || fs::is_directory(dest, ec);
  if (const char* failure = context->directories[storage].readFailure) {
    return Fail("storage " + std::to_string(storage + 1) +
                ": the listing cannot be read: " + failure);
  }
  const int32_t valid = context->directories[storage].validCount;
  if (std::strcmp(which, "all") == 0) {
    if (!destIsFolder) return Fail(dest.string() + " is not a folder");
    int status = kExitOk;
    for (int32_t item = 0; item < valid; ++item) {
      const int r = GetOne(context, storage, item, dest, true, options);
      if (r != kExitOk) status = r;
      if (context->cancel.load() != 0) break;
    }
    return status;
  }
  long item = 0;
  if (!ParseInt(which, 0, INT32_MAX, &item)) return Usage("INDEX must be a number or 'all'");
  if (item >= valid) {
    return Fail("storage " + std::to_string(storage + 1) + " has no item " + std::to_string(item) +
                " (" + std::to_string(valid) + " items)");
  }
  return GetOne(context, storage, static_cast<int32_t>(item), dest, destIsFolder, options);
}

int Info(Session& session) {
  StorageContext* context = session.context();
  int status = kExitOk;
  std::printf("cameras found: %d\n", session.count());
  std::printf("camera %d: %s\n", context->cameraNumber, context->bulk->interfacePath);
  uint16_t version = 0;
  if (TRVCTL_GetFirmwareVersion(context, &version)) {
    std::printf("firmware version: 0x%04X\n", version);
  } else {
    std::printf("firmware version: (cannot be read)\n");
  }
  for (int32_t storage = 0; storage < 2; ++storage) {
    const std::string state = StorageState(context, storage);
    std::printf("storage %d (%s): %s\n", storage + 1, StorageName(storage), state.c_str());
    if (state != "ready") continue;
    const uint32_t capacity = TRVCTL_GetCapacity(context, storage);
    const uint32_t used = TRVCTL_GetMemoryLevel(context, storage);
    if (used > capacity) {
      // Nonsense figures are shown as they came, not turned into a percentage.
      std::printf(
          "  capacity %u bytes, %u in use (more than the capacity: the camera's "
          "figures do not agree)\n",
          capacity, used);
    } else if (capacity >= 1024) {
      const int64_t freePercent = 100 - int64_t{used / 1024} * 100 / int64_t{capacity / 1024};
      std::printf("  capacity %u bytes, %u in use, %lld%% free\n", capacity, used,
                  static_cast<long long>(freePercent));
    }
    const DirectoryRecord& r = context->directories[storage];
    if (r.readFailure) {
      std::printf("  the listing cannot be read: %s\n", r.readFailure);
      status = kExitFailure;
      continue;
    }
    std::printf("  %d pictures, %d raw pictures, %d clips, %d sounds, %d other files\n",
                r.pictureCount, r.rawPictureCount, r.clipCount, r.soundCount, r.otherCount);
  }
  return status;
}

}  // namespace

int RunStill(int argc, char** argv) {
  // Cameras in ZKM37_STILL_EMULATOR are listed as well.
  stilldrv::EnableEmulatedStillCameras();
  std::vector<const char*> args;
  long camera = 0;
  bool verbose = false;
  GetOptions getOptions;
  bool yes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "help") {
      std::fputs(kStillUsage, stdout);
      return kExitOk;
    }
    if (a == "--camera") {
      if (++i >= argc || !ParseInt(argv[i], 0, INT32_MAX, &camera)) {
        return Usage("--camera needs a camera number (0, 1, ...)");
      }
    } else if (a == "--verbose" || a == "-v") {
      verbose = true;
    } else if (a == "--as-stored") {
      getOptions.asStored = true;
    } else if (a == "--force") {
      getOptions.force = true;
    } else if (a == "--yes") {
      yes = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option '" + a + "'").c_str());
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty()) return Usage("missing command");
  const std::string command = args[0];
  args.erase(args.begin());

  size_t minArgs = 0, maxArgs = 0;
  if (command == "ls")
    minArgs = 0, maxArgs = 1;
  else if (command == "get")
    minArgs = 2, maxArgs = 3;
  else if (command == "rm")
    minArgs = maxArgs = 2;
  else if (command == "format")
    minArgs = maxArgs = 1;
  else if (command == "info")
    minArgs = maxArgs = 0;
  else
    return Usage(("unknown command '" + command + "'").c_str());
  if (args.size() < minArgs || args.size() > maxArgs) {
    return Usage(("wrong number of arguments for '" + command + "'").c_str());
  }
  long storageArg = 0;
  if (!args.empty() && !ParseInt(args[0], 1, 2, &storageArg)) {
    return Usage("STORAGE must be 1 (internal memory) or 2 (memory card)");
  }
  const auto storage = static_cast<int32_t>(storageArg - 1);
  if (command == "format" && !yes) {
    return Usage(("format erases every file of storage " + std::to_string(storageArg) +
                  "; add --yes to go ahead")
                     .c_str());
  }

  g_verbose = verbose;
  SetTraceSink(Trace);
  // Virtual time: the camera's busy times and the library's polls take no time.
  std::unique_ptr<kernel::VirtualClock> virtualClock;
  std::unique_ptr<stilldrv::StillDriver> virtualDriver;
  std::optional<ScopedStillEnvironment> virtualEnvironment;
  if (const char* v = std::getenv("ZKM37_VIRTUAL_TIME"); v && std::strcmp(v, "1") == 0) {
    virtualClock = std::make_unique<kernel::VirtualClock>();
    virtualDriver = stilldrv::MakeSystemStillDriver(*virtualClock);
    virtualEnvironment.emplace(*virtualDriver, *virtualClock);
  }
  Session session;
  if (const int r = session.Open(camera); r != kExitOk) return r;
  StorageContext* context = session.context();

  if (command == "ls") {
    return List(context, args.empty() ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{storage});
  }
  if (command == "get") {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    struct sigaction previous = {};
    sigaction(SIGINT, &action, &previous);
    const int r = Get(context, storage, args[1], args.size() > 2 ? args[2] : nullptr, getOptions);
    sigaction(SIGINT, &previous, nullptr);
    return r;
  }
  if (command == "rm") {
    long item = 0;
    if (!ParseInt(args[1], 0, INT32_MAX, &item)) return Usage("INDEX must be a number");
    if (const char* failure = context->directories[storage].readFailure) {
      return Fail("storage " + std::to_string(storage + 1) +
                  ": the listing cannot be read: " + failure);
    }
    const int32_t valid = context->directories[storage].validCount;
    if (item >= valid) {
      return Fail("storage " + std::to_string(storageArg) + " has no item " + std::to_string(item) +
                  " (" + std::to_string(valid) + " items)");
    }
    EntryName name{};
    Ignore(
        TRVCTL_GetItemInfo(context, storage, static_cast<int32_t>(item), nullptr, nullptr, &name));
    if (!TRVCTL_DeleteItem(context, storage, static_cast<int32_t>(item))) {
      return Fail("the camera did not delete item " + std::to_string(item));
    }
    std::printf("deleted %s\n", FileName(name).c_str());
    return kExitOk;
  }
  if (command == "format") {
    if (!TRVCTL_FormatStorage(context, storage)) {
      return Fail("the camera did not erase storage " + std::to_string(storageArg));
    }
    std::printf("storage %ld (%s) erased\n", storageArg, StorageName(storage));
    return kExitOk;
  }
  return Info(session);
}

}  // namespace zkm37::tools
