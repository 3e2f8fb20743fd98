/*
 * Plays the camera's side of the USB exchange. Control recognises a request, logs it, applies any
 * configured failure and lets Handle act on the storages; listings and pictures are placed in
 * armed_, which BulkIn hands out piece by piece. A host selects a storage, prepares it, asks for
 * the directory or a picture and then reads the pipe, waiting out the busy time after the commands
 * that set one. The public calls hold mutex_ while they use the state, and the helpers beneath
 * them take no lock of their own.
 */
#include "emulator/still/still_camera.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/byte_io.h"

namespace zkm37::emulator {
namespace {

// The order must match the StillCommand values, as both name conversions use the value as an
// index.
constexpr const char* kCommandNames[kStillCommandCount] = {
    "status",         "select",      "select_result", "release",   "prepare",
    "directory_size", "start_image", "stop",          "delete",    "erase",
    "capacity",       "level",       "version",       "request10", "pipe"};

constexpr uint32_t kBlock = 512;

uint64_t RoundToBlock(uint32_t size) {
  // 0 stays 0, 1 becomes 512 and 513 becomes 1024. The 64-bit sum keeps sizes near the 32-bit
  // limit from wrapping.
  return (uint64_t{size} + kBlock - 1) / kBlock * kBlock;
}

bool IsNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

uint32_t EntrySize(const StillEntry& entry) {
  // This is the size stored in the directory entry, which need not equal the length of the data
  // held for it.
  return LoadLe32(&entry.raw[28]);
}

bool IsLiveFile(const StillEntry& entry) {
  return entry.raw[0] != kDeletedMark && (entry.raw[11] & kAttrDirectory) == 0;
}

usb::ControlResult Stall() {
  return {usb::UsbStatus::kStall, 0};
}

// Answers an IN request with the low `size` bytes of `value`.
usb::ControlResult Answer(std::span<uint8_t> data, uint32_t value, size_t size) {
  // Without room for a single byte the request stalls. A shorter buffer gets the low bytes:
  // 0x00010203 into two bytes gives 03 02.
  if (data.empty()) return Stall();
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  const size_t n = std::min(data.size(), size);
  std::memcpy(data.data(), bytes, n);
  return {usb::UsbStatus::kSuccess, n};
}

// Maps a vendor request to a command by request number, index and direction. The direction
// matters: request 8 with index 0xFF is a select when sent OUT and a query of its result when sent
// IN. Anything else gives no command.
std::optional<StillCommand> Classify(const usb::ControlSetup& setup) {
  if ((setup.requestType & 0x60) != usb::kTypeVendor) return std::nullopt;
  const bool in = (setup.requestType & usb::kDirIn) != 0;
  switch (setup.request) {
    case 6:
      if (in && setup.index == 0) return StillCommand::kStatus;
      break;
    case 8:
      if (setup.index == 0xFF) return in ? StillCommand::kSelectResult : StillCommand::kSelect;
      if (setup.index == 0xF0 && !in) return StillCommand::kRelease;
      if (setup.index == 0x1000) return in ? StillCommand::kDirectorySize : StillCommand::kPrepare;
      if (setup.index == 0x1001 && in) return StillCommand::kStartImage;
      break;
    case 4:
      if (!in && setup.index == 0) return StillCommand::kStopImage;
      break;
    case 9:
      if (!in && setup.index == 0x1001) return StillCommand::kDelete;
      if (!in && setup.index == 1) return StillCommand::kErase;
      break;
    case 0x60:
      if (in && setup.index == 3) return StillCommand::kCapacity;
      if (in && setup.index == 4) return StillCommand::kLevel;
      break;
    case 0xFF:
      if (in && setup.index == 0) return StillCommand::kVersion;
      break;
    case 10:
      if (!in && setup.index == 0) return StillCommand::kRequest10;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

const char* StillCommandName(StillCommand command) {
  const auto i = static_cast<size_t>(command);
  return i < kStillCommandCount ? kCommandNames[i] : "?";
}

std::optional<StillCommand> StillCommandFromName(std::string_view name) {
  for (size_t i = 0; i < kStillCommandCount; ++i) {
    if (name == kCommandNames[i]) return static_cast<StillCommand>(i);
  }
  return std::nullopt;
}

// Writes a directory entry with the name padded by spaces to 8 + 3 bytes, so "A.B" has its
// extension at byte 8. All checks come before the first write, so raw is unchanged when the name
// is refused.
bool MakeEntry(std::string_view name, uint8_t attributes, uint32_t size,
               std::array<uint8_t, kEntrySize>* raw) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  // Refuses a trailing dot. A second dot falls into the extension, where IsNameChar refuses it.
  if (dot != std::string_view::npos && ext.empty()) return false;
  if (!std::all_of(base.begin(), base.end(), IsNameChar) ||
      !std::all_of(ext.begin(), ext.end(), IsNameChar)) {
    return false;
  }
  raw->fill(0);
  std::memset(raw->data(), ' ', 11);
  std::memcpy(raw->data(), base.data(), base.size());
  std::memcpy(raw->data() + 8, ext.data(), ext.size());
  (*raw)[11] = attributes;
  StoreLe32(&(*raw)[28], size);
  return true;
}

StillEntry FileEntry(std::string_view name, std::vector<uint8_t> data) {
  StillEntry entry;
  // Has to run before the move below, which would leave the size at zero.
  MakeEntry(name, kAttrArchive, static_cast<uint32_t>(data.size()), &entry.raw);
  entry.data = std::move(data);
  return entry;
}

EmulatedStillCamera::EmulatedStillCamera(kernel::Clock& clock, StillCameraConfig config)
    : clock_(clock), config_(std::move(config)) {}

bool EmulatedStillCamera::Busy() const {
  return stuck_ || clock_.NowMs() < busyUntil_;
}

void EmulatedStillCamera::SetBusy(StillCommand command, uint32_t ms) {
  // The later end wins, so a short command can't cut an earlier wait: busy until 500, a 50 ms stop
  // at 100 still leaves 500.
  busyUntil_ = std::max(busyUntil_, clock_.NowMs() + ms);
  // Once set, Busy is true whatever the clock says.
  if (config_.faults.stuckBusyAfter == command) stuck_ = true;
}

void EmulatedStillCamera::Arm(std::vector<uint8_t> bytes) {
  // The cut shortens only what the pipe delivers; the length answered to the host remains the full
  // one, so the host runs into a timeout partway.
  if (config_.faults.cutTransferAfter && bytes.size() > *config_.faults.cutTransferAfter) {
    bytes.resize(*config_.faults.cutTransferAfter);
  }
  // Replaces whatever was left of the previous transfer; arming an empty vector cancels it.
  armed_ = std::move(bytes);
  armedPos_ = 0;
}

// The number is the entry's place in the listing, with deleted entries counted. Deleted entries,
// directories and empty files are refused.
bool EmulatedStillCamera::FileEntryNumber(uint16_t entryNumber) const {
  if (current_ < 0) return false;
  const auto& entries = config_.storages[static_cast<size_t>(current_)].entries;
  if (entryNumber >= entries.size()) return false;
  const StillEntry& entry = entries[entryNumber];
  return IsLiveFile(entry) && EntrySize(entry) != 0;
}

// A configured figure takes precedence. Otherwise live files count in whole blocks, so files of 1
// and 513 bytes use 1536, capped at the capacity.
uint32_t EmulatedStillCamera::UsedBytes(const StillStorage& storage) const {
  if (storage.used) return *storage.used;
  uint64_t used = 0;
  for (const auto& entry : storage.entries) {
    if (IsLiveFile(entry)) used += RoundToBlock(EntrySize(entry));
  }
  return static_cast<uint32_t>(std::min<uint64_t>(used, storage.capacity));
}

void EmulatedStillCamera::DeleteEntry(int storage, size_t entryNumber) {
  StillEntry& entry = config_.storages[static_cast<size_t>(storage)].entries[entryNumber];
  // The entry is marked and kept in the list, so the numbers of the entries after it don't shift.
  entry.raw[0] = kDeletedMark;
  if (config_.onDeleted) config_.onDeleted(storage, entryNumber, entry);
}

usb::ControlResult EmulatedStillCamera::Control(const usb::ControlSetup& setup,
                                                std::span<uint8_t> data) {
  std::lock_guard lock(mutex_);
  const auto command = Classify(setup);
  if (!command) return Stall();
  // Logged before the failure check, so the log includes requests that were made to fail or that
  // stall later.
  log_.push_back(*command);
  int& failures = config_.faults.failures[static_cast<size_t>(*command)];
  // A positive count stalls that many requests and then lets them through; a negative one is never
  // counted down and stalls them all.
  if (failures != 0) {
    if (failures > 0) --failures;
    return Stall();
  }
  return Handle(*command, setup.value, data.first(std::min<size_t>(data.size(), setup.length)));
}

usb::ControlResult EmulatedStillCamera::Handle(StillCommand command, uint16_t value,
                                               std::span<uint8_t> data) {
  const StillTimings& t = config_.timings;
  switch (command) {
    case StillCommand::kStatus:
      // Answered even while busy, so a host can poll for the end of the wait.
      return Answer(data, Busy() ? 1 : 0, 1);

    case StillCommand::kSelect: {
      if (value > 1 || Busy()) return Stall();
      // Selecting the same storage again is allowed; switching needs a release first.
      if (selected_ && current_ != value) return Stall();  // the other one is still selected
      const StillStorage& storage = config_.storages[value];
      uint8_t result = static_cast<uint8_t>(value);
      switch (storage.state) {
        case StorageState::kReady:
          break;
        case StorageState::kUnformatted:
          result = 253;
          break;
        case StorageState::kAbsent:
          result = 254;
          break;
        case StorageState::kError:
          result = 255;
          break;
      }
      // A configured result overrides the one derived from the state, and so also decides whether
      // the storage counts as selected.
      if (storage.selectResult) result = *storage.selectResult;
      // Set even when the selection fails, because formatting through kErase needs to know which
      // storage was tried.
      current_ = value;
      selectResult_ = result;
      selected_ = result <= 1;
      // A new selection drops the earlier prepare and any pending transfer.
      prepared_ = false;
      Arm({});
      SetBusy(command, t.selectMs);
      return {usb::UsbStatus::kSuccess, 0};
    }

    case StillCommand::kSelectResult:
      if (Busy()) return Stall();
      return Answer(data, selectResult_, 1);

    case StillCommand::kRelease:
      if (value > 1 || Busy()) return Stall();
      // Releasing a storage that isn't selected succeeds without changing anything or becoming
      // busy.
      if (selected_ && current_ == value) {
        selected_ = false;
        prepared_ = false;
        Arm({});
        SetBusy(command, t.releaseMs);
      }
      return {usb::UsbStatus::kSuccess, 0};

    case StillCommand::kPrepare:
      if (Busy() || !selected_) return Stall();
      prepared_ = true;
      SetBusy(command, t.prepareMs);
      return {usb::UsbStatus::kSuccess, 0};

    case StillCommand::kDirectorySize: {
      if (Busy() || !prepared_ || value != 0) return Stall();
      const StillStorage& storage = config_.storages[static_cast<size_t>(current_)];
      std::vector<uint8_t> listing;
      listing.reserve(storage.entries.size() * kEntrySize + storage.extraListingBytes);
      for (const auto& entry : storage.entries) {
        listing.insert(listing.end(), entry.raw.begin(), entry.raw.end());
      }
      listing.resize(listing.size() + storage.extraListingBytes, 0);
      // Taken before Arm, which empties the vector and may cut the bytes.
      const auto length = static_cast<uint32_t>(listing.size());
      Arm(std::move(listing));
      return Answer(data, length, 4);
    }

    case StillCommand::kStartImage: {
      if (Busy() || !prepared_ || !FileEntryNumber(value)) return Stall();
      const StillEntry& entry = config_.storages[static_cast<size_t>(current_)].entries[value];
      const uint32_t size = EntrySize(entry);
      std::vector<uint8_t> bytes;
      if (!entry.file.empty()) {
        std::ifstream in(entry.file, std::ios::binary);
        if (!in) return Stall();
        bytes.resize(size);
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        // Keeps only the bytes actually read. For an entry size of 1000 and a file of 700 bytes,
        // the resize below fills up with zeros to 1024, and the answer is still 1000.
        bytes.resize(static_cast<size_t>(in.gcount()));
      } else {
        bytes.assign(entry.data.begin(),
                     entry.data.begin() + std::min<size_t>(entry.data.size(), size));
      }
      bytes.resize(RoundToBlock(size), 0);  // whole blocks, filler 0
      Arm(std::move(bytes));
      return Answer(data, size, 4);
    }

    // Accepted while busy and with nothing armed, so a host can stop at any point.
    case StillCommand::kStopImage:
      Arm({});
      SetBusy(command, t.stopMs);
      return {usb::UsbStatus::kSuccess, 0};

    case StillCommand::kDelete:
      if (Busy() || !prepared_ || !FileEntryNumber(value)) return Stall();
      // The storage stays prepared, so further deletes need no new prepare once the busy time is
      // over.
      DeleteEntry(current_, value);
      SetBusy(command, t.deleteMs);
      return {usb::UsbStatus::kSuccess, 0};

    case StillCommand::kErase: {
      if (Busy() || current_ < 0) return Stall();
      StillStorage& storage = config_.storages[static_cast<size_t>(current_)];
      // An unformatted storage can't be selected, so formatting is recognised by the failed
      // attempt: current_ points at it and the last result was 253. Afterwards it is ready but
      // still has to be selected.
      const bool format =
          !selected_ && storage.state == StorageState::kUnformatted && selectResult_ == 253;
      if (!selected_ && !format) return Stall();
      for (size_t i = 0; i < storage.entries.size(); ++i) {
        // Directories and entries already deleted are left alone, so onDeleted isn't called for
        // them.
        if (IsLiveFile(storage.entries[i])) DeleteEntry(current_, i);
      }
      if (format) {
        storage.state = StorageState::kReady;
        if (config_.onFormatted) config_.onFormatted(current_);
      }
      Arm({});
      SetBusy(command, t.eraseMs);
      return {usb::UsbStatus::kSuccess, 0};
    }

    case StillCommand::kCapacity:
    case StillCommand::kLevel: {
      if (Busy() || !selected_) return Stall();
      const StillStorage& storage = config_.storages[static_cast<size_t>(current_)];
      const uint32_t figure =
          command == StillCommand::kCapacity ? storage.capacity : UsedBytes(storage);
      // The figure is answered at once and the busy time follows, so asking for the level straight
      // after the capacity stalls until measureMs has passed.
      SetBusy(command, t.measureMs);
      return Answer(data, figure, 4);
    }

    case StillCommand::kVersion:
      return Answer(data, config_.firmwareVersion, 2);

    case StillCommand::kRequest10:
      return {usb::UsbStatus::kSuccess, 0};

    // Pipe reads arrive through BulkIn, and kCount is only the number of commands, so neither is a
    // control request.
    case StillCommand::kPipe:
    case StillCommand::kCount:
      break;
  }
  return Stall();
}

usb::ControlResult EmulatedStillCamera::BulkIn(std::span<uint8_t> data) {
  // A slow link: the read takes its time before the camera is asked.
  if (config_.pipeReadMs != 0) clock_.SleepMs(config_.pipeReadMs);
  // Taken after the sleep, so control requests can still be handled during a slow read.
  std::lock_guard lock(mutex_);
  log_.push_back(StillCommand::kPipe);
  int& failures = config_.faults.failures[static_cast<size_t>(StillCommand::kPipe)];
  if (failures != 0) {
    if (failures > 0) --failures;
    return Stall();
  }
  // With nothing left to send, the read times out instead of succeeding with no bytes.
  if (armedPos_ >= armed_.size()) return {usb::UsbStatus::kTimeout, 0};
  const size_t n = std::min(data.size(), armed_.size() - armedPos_);
  // A read of no bytes (an empty span, perhaps without a buffer) takes nothing.
  std::copy_n(armed_.begin() + static_cast<ptrdiff_t>(armedPos_), n, data.begin());
  // The next read goes on from here: 1024 armed bytes satisfy two reads of 512, and a third times
  // out.
  armedPos_ += n;
  return {usb::UsbStatus::kSuccess, n};
}

std::vector<StillCommand> EmulatedStillCamera::CommandLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

size_t EmulatedStillCamera::CommandCount(StillCommand command) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(log_.begin(), log_.end(), command));
}

void EmulatedStillCamera::ClearCommandLog() {
  std::lock_guard lock(mutex_);
  // Only the log is emptied; remaining failure counts and the camera's state carry on.
  log_.clear();
}

size_t EmulatedStillCamera::ArmedBytes() const {
  std::lock_guard lock(mutex_);
  return armed_.size() - armedPos_;
}

StillStorage EmulatedStillCamera::Storage(int storage) const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so later commands don't change it. The index must be that
  // of an existing storage.
  return config_.storages[static_cast<size_t>(storage)];
}

}  // namespace zkm37::emulator
