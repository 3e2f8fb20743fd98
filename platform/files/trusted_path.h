// Whether a file may be trusted with what it says: code to load (page and
// extension libraries) or where code comes from (class registrations).
//
// A file is trusted when no user but root and the calling user can change it
// or swap it for another: the file and every folder above it belong to root or
// to the calling user and cannot be written by group or others. A folder that
// others may write but only the owner of an entry may rename or remove (the
// sticky bit, as on /tmp) is trusted above a trusted entry. Links are resolved
// first and the real path is what is checked.
#pragma once

#include <string>

namespace zkm37::files {

// Empty when `path` is trusted, else what is wrong with it, naming the file
// or folder at fault and who may write it ("/var/lib/zkm37/registry.db
// belongs to user 998, not to root or this user"). `resolved` (when given)
// receives the real path that was checked: the one to open.
std::string UntrustedBecause(const std::string& path, std::string* resolved = nullptr);

}  // namespace zkm37::files
