// Feeds arbitrary camera names and paths to the tree of `zkm37 still mount`:
// every name it lists must be a plain, distinct file name that finds its item.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_target.h"
#include "tools/still_mount_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zkm37::tools::StillMountTree;
  // 16-byte records: the camera's name field; what is left is a path.
  std::vector<zkm37::tools::ListedItem> items;
  size_t at = 0;
  for (; at + 16 <= size && items.size() < 64; at += 16) {
    const std::string name(reinterpret_cast<const char*>(data + at), 16);
    items.push_back({static_cast<int32_t>(items.size()), name, data[at] % 6, 512, 4, 3});
  }
  StillMountTree tree;
  tree.SetStorage(1, items);
  const std::vector<std::string> names = tree.List("/internal");
  if (names.size() != items.size()) std::abort();
  std::set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        !seen.insert(name).second) {
      std::abort();
    }
    const StillMountTree::Node node = tree.Find("/internal/" + name);
    if (node.kind != StillMountTree::Kind::kFile || node.file->index != static_cast<int32_t>(i)) {
      std::abort();
    }
  }
  const std::string path(reinterpret_cast<const char*>(data + at), size - at);
  (void)tree.Find(path);
  (void)tree.List(path);
  (void)tree.SetExactSize(path, 1);
  (void)tree.Remove(path);
  return 0;
}
