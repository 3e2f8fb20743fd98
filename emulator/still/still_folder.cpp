/*
 * Turns a folder on the host into the configuration of the emulated still camera, and keeps the
 * folder in step when the camera deletes files or formats a storage. Loading scans one subfolder
 * per storage, appends raw directory entries from optional ".entries" files and then applies
 * "camera.conf", so text settings win over what the folders imply. Everything is gathered in a
 * local configuration that replaces the caller's only once each step has succeeded. The callbacks
 * installed at the end write changes back as file names and markers, which the next scan reads
 * again.
 */
#include "emulator/still/still_folder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/files/safe_file.h"

namespace zkm37::emulator {
namespace fs = std::filesystem;
namespace {

// Indexed by storage number. The same words name the subfolders, the ".entries" files and the
// storage keys in camera.conf, so a change here alters all three.
constexpr const char* kStorageFolders[2] = {"internal", "card"};
// The leading dot matters: the scan skips dot names, so the marker is never listed as a file of
// the camera.
constexpr const char* kUnformattedMarker = ".unformatted";
constexpr uint32_t kMaxExtraListingBytes = 4u << 20;
// A raw listing holds at most 65535 entries.
constexpr uint64_t kMaxRawEntriesBytes = 65535 * kEntrySize;

// Stripping "\r" lets files with CRLF line ends parse like those with plain newlines.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Takes decimal or 0x-prefixed hex and writes *out only on success. The whole text must be digits:
// "12k" fails because parsing stops before the end, "-1" because the type is unsigned, and
// 4294967296 because it overflows. A bare "0x" is too short to count as a prefix and fails as
// decimal at the "x".
bool ParseU32(std::string_view text, uint32_t* out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *out = value;
  return true;
}

int StorageIndex(std::string_view name) {
  for (int i = 0; i < 2; ++i) {
    if (name == kStorageFolders[i]) return i;
  }
  return -1;
}

bool ParseSwitch(std::string_view value, bool* fails) {
  if (value == "fail")
    *fails = true;
  else if (value == "ok")
    *fails = false;
  else
    return false;
  return true;
}

// One "key = value" line; an empty string on success, else the reason.
std::string ApplySetting(std::string_view key, std::string_view value, StillCameraConfig* c) {
  uint32_t n = 0;
  // Parses the value into n and returns the reason on refusal. Callers must read n only after an
  // empty result, since an out-of-range number is stored in n before it is refused.
  const auto number = [&](uint32_t max) -> std::string {
    if (!ParseU32(value, &n) || n > max) {
      return "'" + std::string(value) + "' is not a number from 0 to " + std::to_string(max);
    }
    return {};
  };
  if (key == "version") {
    if (auto e = number(0xFFFF); !e.empty()) return e;
    c->firmwareVersion = static_cast<uint16_t>(n);
    return {};
  }
  if (const int s = StorageIndex(key); s >= 0) {
    StillStorage& storage = c->storages[static_cast<size_t>(s)];
    if (value == "present")
      storage.state = StorageState::kReady;
    else if (value == "absent")
      storage.state = StorageState::kAbsent;
    else if (value == "unformatted")
      storage.state = StorageState::kUnformatted;
    else if (value == "error")
      storage.state = StorageState::kError;
    else
      return "storage state must be present, absent, unformatted or error";
    return {};
  }
  // Dotted keys are either a storage field, such as "card.used", or a busy time, such as
  // "busy_ms.erase". Each branch returns, so a dotted key never reaches the plain keys below.
  if (const auto dot = key.find('.'); dot != std::string_view::npos) {
    const std::string_view head = key.substr(0, dot);
    const std::string_view field = key.substr(dot + 1);
    if (const int s = StorageIndex(head); s >= 0) {
      StillStorage& storage = c->storages[static_cast<size_t>(s)];
      if (field == "select_result") {
        if (auto e = number(255); !e.empty()) return e;
        storage.selectResult = static_cast<uint8_t>(n);
      } else if (field == "capacity") {
        if (auto e = number(UINT32_MAX); !e.empty()) return e;
        storage.capacity = n;
      } else if (field == "used") {
        if (auto e = number(UINT32_MAX); !e.empty()) return e;
        storage.used = n;
      } else if (field == "extra_listing_bytes") {
        if (auto e = number(kMaxExtraListingBytes); !e.empty()) return e;
        storage.extraListingBytes = n;
      } else {
        return "unknown storage setting '" + std::string(field) + "'";
      }
      return {};
    }
    if (head == "busy_ms") {
      StillTimings& t = c->timings;
      uint32_t* target = field == "select"    ? &t.selectMs
                         : field == "release" ? &t.releaseMs
                         : field == "prepare" ? &t.prepareMs
                         : field == "stop"    ? &t.stopMs
                         : field == "delete"  ? &t.deleteMs
                         : field == "erase"   ? &t.eraseMs
                         : field == "measure" ? &t.measureMs
                                              : nullptr;
      if (!target) return "unknown busy time '" + std::string(field) + "'";
      if (auto e = number(3600000); !e.empty()) return e;
      *target = n;
      return {};
    }
    return "unknown key '" + std::string(key) + "'";
  }
  // Comma-separated commands, each with an optional count; without one, the command stalls every
  // time (-1). For "select:2, status" the first pass stores 2 for select and the second stores -1
  // for status. Items before a bad one have already been stored when the reason is returned.
  if (key == "fail") {
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = Trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      int count = -1;
      if (const auto colon = item.find(':'); colon != std::string_view::npos) {
        uint32_t times = 0;
        // Zero is refused because a stored 0 means that the command answers normally. The upper
        // limit keeps the cast to int in range.
        if (!ParseU32(Trim(item.substr(colon + 1)), &times) || times == 0 || times > 1000000) {
          return "bad count in '" + std::string(item) + "'";
        }
        count = static_cast<int>(times);
        item = Trim(item.substr(0, colon));
      }
      const auto command = StillCommandFromName(item);
      if (!command) return "unknown command '" + std::string(item) + "'";
      c->faults.failures[static_cast<size_t>(*command)] = count;
    }
    return {};
  }
  if (key == "stuck_busy") {
    const auto command = StillCommandFromName(value);
    if (!command) return "unknown command '" + std::string(value) + "'";
    c->faults.stuckBusyAfter = command;
    return {};
  }
  if (key == "pipe_ms") {
    if (auto e = number(60000); !e.empty()) return e;
    c->pipeReadMs = n;
    return {};
  }
  if (key == "cut_transfer") {
    if (auto e = number(UINT32_MAX); !e.empty()) return e;
    c->faults.cutTransferAfter = n;
    return {};
  }
  bool* flag = key == "enumerate"   ? &c->faults.enumerateFails
               : key == "open"      ? &c->faults.openFails
               : key == "pipe_open" ? &c->faults.pipeOpenFails
                                    : nullptr;
  if (flag) {
    if (!ParseSwitch(value, flag)) return "value must be fail or ok";
    return {};
  }
  return "unknown key '" + std::string(key) + "'";
}

// Changes ASCII letters only, whatever the locale; other bytes pass through for MakeEntry to
// judge.
std::string Upper(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return s;
}

// Strips a ".deleted" or ".deleted-N" suffix.
bool StripDeleted(std::string* name) {
  // Searches from the right, so only the last suffix goes: "A.JPG.deleted-2" leaves the tail "-2"
  // and becomes "A.JPG". On false the name is unchanged, which the scan relies on when it tries
  // the suffixes in turn.
  const auto pos = name->rfind(".deleted");
  if (pos == std::string::npos) return false;
  const std::string_view tail = std::string_view(*name).substr(pos + 8);
  if (!tail.empty()) {
    if (tail[0] != '-' || tail.size() == 1) return false;
    if (!std::all_of(tail.begin() + 1, tail.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; })) {
      return false;
    }
  }
  name->resize(pos);
  return true;
}

// The name must be longer than the suffix, so stripping never leaves it empty.
bool StripSuffix(std::string* name, std::string_view suffix) {
  if (name->size() <= suffix.size() || !std::string_view(*name).ends_with(suffix)) return false;
  name->resize(name->size() - suffix.size());
  return true;
}

struct Scanned {
  std::string sortKey;
  StillEntry entry;
};

// Renames a deleted file so that it stays listed as a deleted entry.
void KeepDeleted(const StillEntry& entry) {
  // Entries that came from an ".entries" file have no host file behind them, so there is nothing
  // to rename.
  if (entry.file.empty()) return;
  std::string target = entry.file + ".deleted";
  std::error_code ec;
  // The plain suffix may be taken by an earlier deletion of a file with the same name; numbering
  // then starts at 2, giving ".deleted-2", ".deleted-3" and so on.
  for (int n = 2; fs::exists(target, ec) && n < 10000; ++n) {
    target = entry.file + ".deleted-" + std::to_string(n);
  }
  fs::rename(entry.file, target, ec);
}

}  // namespace

// Stops at the first bad line and reports its number, counting blank and comment lines too.
// Settings from the lines before it are already in *config by then, so a caller that needs all or
// nothing must pass a scratch copy.
bool ParseStillCameraConf(std::string_view text, StillCameraConfig* config, std::string* why) {
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    // A "#" starts a comment anywhere in the line, so no value can contain one.
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const auto eq = line.find('=');
    std::string reason;
    if (eq == std::string_view::npos) {
      reason = "expected 'key = value'";
    } else {
      reason = ApplySetting(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), config);
    }
    if (!reason.empty()) {
      if (why) *why = "line " + std::to_string(lineNumber) + ": " + reason;
      return false;
    }
  }
  return true;
}

// A folder that cannot be opened gives an empty list, not an error. Items are skipped when their
// name does not fit 8.3 or when they are neither a directory nor a regular file.
std::vector<StillEntry> ScanStorageFolder(const std::string& folder) {
  std::vector<Scanned> scanned;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& item = *it;
    std::string name = item.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code statError;
    Scanned s;
    if (item.is_directory(statError)) {
      if (!MakeEntry(Upper(name), kAttrDirectory, 0, &s.entry.raw)) continue;
      s.sortKey = Upper(name) + "\x01";
    } else if (item.is_regular_file(statError)) {
      const uintmax_t size = item.file_size(statError);
      // The size field of a directory entry has 32 bits, so larger files cannot be listed.
      if (statError || size > UINT32_MAX) continue;
      bool deleted = false;
      bool noArchive = false;
      // The two suffixes may come in either order, each taken once. With "a.jpg.deleted.noarchive"
      // the first pass strips only ".noarchive", as ".deleted" is not yet at the end; the second
      // pass then strips ".deleted".
      for (bool again = true; again;) {
        again = false;
        if (!deleted && StripDeleted(&name)) deleted = again = true;
        if (!noArchive && StripSuffix(&name, ".noarchive")) noArchive = again = true;
      }
      const std::string listed = Upper(name);
      if (!MakeEntry(listed, noArchive ? 0 : kAttrArchive, static_cast<uint32_t>(size),
                     &s.entry.raw)) {
        continue;
      }
      // The mark overwrites the first letter of the name, so it goes in after MakeEntry has
      // checked the full name. The sort key still holds that letter.
      if (deleted) s.entry.raw[0] = kDeletedMark;
      s.entry.file = item.path().string();
      s.sortKey = listed + (deleted ? "\x02" : "\x01");
    } else {
      continue;
    }
    scanned.push_back(std::move(s));
  }
  // Directory iteration has no fixed order, while the host addresses entries by position, so
  // sorting keeps the numbering repeatable. The trailing byte puts a live file before a deleted
  // one of the same name.
  std::sort(scanned.begin(), scanned.end(),
            [](const Scanned& a, const Scanned& b) { return a.sortKey < b.sortKey; });
  std::vector<StillEntry> entries;
  entries.reserve(scanned.size());
  for (auto& s : scanned) entries.push_back(std::move(s.entry));
  return entries;
}

bool LoadStillCameraFolder(const std::string& folder, StillCameraConfig* config, std::string* why) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (why) *why = folder + ": no such folder";
    return false;
  }
  StillCameraConfig c;
  for (int s = 0; s < 2; ++s) {
    const fs::path path = fs::path(folder) / kStorageFolders[s];
    StillStorage& storage = c.storages[static_cast<size_t>(s)];
    if (fs::is_directory(path, ec)) {
      storage.entries = ScanStorageFolder(path.string());
      if (fs::exists(path / kUnformattedMarker, ec)) storage.state = StorageState::kUnformatted;
    } else if (s == 1) {
      storage.state = StorageState::kAbsent;
    }
  }
  // Set before camera.conf is read, so that "card.capacity" can still override it.
  c.storages[1].capacity = 64u << 20;

  for (int s = 0; s < 2; ++s) {
    const fs::path path = fs::path(folder) / (std::string(kStorageFolders[s]) + ".entries");
    // Looks at the link itself, so a dangling symlink counts as present and goes on to the read
    // instead of being passed over as absent.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    std::vector<uint8_t> raw;
    if (const files::FileResult r = files::ReadFile(path.string(), kMaxRawEntriesBytes, raw); !r) {
      if (why) *why = r.message;
      return false;
    }
    if (raw.size() % kEntrySize != 0) {
      if (why) *why = path.string() + ": not a whole number of 32-byte entries";
      return false;
    }
    StillStorage& storage = c.storages[static_cast<size_t>(s)];
    // Raw entries follow the scanned files and so take the numbers after them. They carry neither
    // bytes nor a host file.
    for (size_t at = 0; at < raw.size(); at += kEntrySize) {
      StillEntry entry;
      std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), kEntrySize, entry.raw.begin());
      storage.entries.push_back(std::move(entry));
    }
  }

  const fs::path confPath = fs::path(folder) / "camera.conf";
  if (fs::exists(fs::symlink_status(confPath, ec))) {
    std::string text;
    if (const files::FileResult r =
            files::ReadTextFile(confPath.string(), kMaxStillCameraConfBytes, text);
        !r) {
      if (why) *why = r.message;
      return false;
    }
    std::string reason;
    if (!ParseStillCameraConf(text, &c, &reason)) {
      if (why) *why = confPath.string() + ": " + reason;
      return false;
    }
  }

  c.onDeleted = [](int, size_t, const StillEntry& entry) { KeepDeleted(entry); };
  // Copies the folder name, because the callback lives on in the configuration after this function
  // returns. Removing the marker makes the next load see a formatted storage.
  c.onFormatted = [folder](int storage) {
    std::error_code error;
    const fs::path path = fs::path(folder) / kStorageFolders[storage];
    fs::create_directories(path, error);
    fs::remove(path / kUnformattedMarker, error);
  };
  *config = std::move(c);
  return true;
}

}  // namespace zkm37::emulator
