#include "platform/devices/device_namespace.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/files/account_names.h"
#include "platform/files/safe_file.h"

namespace zkm37::devices {
namespace {

// An entry file: "key=value" lines.
using Fields = std::map<std::string, std::string>;

// Entries are a few short lines.
constexpr uint64_t kMaxEntryBytes = 4096;

// A failed read gives an empty map, so OwnerAlive then answers false and SetDeviceInterfaceState
// reports the name as not found.
Fields ReadFields(const std::string& path) {
  Fields fields;
  std::string text;
  if (!files::ReadTextFile(path, kMaxEntryBytes, text)) return fields;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first '=', so a value may hold more of them: "socket=/a=b" gives
    // "socket" and "/a=b". Lines without '=' are skipped, and a repeated key keeps its last value.
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// When the process started, in clock ticks since boot (field 22 of
// /proc/PID/stat, after the command name, which may hold anything); empty
// when it cannot be read (gone, or hidden from this user).
std::string ProcessStart(int pid) {
  std::string stat;
  if (!files::ReadTextFile("/proc/" + std::to_string(pid) + "/stat", kMaxEntryBytes, stat)) {
    return {};
  }
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return {};
  std::istringstream rest(stat.substr(name + 1));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) return field;
  }
  return {};
}

// The entry's process is alive: its id is in use, and (where the entry says
// when its process started and this can be seen) by that same process, not by
// a later one that got the id again.
bool OwnerAlive(const Fields& fields) {
  const auto it = fields.find("pid");
  if (it == fields.end()) return false;
  const int pid = std::atoi(it->second.c_str());
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  const auto started = fields.find("started");
  if (started == fields.end()) return true;
  const std::string now = ProcessStart(pid);
  return now.empty() || now == started->second;
}

NTSTATUS RemoveEntry(const std::string& path) {
  return unlink(path.c_str()) == 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// A name becomes part of a file path and may be stored as a field value: '/', "." and ".." would
// lead out of the folder, and a newline would start another field.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    if (c == '/' || c == '\0' || c == '\n' || c == '=') return false;
  }
  return name != "." && name != "..";
}

// The category is used as a folder name, so only the two folders that Create makes are accepted.
bool ValidCategory(std::string_view category) {
  return category == kCategoryVideo || category == kCategoryCapture;
}

bool MemberOf(gid_t group) {
  if (getegid() == group) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.end();
}

// A folder this daemon made: the group gets it, then may enter and list it
// (never the set-group-id bit: service managers forbid it, and every entry
// gets its group explicitly anyway).
std::string GiveFolderToGroup(int fd, const std::string& path, gid_t group,
                              const std::string& groupName) {
  if (fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    const int error = errno;
    std::string why = path + ": cannot give it to group " + groupName + ": " + std::strerror(error);
    if (error == EPERM && geteuid() != 0 && !MemberOf(group)) {
      why += " (user " + files::UserName(geteuid()) + " is not a member of " + groupName +
             "; the daemon's user must be root or a member of the group it admits)";
    }
    return why;
  }
  if (fchmod(fd, 0750) != 0) {
    return path + ": cannot open it to group " + groupName +
           " (mode 0750): " + std::strerror(errno);
  }
  return {};
}

// A folder that was there before: used as it is, or refused with what to do.
std::string CheckFolderOpenToGroup(int fd, const std::string& path, gid_t group,
                                   const std::string& groupName) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return path + ": " + std::strerror(errno);
  if (st.st_gid == group && (st.st_mode & 050) == 050) return {};
  return path + " (group " + files::GroupName(st.st_gid) + ", mode " + files::ModeText(st.st_mode) +
         ") is not open to group " + groupName +
         ", and zkm37d changes no folder it did not make: open it to the group (chgrp " +
         groupName + " " + path + " && chmod 0750 " + path +
         "), remove it for zkm37d to make, or admit nobody else (--allow-group none)";
}

}  // namespace

// The first match wins, and a variable set to an empty string counts as unset. User 1000 with
// neither variable set gets /tmp/zkm37-1000. Nothing is created or checked here.
std::string DeviceNamespace::DefaultRoot() {
  if (const char* env = std::getenv("ZKM37_RUNTIME_DIR"); env && *env) return env;
  if (geteuid() == 0) return "/run/zkm37";
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    return std::string(xdg) + "/zkm37";
  }
  // A predictable name in a shared folder: safe only because the daemon
  // refuses it, and clients distrust it, unless it is this user's own.
  return "/tmp/zkm37-" + std::to_string(geteuid());
}

std::string DeviceNamespace::ClientRoot() {
  const std::string root = DefaultRoot();
  // An explicit setting is final even when its folder is missing, so that Open names that folder
  // in its message.
  if (const char* env = std::getenv("ZKM37_RUNTIME_DIR"); env && *env) return root;
  struct stat st {};
  // lstat also succeeds on a link whose target is missing; the link is then returned as the root,
  // and CheckFolder refuses it in Open.
  if (lstat(root.c_str(), &st) == 0) return root;
  return "/run/zkm37";
}

std::optional<uid_t> DeviceNamespace::DaemonUser() {
  // The installed service runs as the system user "zkm37" when there is one.
  const char* name = std::getenv("ZKM37_DAEMON_USER");
  if (!name || !*name) name = "zkm37";
  char* end = nullptr;
  const unsigned long number = std::strtoul(name, &end, 10);
  // A value of digits alone is the user id itself and needs no account: "54321" is read to its
  // end, while "zkm37" stops at the 'z' and goes on to the lookup by name.
  if (*end == '\0' && number <= UINT32_MAX) return static_cast<uid_t>(number);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is no error to getpwnam_r: it returns 0 and leaves `found` null, so both are
  // tested.
  if (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return found->pw_uid;
}

bool DeviceNamespace::TrustedUser(uid_t uid) {
  // An empty optional never equals a uid, so a missing daemon account adds no trusted user. The
  // account lookup comes last and runs only when the first two tests fail.
  return uid == 0 || uid == geteuid() || DaemonUser() == uid;
}

std::string DeviceNamespace::CheckFolder(const std::string& path, bool ownedBySelf) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a folder of its own";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (ownedBySelf ? st.st_uid != geteuid() : !TrustedUser(st.st_uid)) {
    return path + " belongs to user " + std::to_string(st.st_uid) + ", not to " +
           (ownedBySelf ? "this user (" + std::to_string(geteuid()) + ")"
                        : "root, this user or the daemon's user (ZKM37_DAEMON_USER)");
  }
  if ((st.st_mode & 022) != 0) {
    return path + " can be written by other users (mode " + files::ModeText(st.st_mode) + ")";
  }
  return {};
}

std::unique_ptr<DeviceNamespace> DeviceNamespace::Create(const std::string& root,
                                                         std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<DeviceNamespace> {
    if (error) *error = "runtime folder: " + why + "; refusing it";
    return nullptr;
  };
  // Only the last folder is ours: it is made private, its parents are left alone.
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(root).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::unique_ptr<DeviceNamespace> ns(new DeviceNamespace(root));
  const std::vector<std::string> folders = ns->Folders();
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string& path = folders[i];
    ns->made_[i] = mkdir(path.c_str(), 0700) == 0;
    if (!ns->made_[i] && errno != EEXIST) return fail(path + ": " + std::strerror(errno));
    if (std::string why = CheckFolder(path, true); !why.empty()) return fail(why);
  }
  return ns;
}

std::unique_ptr<DeviceNamespace> DeviceNamespace::Open(const std::string& root,
                                                       std::string* error) {
  struct stat st {};
  // A missing folder gets a message of its own; other lstat failures go on to CheckFolder, which
  // reports their cause.
  if (lstat(root.c_str(), &st) != 0 && errno == ENOENT) {
    if (error) *error = "no camera: is zkm37d running? (no runtime folder " + root + ")";
    return nullptr;
  }
  if (std::string why = CheckFolder(root, false); !why.empty()) {
    if (error) *error = "runtime folder not trusted: " + why;
    return nullptr;
  }
  return std::unique_ptr<DeviceNamespace>(new DeviceNamespace(root));
}

std::vector<std::string> DeviceNamespace::Folders() const {
  std::vector<std::string> folders{root_};
  for (const char* sub : kSubFolders) folders.push_back(root_ + "/" + sub);
  return folders;
}

std::string DeviceNamespace::ShareWithGroup(gid_t group, const std::string& groupName) {
  const std::vector<std::string> folders = Folders();
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string& path = folders[i];
    // The folder is opened without following a link, then looked at and
    // changed by its handle.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    const std::string why = made_[i] ? GiveFolderToGroup(fd, path, group, groupName)
                                     : CheckFolderOpenToGroup(fd, path, group, groupName);
    close(fd);
    if (!why.empty()) return why;
  }
  group_ = group;
  return {};
}

// Under "links", "\DosDevices\ZKM37" becomes root_/links/!DosDevices!ZKM37. The name must have
// passed ValidName first, since '/' and ".." are not caught here.
std::string DeviceNamespace::PathOf(std::string_view folder, std::string_view name) const {
  std::string file(name);
  std::replace(file.begin(), file.end(), '\\', '!');
  return root_ + "/" + std::string(folder) + "/" + file;
}

// Creates `path` exclusively with `fields`; a stale entry (owner gone) is
// replaced. The entry is written whole under a temporary name and put in
// place only where no entry is, so a reader never sees half an entry; shared
// with a group, it is the group's to read from the start.
NTSTATUS DeviceNamespace::CreateEntry(const std::string& path, Fields fields) const {
  fields["pid"] = std::to_string(getpid());
  if (const std::string started = ProcessStart(getpid()); !started.empty()) {
    fields["started"] = started;
  }
  std::ostringstream text;
  for (const auto& [k, v] : fields) text << k << '=' << v << '\n';
  files::WriteOptions options{.overwrite = false, .mode = 0644, .sync = false};
  if (group_) {
    options.mode = 0640;
    options.group = *group_;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const files::FileResult r = files::WriteFile(path, text.str(), options);
    if (r) return STATUS_SUCCESS;
    if (r.error != EEXIST) return STATUS_UNSUCCESSFUL;
    if (OwnerAlive(ReadFields(path))) return STATUS_OBJECT_NAME_COLLISION;
    unlink(path.c_str());  // stale: its process is gone
  }
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceNamespace::CreateSymbolicLink(std::string_view linkName, std::string_view target) {
  if (!ValidName(linkName) || !ValidName(target)) return STATUS_INVALID_PARAMETER;
  return CreateEntry(PathOf("links", linkName), {{"target", std::string(target)}});
}

NTSTATUS DeviceNamespace::DeleteSymbolicLink(std::string_view linkName) {
  if (!ValidName(linkName)) return STATUS_INVALID_PARAMETER;
  return RemoveEntry(PathOf("links", linkName));
}

// An invalid name, a missing entry and an entry without a target all give the same empty string.
std::string DeviceNamespace::ReadSymbolicLink(std::string_view linkName) {
  if (!ValidName(linkName)) return {};
  const auto fields = ReadFields(PathOf("links", linkName));
  const auto it = fields.find("target");
  return it == fields.end() ? std::string() : it->second;
}

NTSTATUS DeviceNamespace::RegisterDeviceInterface(std::string_view classGuid,
                                                  std::string_view deviceName,
                                                  std::string& interfaceLink) {
  if (!ValidName(classGuid) || !ValidName(deviceName)) return STATUS_INVALID_PARAMETER;
  std::string device(deviceName);
  std::replace(device.begin(), device.end(), '\\', '#');
  interfaceLink = "\\??\\" + device + "#" + std::string(classGuid);
  const NTSTATUS s = CreateEntry(
      PathOf("interfaces", interfaceLink),
      {{"class", std::string(classGuid)}, {"device", std::string(deviceName)}, {"enabled", "0"}});
  // After a collision the link would name an entry that another registration holds, so the caller
  // gets an empty one.
  if (!NT_SUCCESS(s)) interfaceLink.clear();
  return s;
}

NTSTATUS DeviceNamespace::SetDeviceInterfaceState(std::string_view interfaceLink, bool enabled) {
  if (!ValidName(interfaceLink)) return STATUS_INVALID_PARAMETER;
  const std::string path = PathOf("interfaces", interfaceLink);
  Fields fields = ReadFields(path);
  if (fields.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!enabled) return RemoveEntry(path);  // a disabled interface is gone for good
  fields["enabled"] = "1";
  // CreateEntry does not overwrite, and a live owner's entry would make it report a collision, so
  // the old file goes first. The new one carries the pid of the process that enables it.
  unlink(path.c_str());
  fields.erase("pid");
  return CreateEntry(path, fields);
}

NTSTATUS DeviceNamespace::Publish(std::string_view category, const PublishedDevice& device) {
  if (!ValidCategory(category) || !ValidName(device.name)) return STATUS_INVALID_PARAMETER;
  // These two are only stored as values, so '/' and '=' may stand in them; a newline would break
  // the line format. The caller's ownerPid is not used, as CreateEntry records the real one.
  if (device.socketPath.find('\n') != std::string::npos ||
      device.hardwareId.find('\n') != std::string::npos) {
    return STATUS_INVALID_PARAMETER;
  }
  return CreateEntry(PathOf(category, device.name),
                     {{"socket", device.socketPath}, {"hardware_id", device.hardwareId}});
}

NTSTATUS DeviceNamespace::Unpublish(std::string_view category, std::string_view name) {
  if (!ValidCategory(category) || !ValidName(name)) return STATUS_INVALID_PARAMETER;
  return RemoveEntry(PathOf(category, name));
}

std::vector<PublishedDevice> DeviceNamespace::List(std::string_view category) {
  std::vector<PublishedDevice> out;
  if (!ValidCategory(category)) return out;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry :
       std::filesystem::directory_iterator(root_ + "/" + std::string(category), ec)) {
    const std::string file = entry.path().filename().string();
    if (file.find(".tmp.") != std::string::npos) continue;
    const Fields fields = ReadFields(entry.path().string());
    // Passing this test also proves that "pid" is present, so the at("pid") below cannot throw.
    if (!OwnerAlive(fields)) continue;
    PublishedDevice d;
    d.name = file;
    std::replace(d.name.begin(), d.name.end(), '!', '\\');
    d.socketPath = fields.count("socket") ? fields.at("socket") : "";
    d.hardwareId = fields.count("hardware_id") ? fields.at("hardware_id") : "";
    d.ownerPid = std::atoi(fields.at("pid").c_str());
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

NTSTATUS DeviceNamespace::MarkDaemon() {
  // The mark needs no fields of its own: the pid that CreateEntry adds is all that DaemonProcess
  // reads.
  return CreateEntry(root_ + "/daemon", {});
}

NTSTATUS DeviceNamespace::UnmarkDaemon() {
  return RemoveEntry(root_ + "/daemon");
}

int DeviceNamespace::DaemonProcess() {
  const Fields fields = ReadFields(root_ + "/daemon");
  return OwnerAlive(fields) ? std::atoi(fields.at("pid").c_str()) : 0;
}

}  // namespace zkm37::devices
