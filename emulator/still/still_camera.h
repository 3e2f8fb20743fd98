// The emulated camera in still mode, from the camera's side of the wire.
//
// Two storages (0: internal memory, 1: memory card) hold files listed in
// FAT-style 32-byte directory entries. The camera answers the still-mode vendor
// requests on endpoint 0 and sends directory listings and file bytes on its
// bulk IN endpoint once a length request has armed them. Commands that the
// camera carries out in the background raise its busy byte for a while (virtual
// time under tests). It is strict about order, as firmware is: directory and
// file commands need a selected and prepared storage, most commands are refused
// while busy, and a request it does not know stalls.
//
// Requests (bmRequestType 0xC0 with data from the camera, 0x40 without):
//   6    index 0        IN 1   busy byte (0 idle, 1 busy)
//   8    index 0xFF     OUT    select storage `value` (0 or 1)
//   8    index 0xFF     IN 1   select result: the storage number when usable,
//                              253 unformatted, 254 absent, 255 camera error
//   8    index 0xF0     OUT    release storage `value`
//   8    index 0x1000   OUT    prepare file access on the selected storage
//   8    index 0x1000   IN 4   listing length (value 0 = every entry); arms it
//   8    index 0x1001   IN 4   file length of entry `value`; arms the file in
//                              whole 512-byte blocks (filler bytes are 0)
//   4    index 0        OUT    stop: drops the armed transfer
//   9    index 0x1001   OUT    delete entry `value` (its first byte becomes 0xE5)
//   9    index 1        OUT    erase: every file of the selected storage is
//                              deleted; a storage that answered 253 to the last
//                              selection is formatted (and emptied) instead
//   0x60 index 3        IN 4   capacity of the selected storage in bytes
//   0x60 index 4        IN 4   bytes in use on the selected storage
//   0xFF index 0        IN 2   firmware version
//   10   index 0        OUT    request 10 (accepted and counted)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/stilldrv/still_usb_device.h"

namespace zkm37::emulator {

// The camera's commands, named for fault injection and for the command log.
enum class StillCommand {
  kStatus,
  kSelect,
  kSelectResult,
  kRelease,
  kPrepare,
  kDirectorySize,
  kStartImage,
  kStopImage,
  kDelete,
  kErase,
  kCapacity,
  kLevel,
  kVersion,
  kRequest10,
  kPipe,  // a read of the bulk pipe
  kCount
};
inline constexpr size_t kStillCommandCount = static_cast<size_t>(StillCommand::kCount);

// "status", "select", "select_result", "release", "prepare", "directory_size",
// "start_image", "stop", "delete", "erase", "capacity", "level", "version",
// "request10", "pipe".
const char* StillCommandName(StillCommand command);
std::optional<StillCommand> StillCommandFromName(std::string_view name);

inline constexpr size_t kEntrySize = 32;
inline constexpr uint8_t kDeletedMark = 0xE5;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrDirectory = 0x10;

struct StillEntry {
  std::array<uint8_t, kEntrySize> raw{};  // the directory entry as listed
  std::vector<uint8_t> data;              // the file's bytes, when held in memory
  std::string file;                       // else a file read when the transfer is armed
};

// A directory entry: 8.3 name ("PICT0001.JPG", upper-case), attribute byte and
// size; false when the name is not a valid 8.3 name.
bool MakeEntry(std::string_view name, uint8_t attributes, uint32_t size,
               std::array<uint8_t, kEntrySize>* raw);
// A file held in memory, listed with the archive bit and its length.
StillEntry FileEntry(std::string_view name, std::vector<uint8_t> data);

enum class StorageState { kReady, kAbsent, kUnformatted, kError };

struct StillStorage {
  StorageState state = StorageState::kReady;
  std::optional<uint8_t> selectResult;  // answers this instead of the state's byte
  uint32_t capacity = 16u << 20;
  std::optional<uint32_t> used;    // bytes in use; else the live files' blocks
  uint32_t extraListingBytes = 0;  // zero bytes sent after the last entry
  std::vector<StillEntry> entries;
};

// How long the busy byte stays up after each background command.
struct StillTimings {
  uint32_t selectMs = 150;
  uint32_t releaseMs = 50;
  uint32_t prepareMs = 100;
  uint32_t stopMs = 50;
  uint32_t deleteMs = 500;
  uint32_t eraseMs = 2000;
  uint32_t measureMs = 100;  // capacity and level
};

struct StillFaults {
  // Per command: 0 answers, -1 stalls every time, n > 0 stalls the next n times.
  std::array<int, kStillCommandCount> failures{};
  // After this command the busy byte never clears.
  std::optional<StillCommand> stuckBusyAfter;
  // Every armed transfer ends after this many bytes; later reads time out.
  std::optional<uint32_t> cutTransferAfter;
  // Faults of the driver layer above the camera.
  bool enumerateFails = false;  // the interface cannot be queried
  bool openFails = false;       // the control channel cannot be opened
  bool pipeOpenFails = false;   // "PIPE00" cannot be opened
};

struct StillCameraConfig {
  uint16_t firmwareVersion = 0x0102;
  std::array<StillStorage, 2> storages;
  StillTimings timings;
  // Time each pipe read takes (a slow link), on the camera's clock.
  uint32_t pipeReadMs = 0;
  StillFaults faults;
  // Told about deletions and formats, so that a folder camera keeps them.
  std::function<void(int storage, size_t entryNumber, const StillEntry& entry)> onDeleted;
  std::function<void(int storage)> onFormatted;
};

class EmulatedStillCamera final : public stilldrv::StillUsbDevice {
 public:
  EmulatedStillCamera(kernel::Clock& clock, StillCameraConfig config);

  usb::ControlResult Control(const usb::ControlSetup& setup, std::span<uint8_t> data) override;
  usb::ControlResult BulkIn(std::span<uint8_t> data) override;

  // What the host sent, in order (failed and stalled requests included).
  std::vector<StillCommand> CommandLog() const;
  size_t CommandCount(StillCommand command) const;
  void ClearCommandLog();
  // Bytes the pipe still holds for the armed transfer.
  size_t ArmedBytes() const;
  // The camera's entries and state, for tests.
  StillStorage Storage(int storage) const;
  const StillCameraConfig& Config() const { return config_; }
  StillFaults& Faults() { return config_.faults; }

 private:
  usb::ControlResult Handle(StillCommand command, uint16_t value, std::span<uint8_t> data);
  bool Busy() const;
  void SetBusy(StillCommand command, uint32_t ms);
  bool FileEntryNumber(uint16_t entryNumber) const;
  uint32_t UsedBytes(const StillStorage& storage) const;
  void Arm(std::vector<uint8_t> bytes);
  void DeleteEntry(int storage, size_t entryNumber);

  kernel::Clock& clock_;
  StillCameraConfig config_;
  mutable std::mutex mutex_;
  uint64_t busyUntil_ = 0;
  bool stuck_ = false;
  int current_ = -1;  // the storage named by the last selection
  bool selected_ = false;
  bool prepared_ = false;
  uint8_t selectResult_ = 255;
  std::vector<uint8_t> armed_;
  size_t armedPos_ = 0;
  std::vector<StillCommand> log_;
};

}  // namespace zkm37::emulator
