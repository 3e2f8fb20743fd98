/*
 * Answers the camera-level calls by turning a selector into a storage, checking the card where
 * needed, and passing the work to the TRVCTL functions on the one storage context. Each call is
 * meant to run between BeginCall and EndCall, which keep the busy count, the failed state and the
 * time of last activity. The idle thread reads that same state to decide when the storage can be
 * released. The card's last answer is cached between calls and forgotten after a release or a
 * format.
 */
#include "stillcam/camera_device.h"

#include "stillcam/still_environment.h"
#include "stillcam/still_trace.h"

namespace zkm37::stillcam {
namespace {

// Selector 1 is storage 0 (internal memory), selector 2 storage 1 (the card).
bool StorageOf(int32_t selector, int32_t& storage) {
  // Another selector leaves storage unchanged and is refused before the camera is asked anything.
  if (selector != 1 && selector != 2) return false;
  storage = selector - 1;
  return true;
}

}  // namespace

bool AttributesOfFileType(int16_t fileType, ItemAttributes& out) {
  // Cleared first, so an unknown type returns false with default attributes instead of the
  // caller's old ones.
  out = {};
  switch (fileType) {
    case kTypeClip:
      out = {kKindClip, kMayDelete | kMayPreview, true, 352, 288};
      return true;
    case kTypeSmallPicture18:
    case kTypeSmallPicture:
      out = {kKindJpeg, kMayDelete | kMayPreview, true, 640, 480};
      return true;
    case kTypePicture:
      out = {kKindJpeg, kMayDelete | kMayPreview, true, 1024, 768};
      return true;
    case kTypeRawPicture:
      out = {kKindBitmap, kMayDelete | kMayPreview, true, 1280, 960};
      return true;
    case kTypeSound:
      out = {kKindSound, kMayDelete | kMayPreview, false, 0, 0};
      return true;
    case kTypeOther:
      out = {kKindOther, 0, false, 0, 0};
      return true;
    default:
      return false;
  }
}

RQ450::RQ450(int32_t cameraNumber, std::unique_ptr<StorageContext> storage)
    : clock_(*CurrentStillEnvironment().clock),
      storage_(std::move(storage)),
      cameraNumber_(cameraNumber),
      lock_(clock_),
      stop_(clock_, kernel::Event::Kind::kNotification) {
  TracedCall trace("RQ450::RQ450");
  // Started last, once all members exist, because IdleLoop uses the lock, the event and the
  // storage at once.
  idleThread_ = std::make_unique<kernel::Thread>(clock_, [this] { IdleLoop(); });
}

RQ450::~RQ450() {
  TracedCall trace("RQ450::~RQ450");
  items_.clear();
  StillTrace(TraceLevel::kInformation, "Closing cleanup thread");
  stop_.Set();
  // The thread must have ended before storage_ is moved away below, since IdleLoop may be
  // releasing that storage.
  idleThread_->Join();
  idleThread_.reset();
  if (storage_) TRVCTL_Reset(std::move(storage_));
}

// The lock is held through the check and the release, so a new call waits in BeginCall until the
// release is done. It is dropped before the wait at the bottom, which leaves calls free to start
// between polls.
void RQ450::IdleLoop() {
  do {
    std::lock_guard guard(lock_);
    // The last activity is read before the clock, so now cannot be the older value. The unsigned
    // difference also survives the 32-bit wrap: from 0xFFFFFF00 to 0x1400 is 0x1500, or 5376 ms,
    // which is past the limit.
    const uint32_t last = lastActivity_.load();
    const uint32_t now = static_cast<uint32_t>(clock_.NowMs());
    if (busy_ == 0 && storage_ && last != 0 && now - last > kIdleReleaseMs) {
      StillTrace(TraceLevel::kInformation, "Cleaning");
      if (storage_->selectedStorage >= 0) {
        (void)TRVCTL_ReleaseStorage(storage_.get(), storage_->selectedStorage);
      }
      // Zero stops further releases until another call ends, and the card is asked afresh on its
      // next use.
      lastActivity_ = 0;
      storage1State_ = kStorageNotAsked;
    }
  } while (!stop_.Wait(kIdlePollMs));
}

// A refused call is not counted in busy_, so it must not be followed by EndCall. Lenient calls
// skip both checks and may overlap others, but they still hold off the idle release and strict
// calls.
HRESULT RQ450::BeginCall(bool strict) {
  std::lock_guard guard(lock_);
  if (strict) {
    if (busy_ != 0) return DCX_E_BUSY;
    if (healthy_.load() == 0) return DCX_E_DEVICE;
  }
  ++busy_;
  return S_OK;
}

void RQ450::EndCall(HRESULT result) {
  // Never 0: 0 means "nothing to release".
  const uint32_t now = static_cast<uint32_t>(clock_.NowMs());
  // The time and the health flag are stored before busy_ drops; otherwise the idle thread could
  // see no calls together with an old time and release too early.
  lastActivity_ = now != 0 ? now : 1;
  if (result == DCX_E_DEVICE) healthy_ = 0;
  std::lock_guard guard(lock_);
  --busy_;
}

// Internal memory is never asked. The select's own result is ignored because the byte says more;
// if no byte was stored, the state is still 80, which ends as DCX_E_DEVICE below.
HRESULT RQ450::CheckStorageState(int32_t selector) {
  if (selector == 1) return S_OK;
  if (storage1State_ == kStorageNotAsked) {
    (void)TRVCTL_SelectStorage(storage_.get(), 1, &storage1State_);
  }
  // 253 and 254 are also above 1, so they must be tested before the general check.
  if (storage1State_ == kStorageUnformatted) return DCX_E_STORAGE_UNFORMATTED;
  if (storage1State_ == kStorageAbsent) return DCX_E_STORAGE_ABSENT;
  if (storage1State_ > 1) return DCX_E_DEVICE;
  return S_OK;
}

HRESULT RQ450::CameraGetCapabilities(uint32_t* capabilities) {
  *capabilities = kCapabilities;
  return S_OK;
}

HRESULT RQ450::CameraDeleteAllItems(int32_t selector) {
  int32_t storage = 0;
  if (!StorageOf(selector, storage)) return DCX_E_NOT_SUPPORTED;
  return SUCCEEDED(TRVCTL_DeleteAll(storage_.get(), storage)) ? S_OK : DCX_E_DEVICE;
}

HRESULT RQ450::CameraFormatMemory(int32_t selector) {
  int32_t storage = 0;
  if (!StorageOf(selector, storage)) return DCX_E_NOT_SUPPORTED;
  const HRESULT state = CheckStorageState(selector);
  // An unformatted card may go on, since formatting is what makes it usable; an absent one may
  // not.
  if (FAILED(state) && state != DCX_E_STORAGE_UNFORMATTED) return state;
  if (!TRVCTL_FormatStorage(storage_.get(), storage)) return DCX_E_DEVICE;
  storage1State_ = kStorageNotAsked;
  return S_OK;
}

HRESULT RQ450::CameraGetTotalItemCount(int32_t selector, int32_t* count) {
  int32_t storage = 0;
  if (!StorageOf(selector, storage)) return DCX_E_NOT_SUPPORTED;
  if (HRESULT r = CheckStorageState(selector); FAILED(r)) return r;
  if (FAILED(TRVCTL_GetItemCount(storage_.get(), storage, count))) return DCX_E_DEVICE;
  // Items deleted through this camera are not counted. Only the deleted items
  // of the storage asked about count: an item deleted on the internal memory
  // does not make the card hold one item less.
  for (const auto& [handle, item] : items_) {
    // The test for a positive count keeps the result from going below zero.
    if (item->deleted && item->selector == selector && *count > 0) --*count;
  }
  return S_OK;
}

HRESULT RQ450::CameraGetItemCountByType(int32_t selector, int32_t kind, int32_t* count) {
  int32_t storage = 0;
  if (!StorageOf(selector, storage)) return DCX_E_NOT_SUPPORTED;
  if (HRESULT r = CheckStorageState(selector); FAILED(r)) return r;
  int16_t fileType = 0;
  switch (kind) {
    case 1:
      fileType = kTypePicture;
      break;
    case 2:
      fileType = kTypeRawPicture;
      break;
    case 4:
      fileType = kTypeClip;
      break;
    case kCountKindSounds:
      fileType = kTypeSound;
      break;
    // These kinds have no count of their own, yet the state check above still applies, so an
    // absent card gives its error instead of 0.
    case 3:
    case 5:
      *count = 0;
      return S_OK;
    default:
      return DCX_E_INVALID_HANDLE;
  }
  if (FAILED(TRVCTL_GetItemCountByType(storage_.get(), count, storage, fileType))) {
    return DCX_E_DEVICE;
  }
  // Items deleted through this camera in this storage are not counted
  // (sounds are kind 5 in their attributes but counted as 6).
  const int32_t itemKind = kind == kCountKindSounds ? kKindSound : kind;
  // Deletions are subtracted with a floor of zero: 5 files with 2 deleted give 3, and 1 with 2
  // deleted gives 0.
  int32_t deleted = 0;
  for (const auto& [handle, item] : items_) {
    if (item->kind == itemKind && item->deleted == 1 && item->selector == selector) ++deleted;
  }
  *count = *count > deleted ? *count - deleted : 0;
  return S_OK;
}

HRESULT RQ450::CameraGetItemMaxIndex(int32_t selector, int32_t* count) {
  int32_t storage = 0;
  if (!StorageOf(selector, storage)) return DCX_E_NOT_SUPPORTED;
  if (HRESULT r = CheckStorageState(selector); FAILED(r)) return r;
  // Item indexes count every valid entry, other files among them: without
  // them the last items of a storage that holds other files could not be
  // reached at all.
  int32_t items = 0;
  // With 5 items and 2 other files the answer is 7. Deleted items are not subtracted here.
  int32_t others = 0;
  if (FAILED(TRVCTL_GetItemCount(storage_.get(), storage, &items)) ||
      FAILED(TRVCTL_GetItemCountByType(storage_.get(), &others, storage, kTypeOther))) {
    return DCX_E_DEVICE;
  }
  *count = items + others;
  return S_OK;
}

HRESULT RQ450::CameraGetMemoryInfo(int32_t selector, int32_t* percent, int32_t* capacity) {
  int32_t storage = 0;
  if (!StorageOf(selector, storage)) return DCX_E_NOT_SUPPORTED;
  if (HRESULT r = CheckStorageState(selector); FAILED(r)) return r;
  const uint32_t bytes = TRVCTL_GetCapacity(storage_.get(), storage);
  *capacity = static_cast<int32_t>(bytes);
  // Below 1024 bytes the division by whole kilobytes would divide by zero. The capacity has been
  // stored by then, but percent is left unwritten.
  if (bytes < 1024) return DCX_E_NO_DATA;
  // The percentage is the part left over by the level: 4 MB of 16 MB gives 100 - 4096 * 100 /
  // 16384 = 75. A level under 1024 bytes rounds down to 0 and gives 100.
  const uint32_t level = TRVCTL_GetMemoryLevel(storage_.get(), storage);
  *percent = static_cast<int32_t>(100 - static_cast<int64_t>(level / 1024) * 100 / (bytes / 1024));
  return S_OK;
}

HRESULT RQ450::CameraGetVersion(int32_t which, int32_t* version) {
  *version = 0;
  if (which == 0) {
    uint16_t firmware = 0;
    // A failed read still returns S_OK, with the version left at 0.
    if (TRVCTL_GetFirmwareVersion(storage_.get(), &firmware)) *version = firmware;
    return S_OK;
  }
  (void)TRVCTL_SendRequest10(storage_.get());
  return DCX_E_NO_VERSION;
}

// This refusal does not mark the camera as failed, because EndCall reacts only to DCX_E_DEVICE.
HRESULT RQ450::CameraPreviewStart(int32_t) {
  return DCX_E_NOT_SUPPORTED;
}
HRESULT RQ450::CameraPreviewTakeSnapshot(int32_t, int32_t, int32_t) {
  return DCX_E_NOT_SUPPORTED;
}
HRESULT RQ450::CameraPreviewStop() {
  return DCX_E_NOT_SUPPORTED;
}
HRESULT RQ450::CameraDownloadFirmware(int32_t) {
  return DCX_E_NOT_SUPPORTED;
}
// Sends nothing to the camera; a known failure is reported only by a strict BeginCall around it.
HRESULT RQ450::CameraTest() {
  return S_OK;
}

}  // namespace zkm37::stillcam
