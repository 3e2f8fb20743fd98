// Who may use the daemon's cameras: root, the daemon's own user and the
// members of one group (on Linux, the group that grants cameras is "video").
// A peer is judged by the kernel's record of the connecting process: its user,
// its primary group and its supplementary groups at the time it connected.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zkm37::ks {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

// The peer of a connected Unix socket. False when the kernel does not say.
bool ReadPeerCredentials(int fd, PeerCredentials& peer);

struct AdmissionRule {
  uid_t owner = 0;             // the daemon's own user
  std::optional<gid_t> group;  // members are admitted too; none: nobody else
  std::string groupName;       // for messages
};

// The rule of this process: its effective user, and `groupName` when not
// empty. False with a message when no such group exists.
bool MakeAdmissionRule(const std::string& groupName, AdmissionRule& rule, std::string& error);

bool Admits(const AdmissionRule& rule, const PeerCredentials& peer);

// What a refused peer is told: who may connect and how to become one of them.
std::string RefusalText(const AdmissionRule& rule, const PeerCredentials& peer);

// "alice (1000)", or the number alone when the user has no name.
std::string UserText(uid_t uid);

}  // namespace zkm37::ks
