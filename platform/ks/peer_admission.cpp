#include "platform/ks/peer_admission.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/account_names.h"

namespace zkm37::ks {

bool ReadPeerCredentials(int fd, PeerCredentials& peer) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  // These fields are already set if the group query below fails, so a false result can leave the
  // peer half filled.
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  peer.groups.clear();
  // The supplementary groups as they were when the peer connected; the
  // kernel says how many there are when the first guess is too small.
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 3; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      peer.groups = std::move(groups);
      return true;
    }
    if (errno != ERANGE) return false;
    // On ERANGE the kernel has put the needed size in bytes. For 100 groups that is 400, so the
    // next try has room for 101.
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return false;
}

bool MakeAdmissionRule(const std::string& groupName, AdmissionRule& rule, std::string& error) {
  rule = AdmissionRule{};
  rule.owner = geteuid();
  // With no group name the rule keeps an empty group, and Admits then accepts only root and the
  // owner.
  if (groupName.empty()) return true;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  // A missing group is not an error to getgrnam_r: it returns 0 and leaves found null, so both
  // results are tested.
  if (getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    error = "no group named " + groupName;
    return false;
  }
  rule.group = found->gr_gid;
  rule.groupName = groupName;
  return true;
}

bool Admits(const AdmissionRule& rule, const PeerCredentials& peer) {
  if (peer.uid == 0 || peer.uid == rule.owner) return true;
  if (!rule.group) return false;
  // The primary group is compared on its own because the supplementary list need not contain it.
  return peer.gid == *rule.group ||
         std::find(peer.groups.begin(), peer.groups.end(), *rule.group) != peer.groups.end();
}

std::string UserText(uid_t uid) {
  const std::string name = files::UserName(uid);
  const std::string number = std::to_string(uid);
  return name == number ? number : name + " (" + number + ")";
}

std::string RefusalText(const AdmissionRule& rule, const PeerCredentials& peer) {
  std::string text = "access denied: user " + UserText(peer.uid) +
                     " may not use these cameras; zkm37d admits root, its own user " +
                     UserText(rule.owner);
  if (rule.group) {
    text += " and the members of group " + rule.groupName + " (to join: sudo usermod -aG " +
            rule.groupName + " " + files::UserName(peer.uid) + ", then log in again)";
  }
  return text;
}

}  // namespace zkm37::ks
