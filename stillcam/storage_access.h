// The storage access layer: file-level operations on one camera's two
// storages over the bulk transport. It owns the camera's bulk connection,
// remembers which storage is selected and whether it has been prepared, reads
// and caches both directory listings once, numbers the valid files of each
// storage as items, downloads an item with progress and cancellation, deletes
// items, erases a storage, reads the memory figures and the firmware version,
// and writes downloaded bytes to files (raw pictures through the converter).
//
// One thread at a time per context; only `cancel` may be set from another.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/status.h"
#include "stillcam/bulk_transport.h"
#include "stillcam/directory_listing.h"

namespace zkm37::stillcam {

// Pipe reads are pieces of at most this many bytes.
inline constexpr uint32_t kTransferPiece = 4096;

// Called with the caller's argument and a percentage after each piece.
using TransferProgress = void (*)(void* argument, int32_t percent);

struct DirectoryRecord {
  int32_t entryCount = 0;        // listing length / 32
  std::vector<uint8_t> listing;  // as read; zero-filled where the read did not reach
  uint16_t validCount = 0;
  int32_t clipCount = 0;
  int32_t soundCount = 0;
  int32_t rawPictureCount = 0;
  int32_t pictureCount = 0;
  int32_t otherCount = 0;
};

struct StorageContext {
  std::unique_ptr<BulkConnection> bulk;  // none while suspended
  int32_t cameraNumber = 0;
  int32_t selectedStorage = -1;
  int32_t prepareNeeded = -1;  // nonzero until prepared after the last selection
  int32_t directoriesLoaded = 0;
  DirectoryRecord directories[2];
  EntryName currentEntryName{};
  int16_t currentFileType = 0;
  std::atomic<int32_t> cancel{0};  // 1 stops a running transfer after its piece
};

std::unique_ptr<StorageContext> TRVCTL_NewInit(int32_t cameraNumber);
HRESULT TRVCTL_Resume(StorageContext* context);
HRESULT TRVCTL_Suspend(StorageContext* context);
// Frees the cache, suspends and destroys the context; 1 when none is given.
int32_t TRVCTL_Reset(std::unique_ptr<StorageContext> context);

HRESULT TRVCTL_SelectStorage(StorageContext* context, int32_t storage, uint8_t* selectResult);
HRESULT TRVCTL_ReleaseStorage(StorageContext* context, int32_t storage);
bool TRVCTL_EnsurePrepared(StorageContext* context);

bool TRVCTL_LoadDirectories(StorageContext* context);
bool TRVCTL_FreeDirectories(StorageContext* context);
// The listing length of the selected storage; reads the listing into `buffer`
// when it is given and long enough. 0 on failure.
uint32_t TRVCTL_ReadDirectory(StorageContext* context, uint32_t bufferLength, uint8_t* buffer);

// The entry number of an item (and its file type), or -1.
int32_t TRVCTL_FindEntry(StorageContext* context, int32_t storage, int32_t itemIndex,
                         int16_t* fileType);
HRESULT TRVCTL_GetItemInfo(StorageContext* context, int32_t storage, int32_t itemIndex,
                           uint32_t* itemLength, int16_t* fileType, EntryName* name);
HRESULT TRVCTL_GetItemCount(StorageContext* context, int32_t storage, int32_t* count);
HRESULT TRVCTL_GetItemCountByType(StorageContext* context, int32_t* count, int32_t storage,
                                  int16_t fileType);

// Reads an item into `buffer` (bufferLength bytes, normally the item length);
// the camera's announced file length, or 0 on failure or cancel.
uint32_t TRVCTL_ReadItem(StorageContext* context, int32_t storage, int32_t itemIndex,
                         uint8_t* buffer, uint32_t bufferLength, int16_t* fileType,
                         TransferProgress progress, void* progressArgument);
uint32_t TRVCTL_ReadFile(StorageContext* context, int32_t entryNumber, uint8_t* buffer,
                         uint32_t bufferLength, TransferProgress progress, void* progressArgument);
bool TRVCTL_TransferData(StorageContext* context, uint32_t byteCount, uint8_t* buffer,
                         TransferProgress progress, void* progressArgument);

bool TRVCTL_DeleteItem(StorageContext* context, int32_t storage, int32_t itemIndex);
HRESULT TRVCTL_DeleteAll(StorageContext* context, int32_t storage);
bool TRVCTL_FormatStorage(StorageContext* context, int32_t storage);

uint32_t TRVCTL_GetCapacity(StorageContext* context, int32_t storage);
uint32_t TRVCTL_GetMemoryLevel(StorageContext* context, int32_t storage);
bool TRVCTL_GetFirmwareVersion(StorageContext* context, uint16_t* version);
bool TRVCTL_SendRequest10(StorageContext* context);

// Writes downloaded item bytes to `fileName`: a raw picture (type 21) as a
// 1280 x 960 bitmap through the raw converter, any other type (0, 17-23) byte
// for byte. S_OK when written, E_FAIL otherwise.
HRESULT TRVCTL_SaveItemData(StorageContext* context, int16_t fileType, uint32_t byteCount,
                            const uint8_t* bytes, const char* fileName);

}  // namespace zkm37::stillcam
