// Emulated still cameras kept in folders.
//
// A camera folder holds:
//   camera.conf        optional settings and faults (see ParseStillCameraConf)
//   internal/          the files of storage 0 (internal memory)
//   card/              the files of storage 1 (memory card); no folder = no card
//   card/.unformatted  present: the card answers 253 (unformatted) until it is
//                      formatted, which removes this file
//
// In a storage folder each file is one directory entry, listed in name order:
//   NAME.EXT                 a file (archive bit set), its size the file's size
//   NAME.EXT.deleted[-N]     a deleted entry (first byte 0xE5)
//   NAME.EXT.noarchive       an entry without the archive bit (attributes 0)
//   SUBDIR/                  a directory entry (attributes 0x10, size 0)
//   internal.entries   optional, beside the storage folders (card.entries too):
//                      raw 32-byte directory entries, listed after the folder's
//                      files exactly as they are, however malformed (a
//                      misbehaving camera); each one's file is its length in
//                      zero bytes
// Names must be 8.3 names (lower case is listed in upper case); other names and
// names starting with "." are not listed. When the host deletes a file (or
// erases the storage), the camera renames NAME.EXT to NAME.EXT.deleted, so the
// entry stays in the listing, marked deleted, as on the camera's own medium.
#pragma once

#include <string>
#include <string_view>

#include "emulator/still/still_camera.h"

namespace zkm37::emulator {

// camera.conf: one "key = value" per line; "#" starts a comment. Keys:
//   version = N                       firmware version (16 bits)
//   internal | card = present | absent | unformatted | error
//                                     the storage's answer to its selection
//                                     (the storage number, 254, 253 or 255)
//   STORAGE.select_result = N         answer N (0-255) to its selection instead
//   STORAGE.capacity = N              capacity in bytes
//   STORAGE.used = N                  bytes in use (default: the files' blocks)
//   STORAGE.extra_listing_bytes = N   zero bytes sent after the last entry
//   busy_ms.COMMAND = N               busy time after select, release, prepare,
//                                     stop, delete, erase, measure (capacity, level)
//   fail = COMMAND[:N], ...           the command stalls (only the next N times)
//   stuck_busy = COMMAND              the busy byte never clears after it
//   cut_transfer = N                  pipe transfers end after N bytes
//   pipe_ms = N                       each pipe read takes N ms (a slow link)
//   enumerate | open | pipe_open = fail | ok
//                                     the interface cannot be queried, its
//                                     control channel or its pipe cannot be opened
// COMMAND is one of the names of StillCommandName. Numbers are decimal or 0x
// hexadecimal. Unknown keys and bad values are errors (`why` says which line).
bool ParseStillCameraConf(std::string_view text, StillCameraConfig* config, std::string* why);
// A camera.conf is a few lines; a larger file is not read.
inline constexpr uint64_t kMaxStillCameraConfBytes = 1u << 20;

// Builds the camera of `folder`, wiring deletions and formats back to the
// folder. False, with `why`, when the folder or its camera.conf cannot be read.
bool LoadStillCameraFolder(const std::string& folder, StillCameraConfig* config, std::string* why);

// The directory entries of one storage folder (for tests and tools).
std::vector<StillEntry> ScanStorageFolder(const std::string& folder);

}  // namespace zkm37::emulator
