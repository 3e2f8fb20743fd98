// What a mounted still camera shows: a folder per storage ("internal",
// "card") and the items under their file names, with the sizes of the files
// a download writes. Pure bookkeeping; the camera and the file system are
// elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkm37::tools {

// One item as the camera lists it (the fields of the library's attribute
// record that matter here).
struct ListedItem {
  int32_t index = 0;    // the item's number in its storage
  std::string name;     // the camera's name, as the attribute record holds it
  int32_t kind = 0;     // DCX_KIND_*
  uint32_t length = 0;  // the item length (the file size raised to 512)
  int32_t width = 0;    // picture size (raw pictures are saved at this size)
  int32_t height = 0;
};

// An item as a file of the mount.
struct MountedFile {
  int32_t selector = 0;  // 1 internal memory, 2 memory card
  int32_t index = 0;
  std::string name;    // its file name in the storage's folder
  uint64_t size = 0;   // what reading it gives (or at most, until `exact`)
  bool exact = false;  // the size is the real one
};

// The item's name as a file name: blanks dropped, control bytes, bytes above
// 0x7E and path separators as '_', and never "", "." or "..". The same name
// `zkm37 still get` writes.
std::string ItemFileName(std::string_view cameraName);

// The size of what a download of the item writes, and whether it is exact: a
// raw picture becomes a 24-bit bitmap file of its width and height (exact);
// any other item is saved as stored, at most its item length (the camera
// rounds it up to whole 512-byte blocks).
uint64_t DownloadSize(const ListedItem& item, bool* exact);

// The folder name of a storage selector: "internal", "card" (empty for others).
std::string_view StorageFolder(int32_t selector);

class StillMountTree {
 public:
  enum class Kind { kNone, kRoot, kFolder, kFile };
  struct Node {
    Kind kind = Kind::kNone;
    int32_t selector = 0;               // folders and files
    const MountedFile* file = nullptr;  // files
  };

  // Replaces the items of a storage. Names that two items share get "~2",
  // "~3" ... before the extension, in listing order.
  void SetStorage(int32_t selector, const std::vector<ListedItem>& items);

  // A path of the mount: "/", "/internal", "/card/CLIP0001.AVI".
  Node Find(std::string_view path) const;
  // The names in a folder (the root's are the storages'), in listing order.
  std::vector<std::string> List(std::string_view path) const;
  // Forgets a file (after the camera deleted it); false when there is none.
  bool Remove(std::string_view path);
  // Sets a file's real size (once it has been downloaded).
  bool SetExactSize(std::string_view path, uint64_t size);

 private:
  MountedFile* FindFile(std::string_view path);
  std::vector<MountedFile> storages_[2];
};

}  // namespace zkm37::tools
