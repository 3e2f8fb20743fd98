// The items of a camera: open, attributes, save (as stored or converted) with
// progress and cancellation, previews, delete and close.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "common/byte_io.h"
#include "platform/files/private_folder.h"
#include "platform/files/safe_file.h"
#include "stillcam/camera_device.h"
#include "stillcam/item_media.h"
#include "stillcam/still_trace.h"

namespace zkm37::stillcam {
namespace {

// Longest file name a save accepts.
constexpr size_t kMaxFileName = 4096;
// The largest download buffer a camera keeps for its next download.
constexpr size_t kMaxSpareBytes = size_t{32} << 20;
// A clip's first frame lies within its first 64 KiB.
constexpr uint32_t kClipPreviewBytes = 65536;

// Previews and conversions put the downloaded file into a private folder
// "220XXXXXX" in the user's temporary folder: nobody else can read the
// picture there or plant a file under its name, and nothing is left when the
// folder goes.
constexpr const char* kWorkFolderPrefix = "220";
constexpr const char* kWorkFileName = "item";

// A preview's save that failed on the camera's side is a device failure; one
// that could not write its temporary file or was cancelled is not.
HRESULT PreviewSaveFailure(HRESULT saved) {
  return saved == DCX_E_NO_DATA || saved == DCX_E_CANCELLED ? saved : DCX_E_DEVICE;
}

HRESULT CreateWorkFolder(files::PrivateFolder& folder) {
  const files::FileResult made = folder.Create(files::TemporaryFolder(), kWorkFolderPrefix);
  if (!made) {
    StillTrace(TraceLevel::kError, "No folder for temporary files: %s", made.message.c_str());
    return DCX_E_NO_DATA;
  }
  return S_OK;
}

// Maps the selectors 1 and 2 that ItemOpen lets through to the driver's storage numbers 0 and 1.
int32_t StorageOfSelector(int32_t selector) {
  return selector - 1;
}

}  // namespace

RQ450Item::RQ450Item(int32_t index, int32_t storageSelector)
    : itemIndex(index), selector(storageSelector) {
  TracedCall trace("RQ450Item::RQ450Item");
}

RQ450Item::~RQ450Item() {
  TracedCall trace("RQ450Item::~RQ450Item");
  Flush();
}

void RQ450Item::Flush() {
  TracedCall trace("RQ450Item::Flush");
  // Swapping with an empty temporary frees the old memory at the end of the statement; clear()
  // would keep the capacity.
  DownloadBuffer().swap(data);
}

HRESULT RQ450::LookUp(RQ450Item* handle, bool checkDeleted, RQ450Item** item) {
  std::lock_guard lock(itemLock_);
  return LookUpLocked(handle, checkDeleted, item);
}

HRESULT RQ450::LookUpLocked(RQ450Item* handle, bool checkDeleted, RQ450Item** item) {
  const auto it = items_.find(handle);
  if (it == items_.end() || it->second->references == 0) return DCX_E_INVALID_HANDLE;
  if (checkDeleted && it->second->deleted) return DCX_E_ITEM_DELETED;
  *item = it->second.get();
  return S_OK;
}

HRESULT RQ450::ItemOpen(int32_t selector, int32_t itemIndex, RQ450Item** handle) {
  *handle = nullptr;
  if (selector != 1 && selector != 2) return DCX_E_NOT_SUPPORTED;
  if (HRESULT r = CheckStorageState(selector); FAILED(r)) return r;
  {
    std::lock_guard lock(itemLock_);
    for (auto& [key, item] : items_) {
      if (item->selector == selector && item->itemIndex == itemIndex) {
        if (item->deleted) return DCX_E_ITEM_DELETED;
        ++item->references;
        *handle = item.get();
        return S_OK;
      }
    }
  }
  auto item = std::make_unique<RQ450Item>(itemIndex, selector);
  const HRESULT info = TRVCTL_GetItemInfo(storage_.get(), StorageOfSelector(selector), itemIndex,
                                          &item->length, &item->fileType, &item->name);
  if (FAILED(info)) return DCX_E_DEVICE;
  if (item->length == 0) return DCX_E_NO_DATA;
  ItemAttributes attributes;
  if (AttributesOfFileType(item->fileType, attributes)) item->kind = attributes.kind;
  *handle = item.get();
  std::lock_guard lock(itemLock_);
  items_.emplace(item.get(), std::move(item));
  return S_OK;
}

HRESULT RQ450::ItemGetAttributes(RQ450Item* handle, uint8_t* record) {
  std::lock_guard lock(itemLock_);
  RQ450Item* item = nullptr;
  if (HRESULT r = LookUpLocked(handle, true, &item); FAILED(r)) return r;
  ItemAttributes attributes;
  if (!AttributesOfFileType(item->fileType, attributes)) return DCX_E_NO_DATA;
  StoreLe32(record + kAttributeKindOffset, static_cast<uint32_t>(attributes.kind));
  StoreLe32(record + kAttributeFlagsOffset, attributes.flags);
  StoreLe32(record + kAttributeLengthOffset, item->length);
  if (attributes.hasSize) {
    StoreLe32(record + kAttributeWidthOffset, static_cast<uint32_t>(attributes.width));
    StoreLe32(record + kAttributeHeightOffset, static_cast<uint32_t>(attributes.height));
  }
  std::memcpy(record + kAttributeNameOffset, item->name.data(), item->name.size());
  record[kAttributeRecordSize - 1] = 0;
  return S_OK;
}

// S_OK means a conversion must follow the save, S_FALSE that the item is saved as stored. Both
// pass SUCCEEDED, so callers have to compare with S_OK to tell them apart. The real conversions
// are tested first, before a number equal to the item's own kind counts as "as stored".
HRESULT RQ450::IsValidConversion(const RQ450Item& item, int32_t conversion) {
  TracedCall trace("RQ450::IsValidConversion");
  const int32_t kind = item.kind;
  if (conversion == 1 && kind == kKindBitmap) return S_OK;
  if (conversion == 2 && kind == kKindJpeg) return S_OK;
  if (conversion == 3 && kind == kKindClip) return media::CanRecompress();
  if (conversion == 0 || conversion == kind) return S_FALSE;
  return E_FAIL;
}

void RQ450::ReportProgressThunk(void* self, int32_t percent) {
  static_cast<RQ450*>(self)->ReportProgress(percent);
}

// With a conversion to follow, the download fills 0 to 30 and the conversion 30 to 100: a download
// at 50 gives 50 * 30 / 100 = 15, a conversion at 50 gives 50 * 70 / 100 + 30 = 65. Only values
// above the last one reach the callback, so the caller never sees progress go back, nor a 0.
void RQ450::ReportProgress(int32_t percent) {
  if (!progress_) return;
  int32_t p = percent;
  if (conversionFollows_) p = converting_ ? p * 70 / 100 + 30 : p * 30 / 100;
  if (p > lastProgress_) {
    lastProgress_ = p;
    progress_(progressArgument_, p);
  }
}

HRESULT RQ450::DownloadItemData(RQ450Item& item) {
  TracedCall trace("RQ450::DownloadItemData");
  if (!item.data.empty()) return S_OK;
  DownloadBuffer buffer;
  {
    std::lock_guard lock(spareLock_);
    buffer = std::exchange(spare_, {});
  }
  try {
    buffer.resize(item.length);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  int16_t fileType = item.fileType;
  downloading_ = 1;
  const uint32_t read =
      TRVCTL_ReadItem(storage_.get(), StorageOfSelector(item.selector), item.itemIndex,
                      buffer.data(), item.length, &fileType, ReportProgressThunk, this);
  downloading_ = 0;
  {
    std::lock_guard lock(itemLock_);
    item.fileType = fileType;
  }
  if (read == 0) {
    KeepAsSpare(buffer);
    return E_FAIL;
  }
  // The buffer holds whole 512-byte blocks; the file is what the camera
  // announced, so that a picture is saved byte for byte as stored.
  if (read < buffer.size()) buffer.resize(read);
  item.data = std::move(buffer);
  return S_OK;
}

// Keeps the larger of the two buffers, up to 32 MiB. A buffer that is not taken stays with the
// caller, which has to release it.
void RQ450::KeepAsSpare(DownloadBuffer& buffer) {
  std::lock_guard lock(spareLock_);
  if (buffer.capacity() > spare_.capacity() && buffer.capacity() <= kMaxSpareBytes) {
    spare_ = std::move(buffer);
  }
}

bool RQ450::StartFinalWrite() {
  std::lock_guard lock(itemLock_);
  if (cancelRequested_.load() == 1) return false;
  finalWrite_ = true;
  return true;
}

void RQ450::ReleaseDataIfClosed(RQ450Item& item) {
  if (item.references == 0 && item.saving == 0) {
    KeepAsSpare(item.data);
    item.Flush();
  }
}

// The running save: known to a cancel from its start to its end, and the
// item's data kept for it even when the item is closed meanwhile.
class RQ450::SaveScope {
 public:
  SaveScope(RQ450& camera, RQ450Item& item) : camera_(camera), item_(item) {
    std::lock_guard lock(camera_.itemLock_);
    camera_.cancelRequested_ = 0;
    camera_.stopRecompression_ = false;
    camera_.saveRunning_ = true;
    camera_.finalWrite_ = false;
    ++item_.saving;
  }
  ~SaveScope() {
    std::lock_guard lock(camera_.itemLock_);
    camera_.saveRunning_ = false;
    camera_.finalWrite_ = false;
    --item_.saving;
    camera_.ReleaseDataIfClosed(item_);
  }
  SaveScope(const SaveScope&) = delete;
  SaveScope& operator=(const SaveScope&) = delete;

 private:
  RQ450& camera_;
  RQ450Item& item_;
};

HRESULT RQ450::Recompress(const std::string& source, const std::string& target) {
  {
    std::lock_guard lock(itemLock_);
    if (cancelRequested_.load() == 1) return DCX_E_CANCELLED;
    recompressing_ = true;
  }
  std::vector<uint8_t> output;
  const HRESULT r =
      media::RecompressClipFile(source, output, ReportProgressThunk, this, stopRecompression_);
  {
    std::lock_guard lock(itemLock_);
    recompressing_ = false;
  }
  if (FAILED(r)) return r;
  // A stopped recompression holds only the first part of the clip.
  if (!StartFinalWrite()) return DCX_E_CANCELLED;
  if (const files::FileResult written = files::WriteFile(target, output); !written) {
    StillTrace(TraceLevel::kError, "%s", written.message.c_str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT RQ450::ConvertAsRequested(RQ450Item& item, int32_t conversion, const std::string& source,
                                  const std::string& target) {
  TracedCall trace("RQ450::ConvertAsRequested");
  converting_ = 1;
  if (conversion == 2 && item.kind == kKindJpeg) {
    if (!StartFinalWrite()) return DCX_E_CANCELLED;
    if (HRESULT r = media::JpegFileToBitmapFile(source, target); FAILED(r)) return r;
    ReportProgress(100);
  } else if (conversion == 1 && item.kind == kKindBitmap) {
    if (!StartFinalWrite()) return DCX_E_CANCELLED;
    if (HRESULT r = media::BitmapFileToJpegFile(source, target); FAILED(r)) return r;
    ReportProgress(100);
  } else if (conversion == 3 && item.kind == kKindClip) {
    return Recompress(source, target);
  }
  return S_OK;
}

HRESULT RQ450::SaveAsStored(RQ450Item& item, const std::string& target) {
  if (FAILED(DownloadItemData(item))) {
    return cancelRequested_.load() == 1 ? DCX_E_CANCELLED : DCX_E_DEVICE;
  }
  ReportProgress(50);
  if (!StartFinalWrite()) return DCX_E_CANCELLED;
  if (FAILED(TRVCTL_SaveItemData(storage_.get(), item.fileType,
                                 static_cast<uint32_t>(item.data.size()), item.data.data(),
                                 target.c_str()))) {
    return DCX_E_NO_DATA;
  }
  ReportProgress(100);
  return S_OK;
}

// The download goes into a private folder first; only the converted file is
// written under the target's name, and only when nothing was cancelled.
HRESULT RQ450::SaveConverted(RQ450Item& item, int32_t conversion, const std::string& target) {
  if (FAILED(DownloadItemData(item))) {
    return cancelRequested_.load() == 1 ? DCX_E_CANCELLED : DCX_E_DEVICE;
  }
  files::PrivateFolder work;
  if (HRESULT r = CreateWorkFolder(work); FAILED(r)) return r;
  const std::string downloaded = work.File(kWorkFileName);
  ReportProgress(50);
  if (cancelRequested_.load() == 1) return DCX_E_CANCELLED;
  if (FAILED(TRVCTL_SaveItemData(storage_.get(), item.fileType,
                                 static_cast<uint32_t>(item.data.size()), item.data.data(),
                                 downloaded.c_str()))) {
    return DCX_E_NO_DATA;
  }
  ReportProgress(100);
  if (FAILED(ConvertAsRequested(item, conversion, downloaded, target))) {
    return cancelRequested_.load() == 1 ? DCX_E_CANCELLED : DCX_E_NOT_SUPPORTED;
  }
  return S_OK;
}

HRESULT RQ450::ItemSaveToDisk(RQ450Item* handle, const char* fileName, int32_t conversion,
                              SaveProgress progress, intptr_t argument) {
  RQ450Item* item = nullptr;
  if (HRESULT r = LookUp(handle, true, &item); FAILED(r)) return r;
  const HRESULT valid = IsValidConversion(*item, conversion);
  if (FAILED(valid)) return DCX_E_NOT_SUPPORTED;
  const std::string target = fileName;
  if (target.empty() || target.size() > kMaxFileName) return E_INVALIDARG;

  SaveScope running(*this, *item);
  progress_ = progress;
  progressArgument_ = argument;
  converting_ = 0;
  lastProgress_ = 0;
  conversionFollows_ = valid == S_OK ? 1 : 0;
  return valid == S_FALSE ? SaveAsStored(*item, target) : SaveConverted(*item, conversion, target);
}

// A cancel reaches the save running on this camera only: its transfer stops
// after the current piece, its recompression after the current frame, and
// between the steps the save stops before it writes the target. Once the
// target is being written, or with no save running, there is nothing to
// cancel.
HRESULT RQ450::ItemCancelSave(RQ450Item* handle) {
  std::lock_guard lock(itemLock_);
  RQ450Item* item = nullptr;
  if (HRESULT r = LookUpLocked(handle, true, &item); FAILED(r)) return r;
  cancelRequested_ = 1;
  if (downloading_.load() == 1) {
    storage_->cancel.store(1);
    return S_OK;
  }
  if (recompressing_.load()) {
    stopRecompression_ = true;
    return S_OK;
  }
  return saveRunning_ && !finalWrite_ ? S_OK : E_FAIL;
}

HRESULT RQ450::PreviewJpeg(RQ450Item& item, void** bitmap) {
  TracedCall trace("RQ450::ItemGetPreviewJpeg");
  files::PrivateFolder work;
  if (HRESULT r = CreateWorkFolder(work); FAILED(r)) return r;
  const std::string file = work.File(kWorkFileName);
  const HRESULT saved = ItemSaveToDisk(&item, file.c_str(), 0, nullptr, 0);
  const int tid = static_cast<int>(gettid());
  if (FAILED(saved)) {
    StillTrace(TraceLevel::kError, "%s [%s(%d): Thread 0x%X (%d)]: %s (0x%08lX)",
               "RQ450::ItemGetPreviewJpeg", ".\\dcx_drv", 956, static_cast<unsigned>(tid), tid,
               "ItemSaveToDisk", static_cast<unsigned long>(static_cast<uint32_t>(saved)));
    return saved;
  }
  *bitmap = media::JpegFilePreview(file);
  if (*bitmap == nullptr) {
    StillTrace(TraceLevel::kError, "Memory allocation failed on %s %s [%s(%d): Thread 0x%X (%d)]",
               "hDib", "RQ450::ItemGetPreviewJpeg", ".\\dcx_drv", 960, static_cast<unsigned>(tid),
               tid);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT RQ450::PreviewBitmap(RQ450Item& item, void** bitmap) {
  TracedCall trace("RQ450::ItemGetPreviewBMP");
  files::PrivateFolder work;
  if (HRESULT r = CreateWorkFolder(work); FAILED(r)) return r;
  const std::string file = work.File(kWorkFileName);
  if (HRESULT r = ItemSaveToDisk(&item, file.c_str(), 0, nullptr, 0); FAILED(r)) {
    return PreviewSaveFailure(r);
  }
  *bitmap = media::BitmapFilePreview(file);
  return S_OK;
}

HRESULT RQ450::PreviewClip(RQ450Item& item, void** bitmap) {
  TracedCall trace("RQ450::ItemGetPreviewVideo");
  files::PrivateFolder work;
  if (HRESULT r = CreateWorkFolder(work); FAILED(r)) return r;
  const std::string file = work.File(kWorkFileName);
  if (item.length < kClipPreviewBytes) {
    if (HRESULT r = ItemSaveToDisk(&item, file.c_str(), 0, nullptr, 0); FAILED(r)) {
      return PreviewSaveFailure(r);
    }
  } else {
    std::vector<uint8_t> head;
    try {
      head.assign(kClipPreviewBytes, 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    int16_t fileType = item.fileType;
    if (TRVCTL_ReadItem(storage_.get(), StorageOfSelector(item.selector), item.itemIndex,
                        head.data(), kClipPreviewBytes, &fileType, nullptr, nullptr) == 0) {
      return DCX_E_DEVICE;
    }
    {
      std::lock_guard lock(itemLock_);
      item.fileType = fileType;
    }
    if (FAILED(TRVCTL_SaveItemData(storage_.get(), fileType, kClipPreviewBytes, head.data(),
                                   file.c_str()))) {
      return DCX_E_NO_DATA;
    }
  }
  *bitmap = media::ClipFirstFramePreview(file);
  return *bitmap ? S_OK : DCX_E_NOT_SUPPORTED;
}

// Builds the preview in its natural size by kind, then scales it. A width of -1 asks for the
// natural size, and height is then ignored. The block placed in *bitmap passes to the caller;
// *bitmap is null on the early errors.
HRESULT RQ450::ItemGetPreviewDIB(RQ450Item* handle, int32_t width, int32_t height, void** bitmap) {
  *bitmap = nullptr;
  RQ450Item* item = nullptr;
  if (HRESULT r = LookUp(handle, true, &item); FAILED(r)) return r;
  ItemAttributes attributes;
  if (!AttributesOfFileType(item->fileType, attributes)) return DCX_E_INVALID_HANDLE;
  if ((attributes.flags & kMayPreview) == 0) return DCX_E_NOT_SUPPORTED;
  void* natural = nullptr;
  HRESULT result = S_OK;
  switch (attributes.kind) {
    case kKindJpeg:
      result = PreviewJpeg(*item, &natural);
      break;
    case kKindBitmap:
      result = PreviewBitmap(*item, &natural);
      break;
    case kKindClip:
      result = PreviewClip(*item, &natural);
      break;
    case kKindSound: {
      TracedCall trace("RQ450::ItemGetPreviewAudio");
      natural = media::SoundPreview();
      break;
    }
    default:
      return DCX_E_INVALID_HANDLE;
  }
  if (FAILED(result) || natural == nullptr || width == -1) {
    *bitmap = natural;
    return result;
  }
  void* scaled = media::ScalePreview(natural, width, height);
  // The scaled preview is a separate block, so the natural one is released here whether or not
  // scaling succeeded.
  free(natural);
  if (scaled == nullptr) {
    const int tid = static_cast<int>(gettid());
    StillTrace(TraceLevel::kError, "Memory allocation failed on %s %s [%s(%d): Thread 0x%X (%d)]",
               "*phDib", "RQ450::ItemGetPreviewJpeg", ".\\dcx_drv", 967, static_cast<unsigned>(tid),
               tid);
    return E_OUTOFMEMORY;
  }
  *bitmap = scaled;
  return S_OK;
}

HRESULT RQ450::ItemDelete(RQ450Item* handle) {
  RQ450Item* item = nullptr;
  if (HRESULT r = LookUp(handle, true, &item); FAILED(r)) return r;
  ItemAttributes attributes;
  if (!AttributesOfFileType(item->fileType, attributes)) return DCX_E_INVALID_HANDLE;
  if ((attributes.flags & kMayDelete) == 0) return DCX_E_NOT_SUPPORTED;
  if (!TRVCTL_DeleteItem(storage_.get(), StorageOfSelector(item->selector), item->itemIndex)) {
    return DCX_E_DEVICE;
  }
  std::lock_guard lock(itemLock_);
  item->deleted = 1;
  return S_OK;
}

// An item closed while it is being saved keeps its data until the save ends.
HRESULT RQ450::ItemClose(RQ450Item* handle) {
  std::lock_guard lock(itemLock_);
  RQ450Item* item = nullptr;
  if (HRESULT r = LookUpLocked(handle, false, &item); FAILED(r)) return r;
  --item->references;
  ReleaseDataIfClosed(*item);
  return S_OK;
}

}  // namespace zkm37::stillcam
