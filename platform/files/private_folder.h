// A folder for a program's intermediate files that nobody else can enter:
// created with mode 0700 under a new, unpredictable name (mkdtemp), so a name
// another user planted in a shared folder such as /tmp is never used, and
// what is written inside can be neither read nor replaced by anyone else.
// Removed with everything in it when it goes out of scope.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/safe_file.h"

namespace zkm37::files {

// The user's temporary folder: $TMPDIR when it names a folder the user may
// write into, else /tmp.
std::string TemporaryFolder();

class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // Creates "PREFIX" + six random characters in `parent`.
  FileResult Create(const std::string& parent, std::string_view prefix);
  // Removes the files written into it and the folder itself.
  void Remove();

  bool exists() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of `name` inside it.
  std::string File(std::string_view name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

}  // namespace zkm37::files
