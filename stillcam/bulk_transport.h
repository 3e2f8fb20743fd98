// The bulk transport: the lowest layer of the still library. It counts the
// still cameras, opens one camera's control channel and its bulk data pipe,
// sends the camera's vendor commands, waits for the camera's busy byte to
// clear, and reads bulk data.
//
// Order of the still-mode protocol, kept by the layers above: select a storage
// (and release it before selecting the other), prepare it once per selection,
// then ask for a listing or file length, which arms a transfer that the host
// reads from the pipe in whole 512-byte blocks; a transfer the host does not
// read to its end is abandoned with the stop command.
#pragma once

#include <cstdint>
#include <memory>

#include "common/status.h"
#include "platform/kernel/clock.h"
#include "platform/stilldrv/still_driver.h"

namespace zkm37::stillcam {

inline constexpr size_t kInterfacePathSize = 512;
inline constexpr int32_t kMaxCameras = 127;

// One open camera: created by BULK_Open, destroyed by BULK_Close. A connection
// is never handed out with either channel missing.
struct BulkConnection {
  char interfacePath[kInterfacePathSize] = {};
  std::unique_ptr<stilldrv::DeviceFile> control;  // null = not open
  std::unique_ptr<stilldrv::DeviceFile> pipe;     // null = not open
  kernel::Clock* clock = nullptr;                 // polls sleep on it
};

// Vendor request codes and indexes of the still-mode commands.
namespace request {
inline constexpr uint8_t kStatus = 6;
inline constexpr uint8_t kStorage = 8;
inline constexpr uint8_t kStop = 4;
inline constexpr uint8_t kErase = 9;
inline constexpr uint8_t kMemory = 0x60;
inline constexpr uint8_t kVersion = 0xFF;
inline constexpr uint8_t kRequest10 = 10;

inline constexpr uint16_t kIndexSelect = 0xFF;
inline constexpr uint16_t kIndexRelease = 0xF0;
inline constexpr uint16_t kIndexDirectory = 0x1000;  // prepare / listing length
inline constexpr uint16_t kIndexFile = 0x1001;       // file length / delete
inline constexpr uint16_t kIndexEraseAll = 1;
inline constexpr uint16_t kIndexCapacity = 3;
inline constexpr uint16_t kIndexLevel = 4;
}  // namespace request

// Counts the present interfaces of `interfaceClass` (at most 127). S_OK, or
// E_FAIL when the list cannot be obtained (count untouched).
HRESULT BULK_GetNumberOfCameras(const stilldrv::Guid& interfaceClass, int32_t* count);

// Opens the control channel of camera `cameraNumber` of the class, filling
// `path`; null when there is no such camera or it cannot be opened.
std::unique_ptr<stilldrv::DeviceFile> OpenUsbDevice(const stilldrv::Guid& interfaceClass,
                                                    char (&path)[kInterfacePathSize],
                                                    int32_t cameraNumber);
std::unique_ptr<stilldrv::DeviceFile> OpenOneDevice(stilldrv::InterfaceList& list,
                                                    uint32_t interfaceIndex,
                                                    char (&path)[kInterfacePathSize]);

// Opens camera `cameraNumber` with both channels, or nothing.
std::unique_ptr<BulkConnection> BULK_Open(int32_t cameraNumber);
// Closes every open channel and frees the connection.
void BULK_Close(std::unique_ptr<BulkConnection> bulk);

// A vendor request with `length` (1-4) bytes from the camera; the answer is
// the little-endian value of those bytes. `out` is written only on success.
bool BULK_VendorCommandRead(BulkConnection* bulk, uint8_t request, uint16_t index, uint16_t value,
                            uint32_t length, uint32_t* out);
// A vendor request without data.
bool BULK_VendorCommandWrite(BulkConnection* bulk, uint8_t request, uint16_t index, uint16_t value);
// Reads up to `count` bytes from the pipe; fails at once for a zero count or a
// missing connection.
bool BULK_ReadPipe(BulkConnection* bulk, void* buffer, uint32_t count, uint32_t* bytesRead);

// The busy byte: 0 idle, anything else busy; 0xFF when the request fails.
uint8_t BULK_ReadStatus(BulkConnection* bulk);

// Selects storage 0 or 1. The select result byte goes through `result` (when
// given) once read, also when it is bad. S_OK when the byte is 0 or 1; E_FAIL
// when a request fails, the camera stays busy or the byte is another value;
// E_INVALIDARG for a missing connection or another storage.
HRESULT BULK_SelectStorage(BulkConnection* bulk, int32_t storage, uint8_t* result);
HRESULT BULK_ReleaseStorage(BulkConnection* bulk, int32_t storage);
// Prepares file access on the selected storage; false when the request fails
// or the camera is still busy after 1 s.
bool BULK_PrepareStorage(BulkConnection* bulk);
// Listing length of the selected storage (filter 0 = every entry), arming the
// listing on the pipe; 0 on failure.
uint32_t BULK_GetDirectorySize(BulkConnection* bulk, uint16_t typeFilter);
// The same, telling a failed request (false) from an empty listing.
bool BULK_GetDirectorySize(BulkConnection* bulk, uint16_t typeFilter, uint32_t* length);
// File length of an entry, arming the file on the pipe; 0 on failure.
uint32_t BULK_StartGetImage(BulkConnection* bulk, uint16_t entryNumber);
// Abandons an armed transfer; false when the request fails or the camera is
// still busy after 1 s.
bool BULK_StopGetImage(BulkConnection* bulk);
// Deletes an entry's file / every file of the selected storage; true once the
// request went out (the camera may still be busy at the end of the wait).
bool BULK_DeleteImage(BulkConnection* bulk, uint16_t entryNumber);
bool BULK_EraseAll(BulkConnection* bulk);
// Memory figures of the selected storage in bytes; 0 when the request fails.
uint32_t BULK_GetMemoryCapacity(BulkConnection* bulk);
uint32_t BULK_GetMemoryLevel(BulkConnection* bulk);
bool BULK_GetFirmwareVersion(BulkConnection* bulk, uint16_t* version);
// Sends request 10 twice; the result is that of the second.
bool BULK_Request10(BulkConnection* bulk);

}  // namespace zkm37::stillcam
