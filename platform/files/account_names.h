// How messages name a file's mode and the users and groups of the machine.
#pragma once

#include <sys/types.h>

#include <string>

namespace zkm37::files {

// Permission bits as four octal digits ("0750").
std::string ModeText(mode_t mode);
// The user's or group's name, or its number when it has none.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);

}  // namespace zkm37::files
