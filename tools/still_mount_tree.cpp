#include "tools/still_mount_tree.h"

#include <algorithm>

#include "zkm37api.h"

namespace zkm37::tools {
namespace {

constexpr std::string_view kFolders[2] = {"internal", "card"};

// "/internal/NAME" as the storage's slot (0 or 1) and the name; the slot is
// -1 when the path names no storage.
int SplitPath(std::string_view path, std::string_view* rest) {
  if (path.empty() || path[0] != '/') return -1;
  path.remove_prefix(1);
  const size_t slash = path.find('/');
  const std::string_view folder = path.substr(0, slash);
  *rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  for (int slot = 0; slot < 2; ++slot) {
    if (folder == kFolders[slot]) return slot;
  }
  return -1;
}

std::string WithSuffix(const std::string& name, int number) {
  const size_t dot = name.rfind('.');
  const size_t at = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, at) + "~" + std::to_string(number) + name.substr(at);
}

}  // namespace

std::string ItemFileName(std::string_view cameraName) {
  std::string out;
  for (const char c : cameraName) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch == '\0') break;
    if (ch == ' ') continue;
    out += (ch < 0x20 || ch >= 0x7F || ch == '/' || ch == '\\') ? '_' : static_cast<char>(ch);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

uint64_t DownloadSize(const ListedItem& item, bool* exact) {
  if (item.kind == DCX_KIND_BITMAP && item.width > 0 && item.height > 0) {
    // A 14-byte file header, a 40-byte information header, then bottom-up
    // rows of 3 bytes a pixel padded to 4 bytes.
    const uint64_t stride = (uint64_t{static_cast<uint32_t>(item.width)} * 3 + 3) / 4 * 4;
    *exact = true;
    return 14 + 40 + stride * static_cast<uint32_t>(item.height);
  }
  *exact = false;
  return item.length;
}

std::string_view StorageFolder(int32_t selector) {
  return selector == DCX_STORAGE_INTERNAL ? kFolders[0]
         : selector == DCX_STORAGE_CARD   ? kFolders[1]
                                          : std::string_view{};
}

void StillMountTree::SetStorage(int32_t selector, const std::vector<ListedItem>& items) {
  if (selector != DCX_STORAGE_INTERNAL && selector != DCX_STORAGE_CARD) return;
  std::vector<MountedFile>& files = storages_[selector - 1];
  files.clear();
  for (const ListedItem& item : items) {
    MountedFile file;
    file.selector = selector;
    file.index = item.index;
    file.size = DownloadSize(item, &file.exact);
    const std::string base = ItemFileName(item.name);
    file.name = base;
    const auto taken = [&](const std::string& name) {
      return std::any_of(files.begin(), files.end(),
                         [&](const MountedFile& f) { return f.name == name; });
    };
    for (int number = 2; taken(file.name); ++number) file.name = WithSuffix(base, number);
    files.push_back(std::move(file));
  }
}

StillMountTree::Node StillMountTree::Find(std::string_view path) const {
  if (path == "/") return {Kind::kRoot, 0, nullptr};
  std::string_view rest;
  const int slot = SplitPath(path, &rest);
  if (slot < 0) return {};
  if (rest.empty()) {
    // "/internal" and "/internal/" name the folder.
    return {Kind::kFolder, slot + 1, nullptr};
  }
  for (const MountedFile& file : storages_[slot]) {
    if (file.name == rest) return {Kind::kFile, slot + 1, &file};
  }
  return {};
}

std::vector<std::string> StillMountTree::List(std::string_view path) const {
  const Node node = Find(path);
  std::vector<std::string> names;
  if (node.kind == Kind::kRoot) {
    names.assign(std::begin(kFolders), std::end(kFolders));
  } else if (node.kind == Kind::kFolder) {
    for (const MountedFile& file : storages_[node.selector - 1]) names.push_back(file.name);
  }
  return names;
}

MountedFile* StillMountTree::FindFile(std::string_view path) {
  const Node node = Find(path);
  return node.kind == Kind::kFile ? const_cast<MountedFile*>(node.file) : nullptr;
}

bool StillMountTree::Remove(std::string_view path) {
  const MountedFile* file = FindFile(path);
  if (!file) return false;
  std::vector<MountedFile>& files = storages_[file->selector - 1];
  files.erase(files.begin() + (file - files.data()));
  return true;
}

bool StillMountTree::SetExactSize(std::string_view path, uint64_t size) {
  MountedFile* file = FindFile(path);
  if (!file) return false;
  file->size = size;
  file->exact = true;
  return true;
}

}  // namespace zkm37::tools
