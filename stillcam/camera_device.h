// The camera device object: what stands behind one open still camera.
//
// It owns the camera's storage context, maps the interface's storage
// selectors (1, 2) onto storages (0, 1), checks the memory card's state
// before using it, keeps the items opened through it, lets one call at a
// time in (a second strict call fails at once with DCX_E_BUSY), stays failed
// after a device failure, and lets go of the camera's storage after five
// seconds without calls (its idle thread, on the environment's clock).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/status.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "stillcam/storage_access.h"

namespace zkm37::stillcam {

// The memory card's state before the camera has been asked.
inline constexpr uint8_t kStorageNotAsked = 80;
// The memory card's answers that mean "unformatted" and "absent".
inline constexpr uint8_t kStorageUnformatted = 253;
inline constexpr uint8_t kStorageAbsent = 254;
// A storage is let go after this many milliseconds without calls.
inline constexpr uint32_t kIdleReleaseMs = 5000;
inline constexpr uint32_t kIdlePollMs = 100;
inline constexpr uint32_t kCapabilities = 0x2F;

// Item kinds, also the conversion targets of a save.
enum ItemKind : int32_t {
  kKindOther = 0,
  kKindJpeg = 1,
  kKindBitmap = 2,
  kKindRecompressedClip = 3,
  kKindClip = 4,
  kKindSound = 5,
};
// The count-by-kind argument names sounds 6.
inline constexpr int32_t kCountKindSounds = 6;

inline constexpr uint32_t kMayDelete = 0x1;
inline constexpr uint32_t kMayPreview = 0x2;

// The attribute record handed to applications: 40 bytes, little-endian.
inline constexpr size_t kAttributeRecordSize = 40;
inline constexpr size_t kAttributeKindOffset = 4;
inline constexpr size_t kAttributeFlagsOffset = 8;
inline constexpr size_t kAttributeLengthOffset = 12;
inline constexpr size_t kAttributeWidthOffset = 16;
inline constexpr size_t kAttributeHeightOffset = 20;
inline constexpr size_t kAttributeNameOffset = 24;

// What a file type means to applications. Width and height follow from the
// type; nothing is read from the file.
struct ItemAttributes {
  int32_t kind = kKindOther;
  uint32_t flags = 0;
  bool hasSize = false;
  int32_t width = 0;
  int32_t height = 0;
};
// False for a type that has no attributes.
bool AttributesOfFileType(int16_t fileType, ItemAttributes& out);

// Called with the caller's argument and a percentage 0..100.
using SaveProgress = void (*)(intptr_t argument, int32_t percent);

// Hands out memory without clearing it: a download buffer is written whole
// by the transfer before anything reads it, so clearing megabytes first is
// wasted time.
template <typename T>
struct NoFillAllocator : std::allocator<T> {
  // The name is the one std::allocator_traits looks for.
  template <typename U>
  struct rebind {  // NOLINT(readability-identifier-naming)
    using other = NoFillAllocator<U>;
  };
  NoFillAllocator() = default;
  template <typename U>
  NoFillAllocator(const NoFillAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using DownloadBuffer = std::vector<uint8_t, NoFillAllocator<uint8_t>>;

// One opened item of a camera. Belongs to the camera's item table.
class RQ450Item {
 public:
  RQ450Item(int32_t itemIndex, int32_t selector);
  ~RQ450Item();
  RQ450Item(const RQ450Item&) = delete;
  RQ450Item& operator=(const RQ450Item&) = delete;

  void Flush();  // frees the downloaded bytes

  DownloadBuffer data;  // the downloaded bytes; empty until downloaded
  uint32_t length = 0;  // the file size raised to a multiple of 512
  int32_t deleted = 0;
  int32_t itemIndex = 0;
  int32_t selector = 0;
  int32_t references = 1;
  int32_t saving = 0;  // saves of it running; its data stays until they end
  int16_t fileType = 0;
  int32_t kind = kKindOther;
  EntryName name{};
};

class RQ450 {
 public:
  RQ450(int32_t cameraNumber, std::unique_ptr<StorageContext> storage);
  ~RQ450();
  RQ450(const RQ450&) = delete;
  RQ450& operator=(const RQ450&) = delete;

  int32_t cameraNumber() const { return cameraNumber_; }

  // The call bracket: BeginCall (strict or lenient), the method, EndCall
  // with its result. A refusal of BeginCall is the call's result.
  HRESULT BeginCall(bool strict);
  void EndCall(HRESULT result);

  HRESULT CheckStorageState(int32_t selector);

  HRESULT CameraGetCapabilities(uint32_t* capabilities);
  HRESULT CameraDeleteAllItems(int32_t selector);
  HRESULT CameraFormatMemory(int32_t selector);
  HRESULT CameraGetTotalItemCount(int32_t selector, int32_t* count);
  HRESULT CameraGetItemCountByType(int32_t selector, int32_t kind, int32_t* count);
  HRESULT CameraGetItemMaxIndex(int32_t selector, int32_t* count);
  HRESULT CameraGetMemoryInfo(int32_t selector, int32_t* percent, int32_t* capacity);
  HRESULT CameraGetVersion(int32_t which, int32_t* version);
  HRESULT CameraPreviewStart(int32_t);
  HRESULT CameraPreviewTakeSnapshot(int32_t, int32_t, int32_t);
  HRESULT CameraPreviewStop();
  HRESULT CameraDownloadFirmware(int32_t);
  HRESULT CameraTest();

  // Items (the handle is the item's identity).
  HRESULT ItemOpen(int32_t selector, int32_t itemIndex, RQ450Item** item);
  // Fills the 40-byte record (bytes 0-3 are not written).
  HRESULT ItemGetAttributes(RQ450Item* item, uint8_t* record);
  HRESULT ItemSaveToDisk(RQ450Item* item, const char* fileName, int32_t conversion,
                         SaveProgress progress, intptr_t argument);
  HRESULT ItemCancelSave(RQ450Item* item);
  // A malloc'ed packed bitmap (or null) through `bitmap`.
  HRESULT ItemGetPreviewDIB(RQ450Item* item, int32_t width, int32_t height, void** bitmap);
  HRESULT ItemDelete(RQ450Item* item);
  HRESULT ItemClose(RQ450Item* item);

  // 1: nothing to convert; 0: a conversion is needed; negative: not offered.
  HRESULT IsValidConversion(const RQ450Item& item, int32_t conversion);

  // For tests: the memory card's last answer, and whether the camera is
  // still usable.
  uint8_t storage1State() const { return storage1State_; }
  bool healthy() const { return healthy_.load() != 0; }

 private:
  class SaveScope;

  static void ReportProgressThunk(void* self, int32_t percent);
  void ReportProgress(int32_t percent);
  HRESULT SaveAsStored(RQ450Item& item, const std::string& target);
  HRESULT SaveConverted(RQ450Item& item, int32_t conversion, const std::string& target);
  HRESULT ConvertAsRequested(RQ450Item& item, int32_t conversion, const std::string& source,
                             const std::string& target);
  HRESULT Recompress(const std::string& source, const std::string& target);
  // The last moment a cancel is taken: false when one came; otherwise the
  // target is written from now on and a later cancel is refused.
  bool StartFinalWrite();
  // Gives the item's data back when nobody holds the item any more.
  void ReleaseDataIfClosed(RQ450Item& item);
  HRESULT DownloadItemData(RQ450Item& item);
  // Keeps a download buffer that is no longer needed for the next download
  // when it is larger than the one kept (up to a limit).
  void KeepAsSpare(DownloadBuffer& buffer);
  // The item for a handle, or a failure: not open (DCX_E_INVALID_HANDLE) or,
  // when checkDeleted, deleted (DCX_E_ITEM_DELETED).
  HRESULT LookUp(RQ450Item* handle, bool checkDeleted, RQ450Item** item);
  HRESULT LookUpLocked(RQ450Item* handle, bool checkDeleted, RQ450Item** item);
  HRESULT PreviewJpeg(RQ450Item& item, void** bitmap);
  HRESULT PreviewBitmap(RQ450Item& item, void** bitmap);
  HRESULT PreviewClip(RQ450Item& item, void** bitmap);
  void IdleLoop();

  kernel::Clock& clock_;
  std::unique_ptr<StorageContext> storage_;
  const int32_t cameraNumber_;
  // Guards the item table, the items' references, deleted flags and types,
  // and the stage of the running save: lenient calls (attributes, cancel,
  // close) read and change them beside a strict call.
  std::mutex itemLock_;
  std::map<RQ450Item*, std::unique_ptr<RQ450Item>> items_;
  bool saveRunning_ = false;  // guarded by itemLock_
  bool finalWrite_ = false;   // guarded by itemLock_
  std::atomic<bool> recompressing_{false};
  std::atomic<bool> stopRecompression_{false};
  // The memory of the last item whose data was freed, kept for the next
  // download: an application that saves item after item does not map and
  // fault in fresh pages for each one.
  // Guarded by its own lock: a close (lenient) may run beside a save.
  std::mutex spareLock_;
  DownloadBuffer spare_;
  std::atomic<int32_t> downloading_{0};
  std::atomic<int32_t> cancelRequested_{0};
  uint8_t storage1State_ = kStorageNotAsked;
  SaveProgress progress_ = nullptr;
  intptr_t progressArgument_ = 0;
  int32_t converting_ = 0;
  int32_t conversionFollows_ = 0;
  int32_t lastProgress_ = 0;
  std::atomic<int32_t> healthy_{1};
  std::atomic<uint32_t> lastActivity_{0};
  kernel::Mutex lock_;
  kernel::Event stop_;
  int32_t busy_ = 0;  // guarded by lock_
  std::unique_ptr<kernel::Thread> idleThread_;
};

}  // namespace zkm37::stillcam
