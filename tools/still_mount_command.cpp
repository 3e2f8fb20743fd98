// zkm37 still mount: the still camera's storages as a FUSE file system, through
// the public still library like `zkm37 still get`.
//
// The listing is read once, at the mount; an item is downloaded on its first
// open into a private cache folder (one download at a time, the camera takes
// one call at a time) and readers are served from the cached file, so reading
// gives exactly the file `zkm37 still get` writes. Deleting a file deletes the
// item on the camera; nothing else can be changed.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/save_progress.h"
#include "tools/still_camera_open.h"
#include "tools/still_mount_tree.h"
#include "zkm37api.h"

namespace zkm37::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMountUsage =
    "usage: zkm37 still mount [--camera N] DIR\n"
    "\n"
    "Shows the files of a ZKM37 camera in still mode in the folder DIR (an existing,\n"
    "empty folder) until it is unmounted:\n"
    "  DIR/internal/   the internal memory's pictures, raw pictures, clips and sounds\n"
    "  DIR/card/       the memory card's\n"
    "Files read exactly as 'zkm37 still get' writes them: pictures, clips and sounds as\n"
    "stored, raw pictures as 1280 x 960 bitmaps. An item is downloaded from the camera\n"
    "on its first read (the log shows the progress) and kept in a private cache folder\n"
    "until the unmount, so later reads are quick. Sizes are the camera's (whole\n"
    "512-byte blocks) until a file has been read, then exact; raw pictures' are exact\n"
    "from the start. Deleting a file ('rm') deletes it on the camera; nothing else can\n"
    "be written (\"Read-only file system\").\n"
    "\n"
    "Runs in the foreground and logs to stderr. It ends with 'fusermount3 -u DIR',\n"
    "Ctrl-C, or when the camera goes away, and leaves DIR unmounted.\n"
    "\n"
    "options:\n"
    "  --camera N   the camera to show, from 0 (default 0)\n"
    "\n"
    "environment:\n"
    "  ZKM37_STILL_EMULATOR   folder of emulated still cameras, one subfolder each\n"
    "  TMPDIR                 where the cache folder is made (default /tmp)\n"
    "\n"
    "Exit status: 0 unmounted, 1 failed or the camera went away, 2 bad command line.\n";

constexpr CommandHelp kHelp{"zkm37 still mount", kMountUsage};

// How often the watcher looks at the camera and at the file system's state.
constexpr auto kWatchInterval = std::chrono::milliseconds(200);
constexpr int kPresenceEvery = 5;  // watch passes between two camera counts

int Fail(const std::string& why) {
  return Failure(kHelp.name, why);
}

void Log(const std::string& line) {
  std::fprintf(stderr, "zkm37 still mount: %s\n", line.c_str());
}

std::string ResultText(DCX_RESULT r) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r));
  return text;
}

struct Progress {
  SaveProgress* bar;
};

void OnProgress(intptr_t argument, int32_t percent) {
  reinterpret_cast<Progress*>(argument)->bar->Show(percent);
}

class MountedCamera {
 public:
  ~MountedCamera() {
    if (handle_) (void)DCX_CameraClose(handle_);
    if (!cacheDir_.empty()) {
      std::error_code ec;
      fs::remove_all(cacheDir_, ec);
    }
  }

  int Open(long number) {
    number_ = static_cast<int32_t>(number);
    int32_t count = 0;
    const std::string why = OpenStillCamera(number_, handle_, count);
    return why.empty() ? kExitOk : Fail(why);
  }

  // A fresh 0700 folder for the downloads.
  int MakeCache() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zkm37-mount-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      return Fail("no cache folder can be made in " + fs::path(pattern).parent_path().string() +
                  ": " + std::strerror(errno));
    }
    cacheDir_ = pattern;
    return kExitOk;
  }

  // Reads both storages' listings into the tree (the camera lock held).
  void ListStorages() {
    for (int32_t selector : {DCX_STORAGE_INTERNAL, DCX_STORAGE_CARD}) {
      std::vector<ListedItem> items;
      const std::string folder(StorageFolder(selector));
      int32_t count = 0;
      DCX_RESULT r = DCX_CameraGetItemMaxIndex(handle_, selector, &count);
      for (int32_t index = 0; DCX_SUCCEEDED(r) && index < count; ++index) {
        DCX_ITEM item = nullptr;
        DCX_ITEM_ATTRIBUTES a{};
        r = DCX_ItemOpen(handle_, selector, index, &item);
        if (DCX_SUCCEEDED(r)) {
          r = DCX_ItemGetAttributes(handle_, item, &a);
          (void)DCX_ItemClose(handle_, item);
        }
        if (r == DCX_E_ITEM_DELETED) {
          r = DCX_S_OK;
          continue;
        }
        if (DCX_FAILED(r)) {
          Log(folder + ": item " + std::to_string(index) + " cannot be read (" + ResultText(r) +
              ")");
          if (r == DCX_E_DEVICE) break;
          r = DCX_S_OK;
          continue;
        }
        items.push_back({index, std::string(a.name, strnlen(a.name, sizeof a.name)), a.kind,
                         a.length, a.width, a.height});
      }
      if (r == DCX_E_STORAGE_ABSENT) Log(folder + ": no card");
      if (r == DCX_E_STORAGE_UNFORMATTED) Log(folder + ": not formatted");
      if (r == DCX_E_DEVICE) {
        Log(folder + ": the listing cannot be read (the camera failed a command); shown empty");
        Reopen();
      } else if (DCX_FAILED(r) && r != DCX_E_STORAGE_ABSENT && r != DCX_E_STORAGE_UNFORMATTED) {
        Log(folder + ": cannot be listed (" + ResultText(r) + ")");
      }
      int32_t percentFree = 0;
      int32_t capacity = 0;
      const bool measured =
          DCX_SUCCEEDED(r) &&
          DCX_SUCCEEDED(DCX_CameraGetMemoryInfo(handle_, selector, &percentFree, &capacity)) &&
          percentFree >= 0 && percentFree <= 100;
      std::lock_guard lock(treeLock_);
      tree_.SetStorage(selector, items);
      Memory& memory = memory_[selector - 1];
      memory.capacity = measured ? static_cast<uint32_t>(capacity) : 0;
      memory.free = memory.capacity / 100 * static_cast<uint32_t>(percentFree);
    }
  }

  std::string Summary() {
    std::lock_guard lock(treeLock_);
    std::string text;
    for (int32_t selector : {DCX_STORAGE_INTERNAL, DCX_STORAGE_CARD}) {
      const std::string folder(StorageFolder(selector));
      const size_t n = tree_.List("/" + folder).size();
      text += (text.empty() ? "" : ", ") + folder + " " + std::to_string(n) + " item" +
              (n == 1 ? "" : "s");
    }
    return text;
  }

  // ---- file system operations (any thread) ----

  int GetAttr(const char* path, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtim = st->st_ctim = st->st_atim = mountTime_;
    std::lock_guard lock(treeLock_);
    const StillMountTree::Node node = tree_.Find(path);
    switch (node.kind) {
      case StillMountTree::Kind::kNone:
        return -ENOENT;
      case StillMountTree::Kind::kRoot:
      case StillMountTree::Kind::kFolder:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
      case StillMountTree::Kind::kFile:
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(node.file->size);
        st->st_blocks = (st->st_size + 511) / 512;
        return 0;
    }
    return -ENOENT;
  }

  // Both storages' figures as the camera gave them at the mount (less what
  // was deleted since); nothing can be written.
  int StatFs(struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    std::lock_guard lock(treeLock_);
    uint64_t capacity = 0;
    uint64_t free = 0;
    uint64_t files = 0;
    for (int32_t selector : {DCX_STORAGE_INTERNAL, DCX_STORAGE_CARD}) {
      capacity += memory_[selector - 1].capacity;
      free += std::min<uint64_t>(memory_[selector - 1].free, memory_[selector - 1].capacity);
      files += tree_.List("/" + std::string(StorageFolder(selector))).size();
    }
    st->f_bsize = st->f_frsize = 512;
    st->f_blocks = capacity / 512;
    st->f_bfree = st->f_bavail = free / 512;
    st->f_files = files;
    st->f_namemax = 255;
    st->f_flag = ST_NOSUID | ST_NODEV;
    return 0;
  }

  int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill) {
    std::vector<std::string> names;
    {
      std::lock_guard lock(treeLock_);
      const StillMountTree::Node node = tree_.Find(path);
      if (node.kind == StillMountTree::Kind::kNone) return -ENOENT;
      if (node.kind == StillMountTree::Kind::kFile) return -ENOTDIR;
      names = tree_.List(path);
    }
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const std::string& name : names) {
      if (fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
  }

  int OpenFile(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return -EROFS;
    MountedFile file;
    if (const int r = FileAt(path, &file); r != 0) return r;
    std::string cached = CachedFile(file);
    if (cached.empty()) {
      std::lock_guard camera(cameraLock_);
      cached = CachedFile(file);  // another reader may have fetched it meanwhile
      if (cached.empty()) {
        if (const int r = Download(path, file, &cached); r != 0) return r;
      }
    }
    const int fd = ::open(cached.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    // The size known before the download may be larger than the file: reads
    // go to the cached file as they are, not through the kernel's page cache.
    fi->direct_io = 1;
    return 0;
  }

  int Read(char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
  }

  int Release(fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
  }

  int Unlink(const char* path) {
    MountedFile file;
    if (const int r = FileAt(path, &file); r != 0) return r;
    std::lock_guard camera(cameraLock_);
    if (!handle_) return -EIO;
    DCX_ITEM item = nullptr;
    DCX_RESULT r = DCX_ItemOpen(handle_, file.selector, file.index, &item);
    if (DCX_SUCCEEDED(r)) {
      r = DCX_ItemDelete(handle_, item);
      (void)DCX_ItemClose(handle_, item);
    }
    const std::string shown = Shown(file);
    if (DCX_FAILED(r) && r != DCX_E_ITEM_DELETED) {
      Log(shown + ": the camera did not delete it (" + ResultText(r) + ")");
      if (r == DCX_E_DEVICE) Reopen();
      return -EIO;
    }
    std::lock_guard lock(treeLock_);
    // The camera frees the file's whole blocks.
    memory_[file.selector - 1].free += static_cast<uint32_t>((file.size + 511) / 512 * 512);
    tree_.Remove(path);
    if (const auto at = cache_.find(Key(file)); at != cache_.end()) {
      unlink(at->second.c_str());
      cache_.erase(at);
    }
    Log("deleted " + shown);
    return 0;
  }

  // ---- the watcher: camera presence, and cancelling a download at exit ----

  void Watch(fuse_session* session, pthread_t mainThread) {
    std::unique_lock lock(watchLock_);
    for (int pass = 1; !stopWatching_; ++pass) {
      watchWake_.wait_for(lock, kWatchInterval, [this] { return stopWatching_; });
      if (stopWatching_) break;
      if (fuse_session_exited(session)) {
        CancelDownload();
        continue;
      }
      if (pass % kPresenceEvery == 0 && cameraLock_.try_lock()) {
        // A running download shows the camera is there; otherwise count.
        int32_t count = 0;
        if (DCX_FAILED(DCX_LibraryGetCameraCount(&count)) || count <= number_) gone_ = true;
        cameraLock_.unlock();
      }
      if (gone_) {
        Log("camera " + std::to_string(number_) + " is gone; unmounting");
        fuse_session_exit(session);
        CancelDownload();
        // Wakes the main thread, which waits for the end of the loop.
        pthread_kill(mainThread, SIGHUP);
        break;
      }
    }
  }

  void StopWatching() {
    std::lock_guard lock(watchLock_);
    stopWatching_ = true;
    watchWake_.notify_all();
  }

  bool gone() const { return gone_; }
  int32_t number() const { return number_; }

 private:
  static std::pair<int32_t, int32_t> Key(const MountedFile& file) {
    return {file.selector, file.index};
  }
  static std::string Shown(const MountedFile& file) {
    return std::string(StorageFolder(file.selector)) + "/" + file.name;
  }

  int FileAt(const char* path, MountedFile* file) {
    std::lock_guard lock(treeLock_);
    const StillMountTree::Node node = tree_.Find(path);
    if (node.kind == StillMountTree::Kind::kNone) return -ENOENT;
    if (node.kind != StillMountTree::Kind::kFile) return -EISDIR;
    *file = *node.file;
    return 0;
  }

  std::string CachedFile(const MountedFile& file) {
    std::lock_guard lock(treeLock_);
    const auto at = cache_.find(Key(file));
    return at == cache_.end() ? std::string() : at->second;
  }

  // Downloads an item into the cache (the camera lock held).
  int Download(const char* path, const MountedFile& file, std::string* cached) {
    if (!handle_) return -EIO;
    const std::string shown = Shown(file);
    const std::string target =
        cacheDir_ + "/" + std::to_string(file.selector) + "-" + std::to_string(file.index);
    DCX_ITEM item = nullptr;
    DCX_RESULT r = DCX_ItemOpen(handle_, file.selector, file.index, &item);
    if (DCX_SUCCEEDED(r)) {
      SaveProgress bar(stderr, isatty(STDERR_FILENO) != 0, shown, static_cast<uint32_t>(file.size),
                       false);
      Progress progress{&bar};
      {
        std::lock_guard lock(saveLock_);
        saving_ = item;
      }
      r = DCX_ItemSaveToDisk(handle_, item, target.c_str(), DCX_CONVERT_NONE, OnProgress,
                             reinterpret_cast<intptr_t>(&progress));
      {
        std::lock_guard lock(saveLock_);
        saving_ = nullptr;
      }
      bar.Finish(DCX_SUCCEEDED(r) ? "done" : r == DCX_E_CANCELLED ? "cancelled" : "failed");
      (void)DCX_ItemClose(handle_, item);
    }
    if (DCX_FAILED(r)) {
      unlink(target.c_str());
      Log(shown + ": the download failed (" + ResultText(r) + ")");
      if (r == DCX_E_DEVICE) Reopen();
      return r == DCX_E_CANCELLED ? -EINTR : r == DCX_E_ITEM_DELETED ? -ENOENT : -EIO;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(target, ec);
    if (ec) return -EIO;
    std::lock_guard lock(treeLock_);
    tree_.SetExactSize(path, size);
    cache_[Key(file)] = target;
    *cached = target;
    return 0;
  }

  void CancelDownload() {
    std::lock_guard lock(saveLock_);
    if (saving_) (void)DCX_ItemCancelSave(handle_, saving_);
  }

  // After the camera failed a command the library refuses every later call
  // on the handle: open it again and read the listings anew (the items'
  // numbers may have changed), or mark the camera gone (the camera lock held).
  void Reopen() {
    if (handle_) (void)DCX_CameraClose(handle_);
    handle_ = nullptr;
    {
      std::lock_guard lock(treeLock_);
      for (const auto& entry : cache_) unlink(entry.second.c_str());
      cache_.clear();
    }
    if (DCX_FAILED(DCX_CameraOpen(&handle_, number_))) {
      handle_ = nullptr;
      gone_ = true;
      return;
    }
    if (reopening_) return;
    reopening_ = true;
    ListStorages();
    reopening_ = false;
  }

  int32_t number_ = 0;
  DCX_CAMERA handle_ = nullptr;
  std::string cacheDir_;
  timespec mountTime_{::time(nullptr), 0};

  std::mutex cameraLock_;  // every library call on the camera but a cancel
  std::mutex treeLock_;    // tree_ and cache_
  StillMountTree tree_;
  std::map<std::pair<int32_t, int32_t>, std::string> cache_;
  struct Memory {
    uint32_t capacity = 0;
    uint32_t free = 0;
  } memory_[2];
  bool reopening_ = false;

  std::mutex saveLock_;
  DCX_ITEM saving_ = nullptr;

  std::atomic<bool> gone_{false};
  std::mutex watchLock_;
  std::condition_variable watchWake_;
  bool stopWatching_ = false;
};

MountedCamera* Mounted() {
  return static_cast<MountedCamera*>(fuse_get_context()->private_data);
}

int ReadOnly() {
  return -EROFS;
}

fuse_operations Operations() {
  fuse_operations ops{};
  ops.init = [](fuse_conn_info*, fuse_config* config) -> void* {
    // Every question goes to the tree, so that a deletion or a size that
    // became exact shows at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
  };
  ops.getattr = [](const char* path, struct stat* st, fuse_file_info*) {
    return Mounted()->GetAttr(path, st);
  };
  ops.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                   fuse_readdir_flags) { return Mounted()->ReadDir(path, buffer, fill); };
  ops.open = [](const char* path, fuse_file_info* fi) { return Mounted()->OpenFile(path, fi); };
  ops.read = [](const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return Mounted()->Read(buffer, size, offset, fi);
  };
  ops.release = [](const char*, fuse_file_info* fi) { return Mounted()->Release(fi); };
  ops.unlink = [](const char* path) { return Mounted()->Unlink(path); };
  ops.statfs = [](const char*, struct statvfs* st) { return Mounted()->StatFs(st); };
  // Nothing else changes the camera.
  ops.write = [](const char*, const char*, size_t, off_t, fuse_file_info*) { return ReadOnly(); };
  ops.create = [](const char*, mode_t, fuse_file_info*) { return ReadOnly(); };
  ops.mknod = [](const char*, mode_t, dev_t) { return ReadOnly(); };
  ops.mkdir = [](const char*, mode_t) { return ReadOnly(); };
  ops.rmdir = [](const char*) { return ReadOnly(); };
  ops.symlink = [](const char*, const char*) { return ReadOnly(); };
  ops.link = [](const char*, const char*) { return ReadOnly(); };
  ops.rename = [](const char*, const char*, unsigned) { return ReadOnly(); };
  ops.chmod = [](const char*, mode_t, fuse_file_info*) { return ReadOnly(); };
  ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return ReadOnly(); };
  ops.truncate = [](const char*, off_t, fuse_file_info*) { return ReadOnly(); };
  ops.utimens = [](const char*, const timespec*, fuse_file_info*) { return ReadOnly(); };
  ops.setxattr = [](const char*, const char*, const char*, size_t, int) { return ReadOnly(); };
  ops.removexattr = [](const char*, const char*) { return ReadOnly(); };
  return ops;
}

// Runs the file system on `dir` until it is unmounted, interrupted or the
// camera goes.
int Serve(MountedCamera& camera, const std::string& dir) {
  const std::string options = "fsname=zkm37-camera" + std::to_string(camera.number()) +
                              ",subtype=zkm37,default_permissions";
  std::vector<std::string> words = {"zkm37", "-o", options};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_operations ops = Operations();
  fuse* fs = fuse_new(&args, &ops, sizeof ops, &camera);
  fuse_opt_free_args(&args);
  if (!fs) return Fail("the file system cannot be set up");
  if (fuse_mount(fs, dir.c_str()) != 0) {
    fuse_destroy(fs);
    return Fail(dir +
                " cannot be mounted (is /dev/fuse there and usable, and fuse3 installed for "
                "fusermount3?)");
  }
  fuse_session* session = fuse_get_session(fs);
  int status = kExitOk;
  if (fuse_set_signal_handlers(session) != 0) {
    status = Fail("the signal handlers cannot be set");
  } else {
    Log("camera " + std::to_string(camera.number()) + " on " + dir + " (" + camera.Summary() +
        "); 'fusermount3 -u " + dir + "' or Ctrl-C ends it");
    std::thread watcher([&camera, session, main = pthread_self()] { camera.Watch(session, main); });
    // Only this thread takes the signals (the library's threads and the
    // watcher were made with them blocked; the file system's workers block
    // them too).
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    // 0 after an unmount, the signal's number after Ctrl-C, below 0 on a failure.
    const int loop = fuse_loop_mt(fs, 0);
    if (loop < 0 && !camera.gone()) status = Fail("the file system failed");
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    camera.StopWatching();
    watcher.join();
    fuse_remove_signal_handlers(session);
  }
  fuse_unmount(fs);
  fuse_destroy(fs);
  if (camera.gone())
    return Fail("camera " + std::to_string(camera.number()) + " went away; " + dir +
                " is unmounted");
  if (status == kExitOk) Log(dir + " unmounted");
  return status;
}

}  // namespace

int RunStillMount(int argc, char** argv) {
  long number = 0;
  std::string dir;
  bool sawMount = false;
  static constexpr Option kOptions[] = {
      {.name = "--camera", .kind = ValueKind::kCount, .min = 0, .max = INT32_MAX}};
  const auto stop = ParseCommandLine(
      kHelp, kOptions, ArgsAfterName(argc, argv),
      [&](const Option&, const OptionValue& v) {
        number = static_cast<long>(v.count);
        return std::string();
      },
      [&](std::string_view operand) {
        if (!sawMount && operand == "mount") {
          sawMount = true;
        } else if (dir.empty()) {
          dir = operand;
        } else {
          return std::string("one DIR only");
        }
        return std::string();
      });
  if (stop) return *stop;
  if (dir.empty()) return UsageError(kHelp, "missing DIR, the folder to mount on");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Fail(dir + " is not a folder");
  // Its own files would be hidden while the camera's are shown.
  if (!fs::is_empty(dir, ec)) return Fail(dir + " is not empty (mount on an empty folder)");
  dir = fs::absolute(dir, ec).lexically_normal().string();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  // The library's threads and the watcher start with the signals blocked, so
  // that they reach the thread that runs the file system's loop.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  MountedCamera camera;
  if (const int r = camera.Open(number); r != kExitOk) return r;
  if (const int r = camera.MakeCache(); r != kExitOk) return r;
  camera.ListStorages();
  if (camera.gone()) return Fail("camera " + std::to_string(number) + " went away");
  return Serve(camera, dir);
}

}  // namespace zkm37::tools
