#include "stillcam/storage_access.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/files/safe_file.h"
#include "stillcam/raw_converter.h"
#include "stillcam/still_trace.h"

namespace zkm37::stillcam {
namespace {

bool IsStorage(int32_t storage) {
  return storage == 0 || storage == 1;
}

bool Connected(const StorageContext* context) {
  return context && context->bulk;
}

std::span<const uint8_t> ListingOf(const DirectoryRecord& record) {
  return std::span<const uint8_t>(record.listing)
      .first(static_cast<size_t>(record.entryCount) * kEntrySize);
}

bool EnsureLoaded(StorageContext* context) {
  return context->directoriesLoaded || TRVCTL_LoadDirectories(context);
}

// What item information, reading and deleting need: a connection, loaded
// directories, the storage selected and prepared. The entry number, or -1.
int32_t PrepareForItem(StorageContext* context, int32_t storage, int32_t itemIndex,
                       int16_t* fileType) {
  // Loading comes before selecting because it selects storages 0 and 1 itself and may leave a
  // storage other than the requested one selected.
  if (!Connected(context) || !EnsureLoaded(context) || !IsStorage(storage)) return -1;
  if (FAILED(TRVCTL_SelectStorage(context, storage, nullptr))) return -1;
  if (!TRVCTL_EnsurePrepared(context)) return -1;
  return TRVCTL_FindEntry(context, storage, itemIndex, fileType);
}

// The raw converter is not re-entrant; saves of several cameras take turns.
// It never waits on anything while this is held.
std::mutex g_converterLock;

}  // namespace

std::unique_ptr<StorageContext> TRVCTL_NewInit(int32_t cameraNumber) {
  auto context = std::make_unique<StorageContext>();
  context->cameraNumber = cameraNumber;
  if (FAILED(TRVCTL_Resume(context.get()))) return nullptr;
  return context;
}

HRESULT TRVCTL_Resume(StorageContext* context) {
  if (!context) return E_FAIL;
  if (context->bulk) return S_OK;
  context->bulk = BULK_Open(context->cameraNumber);
  return context->bulk ? S_OK : E_FAIL;
}

HRESULT TRVCTL_Suspend(StorageContext* context) {
  if (!context) return E_FAIL;
  // The release needs the connection, so it goes before the close; its failure does not keep the
  // connection open. The cached listings stay, so counts can still be asked for while suspended.
  if (context->selectedStorage >= 0)
    Ignore(TRVCTL_ReleaseStorage(context, context->selectedStorage));
  BULK_Close(std::move(context->bulk));
  return S_OK;
}

int32_t TRVCTL_Reset(std::unique_ptr<StorageContext> context) {
  if (!context) return 1;
  TRVCTL_FreeDirectories(context.get());
  Ignore(TRVCTL_Suspend(context.get()));
  return 0;
}

HRESULT TRVCTL_SelectStorage(StorageContext* context, int32_t storage, uint8_t* selectResult) {
  if (!Connected(context) || !IsStorage(storage)) return E_FAIL;
  // Nothing is sent when the storage is already selected: the storage number itself is reported as
  // the answer, and prepareNeeded keeps its value.
  if (storage == context->selectedStorage) {
    if (selectResult) *selectResult = static_cast<uint8_t>(storage);
    return S_OK;
  }
  // One storage is held at a time. If the release fails, selectedStorage is already -1, so a later
  // call goes straight to the selection.
  if (context->selectedStorage >= 0 &&
      FAILED(TRVCTL_ReleaseStorage(context, context->selectedStorage))) {
    return E_FAIL;
  }
  if (SUCCEEDED(BULK_SelectStorage(context->bulk.get(), storage, selectResult))) {
    context->selectedStorage = storage;
    context->prepareNeeded = -1;
    return S_OK;
  }
  // selectedStorage is -1 here, so TRVCTL_ReleaseStorage would send nothing; the release goes to
  // the camera directly.
  Ignore(BULK_ReleaseStorage(context->bulk.get(), storage));
  return E_FAIL;
}

HRESULT TRVCTL_ReleaseStorage(StorageContext* context, int32_t storage) {
  if (!context) return E_FAIL;
  if (storage != context->selectedStorage) return S_OK;
  // Cleared before the command is sent, so the storage counts as unselected even when the release
  // fails.
  context->selectedStorage = -1;
  context->prepareNeeded = -1;
  return BULK_ReleaseStorage(context->bulk.get(), storage);
}

bool TRVCTL_EnsurePrepared(StorageContext* context) {
  if (!Connected(context)) return false;
  if (context->prepareNeeded == 0) return true;
  context->prepareNeeded = 0;  // a failed prepare is not repeated before the next selection
  return BULK_PrepareStorage(context->bulk.get());
}

bool TRVCTL_FreeDirectories(StorageContext* context) {
  if (!context) return false;
  for (auto& record : context->directories) record = DirectoryRecord{};
  return true;
}

bool TRVCTL_LoadDirectories(StorageContext* context) {
  if (!context) return false;
  if (context->directoriesLoaded) return true;
  if (!context->bulk) return false;

  TRVCTL_FreeDirectories(context);
  context->prepareNeeded = -1;
  context->currentEntryName = {};
  context->currentFileType = 0;

  for (int32_t storage = 0; storage < 2; ++storage) {
    uint8_t selectResult = 255;  // stays 255 when no byte was received
    if (FAILED(TRVCTL_SelectStorage(context, storage, &selectResult))) {
      if (selectResult == 255) return false;
      if (selectResult > 1) continue;
    }
    DirectoryRecord& record = context->directories[storage];
    // A storage whose listing does not come in full has no items (what came
    // is not trusted); the trace says why.
    const auto failed = [&](const char* why) {
      StillTrace(TraceLevel::kError, "Storage %d: the listing cannot be read: %s", storage, why);
      record = {};
    };
    if (!TRVCTL_EnsurePrepared(context)) {
      failed("the storage could not be prepared");
      continue;
    }
    uint32_t length = 0;
    if (!BULK_GetDirectorySize(context->bulk.get(), 0, &length)) {
      failed("the camera did not tell the listing's length");
      continue;
    }
    if (length == 0) continue;
    if (length > kMaxListingLength) {
      StillTrace(TraceLevel::kError, "Storage %d: directory length %u is not believable", storage,
                 length);
      failed("the camera announced a listing longer than a storage can hold");
      continue;
    }
    try {
      record.listing.assign(length, 0);
    } catch (const std::bad_alloc&) {
      failed("not enough memory for the listing");
      continue;
    }
    record.entryCount = static_cast<int32_t>(length / kEntrySize);
    if (TRVCTL_ReadDirectory(context, length, record.listing.data()) != length) {
      failed("the listing's transfer failed");
      continue;
    }
    const ListingCounts counts = CountListing(ListingOf(record));
    record.validCount = counts.valid;
    record.clipCount = counts.clips;
    record.soundCount = counts.sounds;
    record.rawPictureCount = counts.raw;
    record.pictureCount = counts.pictures;
    record.otherCount = counts.others;
  }
  context->directoriesLoaded = 1;
  return true;
}

uint32_t TRVCTL_ReadDirectory(StorageContext* context, uint32_t bufferLength, uint8_t* buffer) {
  if (!Connected(context)) return 0;
  const uint32_t length = BULK_GetDirectorySize(context->bulk.get(), 0);
  // Without a buffer, or with one too small, only the needed length is returned; a result above
  // bufferLength thus means that nothing was written.
  if (!buffer || bufferLength < length) return length;
  return TRVCTL_TransferData(context, length, buffer, nullptr, nullptr) ? length : 0;
}

int32_t TRVCTL_FindEntry(StorageContext* context, int32_t storage, int32_t itemIndex,
                         int16_t* fileType) {
  if (!context || !IsStorage(storage)) return -1;
  const std::span<const uint8_t> listing = ListingOf(context->directories[storage]);
  const int32_t entryNumber = EntryNumberOfItem(listing, itemIndex);
  if (entryNumber < 0) return -1;
  // Names come from the camera: callers only ever see them cleaned, so that
  // no name can lead out of a folder or send control bytes to a terminal.
  const EntryName raw = CurrentEntryName(Entry(listing, static_cast<size_t>(entryNumber)));
  context->currentFileType = FileTypeOfName(raw);
  bool changed = false;
  context->currentEntryName = CleanName(raw, &changed);
  if (changed) {
    StillTrace(TraceLevel::kError, "Entry %d: name holds bytes a camera's name cannot; used as %s",
               entryNumber, context->currentEntryName.data());
  }
  if (fileType) *fileType = context->currentFileType;
  return entryNumber;
}

HRESULT TRVCTL_GetItemInfo(StorageContext* context, int32_t storage, int32_t itemIndex,
                           uint32_t* itemLength, int16_t* fileType, EntryName* name) {
  int16_t type = 0;
  const int32_t entryNumber = PrepareForItem(context, storage, itemIndex, &type);
  if (entryNumber < 0) return E_FAIL;
  const EntryBytes entry =
      Entry(ListingOf(context->directories[storage]), static_cast<size_t>(entryNumber));
  // An entry whose length cannot be believed is an item without data
  // (length 0), not a failure of the camera.
  const uint32_t length = ItemLength(EntryFileLength(entry));
  if (length == 0) {
    StillTrace(TraceLevel::kError, "Entry %d: file length %u is not believable", entryNumber,
               EntryFileLength(entry));
  }
  if (itemLength) *itemLength = length;
  if (name) *name = CleanName(ItemName(entry));
  if (fileType) *fileType = ItemFileType(type, length);
  return S_OK;
}

HRESULT TRVCTL_GetItemCount(StorageContext* context, int32_t storage, int32_t* count) {
  if (!context || !EnsureLoaded(context) || !IsStorage(storage)) return E_FAIL;
  const DirectoryRecord& r = context->directories[storage];
  if (count) *count = r.clipCount + r.soundCount + r.rawPictureCount + r.pictureCount;
  return S_OK;
}

HRESULT TRVCTL_GetItemCountByType(StorageContext* context, int32_t* count, int32_t storage,
                                  int16_t fileType) {
  if (!context || !EnsureLoaded(context) || !IsStorage(storage)) return E_FAIL;
  const DirectoryRecord& r = context->directories[storage];
  int32_t n = r.otherCount;
  switch (fileType) {
    case kTypeClip:
      n = r.clipCount;
      break;
    case kTypeSmallPicture18:
    case kTypeSmallPicture:
    case kTypePicture:
      n = r.pictureCount;
      break;
    case kTypeRawPicture:
      n = r.rawPictureCount;
      break;
    case kTypeSound:
      n = r.soundCount;
      break;
    default:
      break;
  }
  if (count) *count = n;
  return S_OK;
}

uint32_t TRVCTL_ReadItem(StorageContext* context, int32_t storage, int32_t itemIndex,
                         uint8_t* buffer, uint32_t bufferLength, int16_t* fileType,
                         TransferProgress progress, void* progressArgument) {
  const int32_t entryNumber = PrepareForItem(context, storage, itemIndex, fileType);
  if (entryNumber < 0) return 0;
  return TRVCTL_ReadFile(context, entryNumber, buffer, bufferLength, progress, progressArgument);
}

uint32_t TRVCTL_ReadFile(StorageContext* context, int32_t entryNumber, uint8_t* buffer,
                         uint32_t bufferLength, TransferProgress progress, void* progressArgument) {
  // The camera command takes 16 bits: 65536 would be cut to 0 and would fetch entry 0.
  if (!Connected(context) || entryNumber < 0 || entryNumber > 0xFFFF) return 0;
  const uint32_t announced =
      BULK_StartGetImage(context->bulk.get(), static_cast<uint16_t>(entryNumber));
  // Without an announced length nothing was armed: reading now could only
  // return what is left of an earlier transfer.
  if (announced == 0) return 0;
  // With a bufferLength of 0 the read is skipped, which makes the call a query for the file's
  // length.
  if (bufferLength > 0 &&
      !TRVCTL_TransferData(context, bufferLength, buffer, progress, progressArgument)) {
    return 0;
  }
  // A buffer shorter than the file takes only its beginning, and the rest is called off. With 5000
  // announced and room for 1000, 1000 bytes are stored and 5000 is returned, so the result is the
  // file's length, not the bytes written.
  if (bufferLength < announced) BULK_StopGetImage(context->bulk.get());
  return announced;
}

bool TRVCTL_TransferData(StorageContext* context, uint32_t byteCount, uint8_t* buffer,
                         TransferProgress progress, void* progressArgument) {
  if (!Connected(context) || !buffer) return false;
  // A cancel left over from an earlier transfer must not stop this one. One set during the
  // transfer takes effect between pieces, after the running pipe read has returned.
  context->cancel.store(0);
  uint32_t remaining = byteCount;
  while (remaining > 0 && context->cancel.load() == 0) {
    const uint32_t piece = std::min(kTransferPiece, remaining);
    const uint32_t offset = byteCount - remaining;
    uint32_t got = 0;
    // Straight into the caller's buffer: a failed read fails the whole
    // transfer, so nothing stale is ever taken for data.
    if (!BULK_ReadPipe(context->bulk.get(), buffer + offset, piece, &got)) return false;
    // A short piece means the camera ended the transfer early: the rest of the
    // data will not come.
    if (got != piece) {
      StillTrace(TraceLevel::kError, "Pipe read of %u bytes returned %u", piece, got);
      return false;
    }
    remaining -= piece;
    if (progress) {
      // 64 bits, since total * 100 passes 32 bits from about 43 million bytes on. With 1000 bytes
      // in all and 250 remaining, (100000 - 25000) / 1000 gives 75 percent. The loop runs only
      // while bytes remain, so total is not 0.
      const uint64_t total = byteCount;
      progress(progressArgument,
               static_cast<int32_t>((total * 100 - uint64_t{remaining} * 100) / total));
    }
  }
  // A cancel that comes after the last piece is ignored, since the data is complete.
  if (context->cancel.load() != 0 && remaining > 0) {
    StillTrace(TraceLevel::kInformation, "Calling BULK_StopGetImage due to cancel");
    BULK_StopGetImage(context->bulk.get());
    return false;
  }
  return true;
}

bool TRVCTL_DeleteItem(StorageContext* context, int32_t storage, int32_t itemIndex) {
  if (!Connected(context) || !IsStorage(storage) || !EnsureLoaded(context)) return false;
  if (itemIndex < 0 || itemIndex >= context->directories[storage].validCount) return false;
  const int32_t entryNumber = PrepareForItem(context, storage, itemIndex, nullptr);
  if (entryNumber < 0) return false;
  // The cache stays as it is: the deleted item keeps its index and its counts.
  return BULK_DeleteImage(context->bulk.get(), static_cast<uint16_t>(entryNumber));
}

bool TRVCTL_FormatStorage(StorageContext* context, int32_t storage) {
  if (!Connected(context) || !IsStorage(storage)) return false;
  uint8_t selectResult = 255;
  // An unformatted storage (253) refuses its selection but is erased all the
  // same: that formats it. Any other failed selection may have left another
  // storage selected, which must not be erased in its place.
  if (FAILED(TRVCTL_SelectStorage(context, storage, &selectResult)) && selectResult != 253) {
    return false;
  }
  // The command names no storage, which is why the selection above matters. The cached listing and
  // counts stay as they were loaded.
  return BULK_EraseAll(context->bulk.get());
}

HRESULT TRVCTL_DeleteAll(StorageContext* context, int32_t storage) {
  return TRVCTL_FormatStorage(context, storage) ? S_OK : E_FAIL;
}

uint32_t TRVCTL_GetCapacity(StorageContext* context, int32_t storage) {
  // The selection also checks for a null context and a missing connection, so bulk can be used
  // once it succeeds.
  if (FAILED(TRVCTL_SelectStorage(context, storage, nullptr))) return 0;
  return BULK_GetMemoryCapacity(context->bulk.get());
}

uint32_t TRVCTL_GetMemoryLevel(StorageContext* context, int32_t storage) {
  if (FAILED(TRVCTL_SelectStorage(context, storage, nullptr))) return 0;
  return BULK_GetMemoryLevel(context->bulk.get());
}

bool TRVCTL_GetFirmwareVersion(StorageContext* context, uint16_t* version) {
  return Connected(context) && BULK_GetFirmwareVersion(context->bulk.get(), version);
}

bool TRVCTL_SendRequest10(StorageContext* context) {
  return Connected(context) && BULK_Request10(context->bulk.get());
}

HRESULT TRVCTL_SaveItemData(StorageContext* context, int16_t fileType, uint32_t byteCount,
                            const uint8_t* bytes, const char* fileName) {
  if (!context || !bytes || byteCount == 0 || !fileName || !*fileName) return E_FAIL;
  if (fileType != 0 && (fileType < kTypeClip || fileType > kTypeOther)) return E_FAIL;
  if (fileType == kTypeRawPicture) {
    // The converter takes a signed length; above 2147483647 the cast would turn it negative.
    if (byteCount > static_cast<uint32_t>(INT32_MAX)) return E_FAIL;
    std::lock_guard lock(g_converterLock);
    // Read under the lock, so a save that had to wait uses the converter installed by then.
    const RawConverter convert = CurrentRawConverter();
    if (!convert) {
      StillTrace(TraceLevel::kError, "No raw picture converter");
      return E_FAIL;
    }
    return convert(kRawMode, kRawSelector1280, nullptr, bytes, static_cast<int32_t>(byteCount),
                   fileName) == 1
               ? S_OK
               : E_FAIL;
  }
  if (const files::FileResult r = files::WriteFile(fileName, {bytes, byteCount}); !r) {
    StillTrace(TraceLevel::kError, "%s", r.message.c_str());
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace zkm37::stillcam
