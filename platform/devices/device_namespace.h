// The device namespace: device names, symbolic links, device interfaces and
// the published cameras that applications find.
//
// It lives in a runtime folder ($ZKM37_RUNTIME_DIR, else /run/zkm37 for root,
// else $XDG_RUNTIME_DIR/zkm37, else /tmp/zkm37-UID), which the daemon creates
// private to itself and clients only read:
//   links/<name>        a symbolic link "\DosDevices\ZKM37" -> "\Device\ZKM37";
//                       creating one fails while it exists, so a second
//                       camera of the kind cannot take the first one's name
//   interfaces/<name>   a registered device interface and its enabled state
//   video/<name>        a published camera (also under capture/): a small
//   capture/<name>      text file naming its control socket and hardware id
// Names with backslashes are stored with each '\' as '!'. Entries carry the
// creating process's id; an entry whose process is gone is stale and is
// replaced, so a crashed daemon does not lock its camera's name forever.
#pragma once

#include <sys/types.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace zkm37::devices {

// Category folders of published cameras.
inline constexpr const char* kCategoryVideo = "video";
inline constexpr const char* kCategoryCapture = "capture";

struct PublishedDevice {
  std::string name;        // entry name within the category
  std::string socketPath;  // where the camera's requests are served
  std::string hardwareId;  // e.g. "USB\VID_7F5A&PID_0450"
  int ownerPid = 0;
};

class DeviceNamespace {
 public:
  // The daemon's namespace at `root`: creates the folder (mode 0700) and its
  // sub-folders, or takes existing ones only when they belong to this user
  // and no one else can write them; never changes an existing folder's mode.
  // nullptr and a reason on failure.
  static std::unique_ptr<DeviceNamespace> Create(const std::string& root, std::string* error);
  // A client's view of the namespace at `root`: changes nothing, and trusts
  // the folder only when it belongs to a trusted user (TrustedUser) and no
  // one else can write it. nullptr and a reason otherwise.
  static std::unique_ptr<DeviceNamespace> Open(const std::string& root, std::string* error);
  static std::string DefaultRoot();
  // Where a client looks: DefaultRoot() when that folder exists (a daemon of
  // this user's, or $ZKM37_RUNTIME_DIR), else the system service's /run/zkm37.
  static std::string ClientRoot();

  // The user the daemon runs as, when it is neither root nor the client's own
  // user: ZKM37_DAEMON_USER (a name or a number), else the system user "zkm37"
  // of the installed service, when it exists.
  static std::optional<uid_t> DaemonUser();
  // Root, this process's user, or the daemon's user.
  static bool TrustedUser(uid_t uid);
  // Empty when `path` is a folder (not a link) that no one but its owner may
  // write, owned by this user (ownedBySelf) or by a trusted user; else why not.
  static std::string CheckFolder(const std::string& path, bool ownedBySelf);

  const std::string& root() const { return root_; }

  // Lets the members of `group` (named `groupName` in messages) find the
  // published cameras. The folders Create made go to the group with mode
  // 0750 (which needs the daemon's user to be root or a member); a folder
  // that was there before must already be the group's and open to it, for it
  // is never changed. Every entry made from then on gets the group and mode
  // 0640. Empty, or why not and what to do.
  std::string ShareWithGroup(gid_t group, const std::string& groupName);

  // STATUS_OBJECT_NAME_COLLISION when the link exists (and its owner lives).
  NTSTATUS CreateSymbolicLink(std::string_view linkName, std::string_view target);
  NTSTATUS DeleteSymbolicLink(std::string_view linkName);
  // The target of a link, or empty when there is none.
  std::string ReadSymbolicLink(std::string_view linkName);

  // Registers an interface of a device class for a device; the interface's
  // symbolic link name comes back in `interfaceLink`. Registered disabled.
  NTSTATUS RegisterDeviceInterface(std::string_view classGuid, std::string_view deviceName,
                                   std::string& interfaceLink);
  NTSTATUS SetDeviceInterfaceState(std::string_view interfaceLink, bool enabled);

  // Publishes a camera under a category; replaces a stale entry of the same
  // name, refuses (STATUS_OBJECT_NAME_COLLISION) a live one.
  NTSTATUS Publish(std::string_view category, const PublishedDevice& device);
  NTSTATUS Unpublish(std::string_view category, std::string_view name);
  // The live cameras of a category, in name order (stale entries skipped).
  std::vector<PublishedDevice> List(std::string_view category);

  // The daemon's own entry: marks the namespace as served by this process
  // even while it publishes no camera. STATUS_OBJECT_NAME_COLLISION when
  // another live process holds it (a stale one is replaced).
  NTSTATUS MarkDaemon();
  NTSTATUS UnmarkDaemon();
  // The process id of the live daemon serving the namespace, or 0.
  int DaemonProcess();

 private:
  // The sub-folders Create makes under the root.
  static constexpr std::array<const char*, 4> kSubFolders{"links", "interfaces", kCategoryVideo,
                                                          kCategoryCapture};
  // The root, then each sub-folder.
  std::vector<std::string> Folders() const;

  explicit DeviceNamespace(std::string root) : root_(std::move(root)) {}
  std::string PathOf(std::string_view folder, std::string_view name) const;
  NTSTATUS CreateEntry(const std::string& path, std::map<std::string, std::string> fields) const;

  std::string root_;
  // Which of Folders() Create made itself (the others were there before).
  std::array<bool, 1 + kSubFolders.size()> made_{};
  std::optional<gid_t> group_;  // the group every new entry gets
};

}  // namespace zkm37::devices
