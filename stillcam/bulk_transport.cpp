/*
 * Talks to a camera through two files opened on the same interface: a control file for vendor
 * requests and a pipe file for bulk data. BULK_Open finds the interface and opens both, and the
 * other calls need the connection it returns until BULK_Close. Nearly every command goes through
 * BULK_VendorCommandRead or BULK_VendorCommandWrite, and those that keep the camera occupied then
 * poll its busy byte with one of two helpers, sleeping on the connection's clock. The busy byte
 * reads as 0 when idle, and a failed status read counts as busy.
 */
#include "stillcam/bulk_transport.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/byte_io.h"
#include "platform/stilldrv/vendor_request.h"
#include "stillcam/still_environment.h"
#include "stillcam/still_trace.h"

namespace zkm37::stillcam {
namespace {

using stilldrv::EnumResult;

constexpr TraceLevel kInfo = TraceLevel::kInformation;

// The error code of the calling thread's last failed open.
thread_local int t_lastError = 0;

// The two ways of waiting for the busy byte to clear. One step reads the busy
// byte, then sleeps the interval (after the last read too).

// Idle within `reads` reads.
bool PollByCount(BulkConnection* bulk, int reads, uint64_t intervalMs) {
  for (int i = 0; i < reads; ++i) {
    // The sleep comes before the test, so even a camera that is idle at once costs one interval.
    // With 50 reads of 100 ms the longest wait is about 5 s.
    const uint8_t status = BULK_ReadStatus(bulk);
    bulk->clock->SleepMs(intervalMs);
    if (status == 0) return true;
  }
  return false;
}

// Idle before the accumulated sleeps reach `limitMs`.
bool PollByWait(BulkConnection* bulk, uint64_t intervalMs, uint64_t limitMs) {
  uint64_t waited = 0;
  for (;;) {
    const uint8_t status = BULK_ReadStatus(bulk);
    bulk->clock->SleepMs(intervalMs);
    waited += intervalMs;
    if (status == 0) return true;
    // Tested after the status, so an idle answer on the last read still counts. An interval of 200
    // with a limit of 1000 gives at most 5 reads; 400 with 5000 gives 13, as 12 sleeps add up to
    // only 4800. Only the sleeps are counted, not the time the requests take.
    if (waited >= limitMs) return false;
  }
}

// Copies a path into the connection's fixed field; false when it does not fit.
bool CopyPath(const std::string& from, char (&to)[kInterfacePathSize]) {
  // A path of exactly the field's size is refused too, because the terminator needs the last byte.
  if (from.size() >= kInterfacePathSize) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

}  // namespace

HRESULT BULK_GetNumberOfCameras(const stilldrv::Guid& interfaceClass, int32_t* count) {
  auto list = CurrentStillEnvironment().driver->ClassDevices(interfaceClass);
  if (!list) {
    StillTrace(kInfo, "SetupDiGetClassDevs failed");
    StillTrace(TraceLevel::kError, "%s return 0x%08lX", "BULK_GetNumberOfCameras",
               static_cast<unsigned long>(static_cast<uint32_t>(E_FAIL)));
    return E_FAIL;
  }
  int32_t n = 0;
  // Stops at kMaxCameras even if the list goes on. The interfaces are only queried, not opened, so
  // the count may include cameras that BULK_Open cannot open.
  for (; n < kMaxCameras; ++n) {
    StillTrace(kInfo, "Looking for device at index %d", n);
    // An interface that cannot be queried is still counted.
    if (list->Interface(static_cast<uint32_t>(n)) == EnumResult::kNoMoreItems) break;
  }
  StillTrace(kInfo, "Found %d cameras", n);
  if (count) *count = n;
  return S_OK;
}

std::unique_ptr<stilldrv::DeviceFile> OpenOneDevice(stilldrv::InterfaceList& list,
                                                    uint32_t interfaceIndex,
                                                    char (&path)[kInterfacePathSize]) {
  std::string detail;
  // A path that does not fit the connection's field is refused rather than cut.
  if (!list.InterfacePath(interfaceIndex, &detail) || !CopyPath(detail, path)) {
    StillTrace(kInfo, "OpenOneDevice, SetupDiGetInterfaceDeviceDetail  error");
    return nullptr;
  }
  int lastError = 0;
  auto handle = CurrentStillEnvironment().driver->Open(path, &lastError);
  if (!handle) {
    // Recorded only when the open itself fails. A path that is missing or too long leaves the
    // earlier value in place.
    t_lastError = lastError;
    StillTrace(kInfo, "FAILED to open %s", path);
  }
  return handle;
}

std::unique_ptr<stilldrv::DeviceFile> OpenUsbDevice(const stilldrv::Guid& interfaceClass,
                                                    char (&path)[kInterfacePathSize],
                                                    int32_t cameraNumber) {
  auto list = CurrentStillEnvironment().driver->ClassDevices(interfaceClass);
  if (!list || cameraNumber < 0) return nullptr;
  for (uint32_t n = 0;; ++n) {
    const EnumResult result = list->Interface(n);
    if (result == EnumResult::kNoMoreItems) return nullptr;
    // Only the interface with exactly this number is opened. If it cannot be queried or opened the
    // result is null, and no other camera is tried in its place.
    if (result == EnumResult::kOk && n == static_cast<uint32_t>(cameraNumber)) {
      if (auto handle = OpenOneDevice(*list, n, path)) return handle;
    }
    // Past the camera's number nothing more can match.
    if (n >= static_cast<uint32_t>(cameraNumber)) return nullptr;
  }
}

std::unique_ptr<BulkConnection> BULK_Open(int32_t cameraNumber) {
  const StillEnvironment env = CurrentStillEnvironment();
  auto bulk = std::make_unique<BulkConnection>();
  bulk->clock = env.clock;

  // Set before the search, since OpenUsbDevice can return null without having tried an open, and
  // the trace below would then show the code of an earlier call.
  t_lastError = ENODEV;  // no interface of that number
  bulk->control = OpenUsbDevice(stilldrv::kStillInterfaceClass, bulk->interfacePath, cameraNumber);
  if (!bulk->control) {
    StillTrace(kInfo, "Failed to open (%s) = %d", bulk->interfacePath, t_lastError);
    return nullptr;
  }

  // The pipe is addressed as a name below the interface path, so the control file has to be opened
  // first: that is what fills in interfacePath.
  const std::string pipeName = std::string(bulk->interfacePath) + "\\" + stilldrv::kPipeName;
  // Stands as the reported error when the name is too long and no open is attempted.
  int lastError = ENAMETOOLONG;
  if (pipeName.size() < kInterfacePathSize) {
    bulk->pipe = env.driver->Open(pipeName, &lastError);
  }
  if (!bulk->pipe) {
    StillTrace(kInfo, "Failed to open (%s) = %d", pipeName.c_str(), lastError);
    // The control file is already open at this point and is closed along with the connection.
    BULK_Close(std::move(bulk));
    return nullptr;
  }
  return bulk;
}

void BULK_Close(std::unique_ptr<BulkConnection> bulk) {
  if (!bulk) return;
  // Closes in the reverse order of opening. The connection itself is freed when the function
  // returns.
  bulk->pipe.reset();
  bulk->control.reset();
}

// Sends one request that returns 1 to 4 bytes, read as a little-endian number. On failure `out` is
// left untouched, so callers set their own default first. The index comes before the value in the
// parameters but after it in the record.
bool BULK_VendorCommandRead(BulkConnection* bulk, uint8_t request, uint16_t index, uint16_t value,
                            uint32_t length, uint32_t* out) {
  if (!bulk || !bulk->control || length < 1 || length > 4) {
    StillTrace(kInfo, "BULK_VendorCommandRead pBulk error.");
    return false;
  }
  auto record = stilldrv::EncodeRequestRecord({request, value, index, true});
  // Zeroed so that a short answer is extended correctly: with a length of 1 and a byte of 5, the
  // four bytes 5, 0, 0, 0 load as 5.
  uint8_t word[4] = {0, 0, 0, 0};
  // The span limits the answer to the requested length, which the check above keeps within the
  // four bytes.
  if (!bulk->control->IoControl(stilldrv::kIoctlVendorRequest, record, record,
                                std::span<uint8_t>(word, length))) {
    StillTrace(kInfo, "BULK_VendorCommandRead error.");
    return false;
  }
  if (out) *out = LoadLe32(word);
  return true;
}

bool BULK_VendorCommandWrite(BulkConnection* bulk, uint8_t request, uint16_t index,
                             uint16_t value) {
  if (!bulk || !bulk->control) {
    StillTrace(kInfo, "BULK_VendorCommandWrite pBulk error.");
    return false;
  }
  auto record = stilldrv::EncodeRequestRecord({request, value, index, false});
  if (!bulk->control->IoControl(stilldrv::kIoctlVendorRequest, record, record, {})) {
    StillTrace(kInfo, "BULK_VendorCommandWrite error.");
    return false;
  }
  return true;
}

bool BULK_ReadPipe(BulkConnection* bulk, void* buffer, uint32_t count, uint32_t* bytesRead) {
  // Cleared first, so the caller sees 0 when the arguments are refused. After a failed read it
  // holds the count the pipe reported, which may come with a false result.
  if (bytesRead) *bytesRead = 0;
  if (!bulk || !bulk->pipe || !buffer || count == 0) return false;
  uint32_t read = 0;
  const bool ok = bulk->pipe->Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), count), &read);
  if (bytesRead) *bytesRead = read;
  return ok;
}

uint8_t BULK_ReadStatus(BulkConnection* bulk) {
  uint32_t value = 0;
  // 0xFF is not 0, so the pollers treat a failed read as busy and try again until their limit. A
  // camera that stops answering therefore ends in a timeout.
  if (!BULK_VendorCommandRead(bulk, request::kStatus, 0, 0, 1, &value)) return 0xFF;
  return static_cast<uint8_t>(value);
}

// Selects a storage in three steps: send the number, wait up to about 5 s for idle, then read the
// camera's verdict under the same request and index. The wait has to come before the read, since
// the answer belongs to the finished selection.
HRESULT BULK_SelectStorage(BulkConnection* bulk, int32_t storage, uint8_t* result) {
  if (!bulk || (storage != 0 && storage != 1)) return E_INVALIDARG;
  const auto value = static_cast<uint16_t>(storage);
  if (!BULK_VendorCommandWrite(bulk, request::kStorage, request::kIndexSelect, value))
    return E_FAIL;
  if (!PollByCount(bulk, 50, 100)) return E_FAIL;
  uint32_t answer = 0;
  if (!BULK_VendorCommandRead(bulk, request::kStorage, request::kIndexSelect, 0, 1, &answer)) {
    return E_FAIL;
  }
  const auto byte = static_cast<uint8_t>(answer);
  // Handed out before it is judged, so a caller that gets E_FAIL for a byte above 1 can still see
  // it. The earlier failures leave `result` unchanged.
  if (result) *result = byte;
  return byte <= 1 ? S_OK : E_FAIL;
}

HRESULT BULK_ReleaseStorage(BulkConnection* bulk, int32_t storage) {
  if (!bulk || (storage != 0 && storage != 1)) return E_INVALIDARG;
  const auto value = static_cast<uint16_t>(storage);
  if (!BULK_VendorCommandWrite(bulk, request::kStorage, request::kIndexRelease, value)) {
    return E_FAIL;
  }
  // Waits about 2 s at most. Unlike selecting, no answer is read, so becoming idle is the only
  // sign of success.
  return PollByCount(bulk, 20, 100) ? S_OK : E_FAIL;
}

bool BULK_PrepareStorage(BulkConnection* bulk) {
  if (!BULK_VendorCommandWrite(bulk, request::kStorage, request::kIndexDirectory, 0)) return false;
  return PollByWait(bulk, 200, 1000);
}

// Returns 0 both for an empty directory and for a failed request. Callers that must tell them
// apart use the overload with the `length` parameter.
uint32_t BULK_GetDirectorySize(BulkConnection* bulk, uint16_t typeFilter) {
  uint32_t length = 0;
  return BULK_GetDirectorySize(bulk, typeFilter, &length) ? length : 0;
}

bool BULK_GetDirectorySize(BulkConnection* bulk, uint16_t typeFilter, uint32_t* length) {
  *length = 0;
  return BULK_VendorCommandRead(bulk, request::kStorage, request::kIndexDirectory, typeFilter, 4,
                                length);
}

// Returns the length the camera announces for the entry. A result of 0 can also mean that the
// request failed.
uint32_t BULK_StartGetImage(BulkConnection* bulk, uint16_t entryNumber) {
  uint32_t length = 0;
  if (!BULK_VendorCommandRead(bulk, request::kStorage, request::kIndexFile, entryNumber, 4,
                              &length)) {
    return 0;
  }
  return length;
}

bool BULK_StopGetImage(BulkConnection* bulk) {
  if (!BULK_VendorCommandWrite(bulk, request::kStop, 0, 0)) return false;
  return PollByWait(bulk, 200, 1000);
}

bool BULK_DeleteImage(BulkConnection* bulk, uint16_t entryNumber) {
  if (!BULK_VendorCommandWrite(bulk, request::kErase, request::kIndexFile, entryNumber)) {
    return false;
  }
  // True means only that the camera accepted the command. After up to 13 reads, about 5.2 s, it
  // may still be erasing.
  PollByWait(bulk, 400, 5000);  // still busy at the end is no failure
  return true;
}

bool BULK_EraseAll(BulkConnection* bulk) {
  if (!BULK_VendorCommandWrite(bulk, request::kErase, request::kIndexEraseAll, 0)) return false;
  // The same rule with a longer allowance: 30 reads one second apart.
  PollByWait(bulk, 1000, 30000);  // still busy at the end is no failure
  return true;
}

namespace {

// A memory figure: the camera measures in the background, and the value is
// returned once it is idle or after 5 s, whatever the busy byte says.
uint32_t MemoryFigure(BulkConnection* bulk, uint16_t index) {
  uint32_t value = 0;
  // A failed request returns 0 at once without polling. Otherwise the figure is the one read here,
  // and the wait that follows does not change it.
  if (!BULK_VendorCommandRead(bulk, request::kMemory, index, 0, 4, &value)) return 0;
  PollByWait(bulk, 400, 5000);
  return value;
}

}  // namespace

uint32_t BULK_GetMemoryCapacity(BulkConnection* bulk) {
  return MemoryFigure(bulk, request::kIndexCapacity);
}

uint32_t BULK_GetMemoryLevel(BulkConnection* bulk) {
  return MemoryFigure(bulk, request::kIndexLevel);
}

bool BULK_GetFirmwareVersion(BulkConnection* bulk, uint16_t* version) {
  uint32_t value = 0;
  // Two bytes are requested and the rest of the word stays zero, so the narrowing below loses
  // nothing.
  if (!BULK_VendorCommandRead(bulk, request::kVersion, 0, 0, 2, &value)) return false;
  if (version) *version = static_cast<uint16_t>(value);
  return true;
}

// Sends the same request twice. Only the second outcome is returned, so a failed first write does
// not show.
bool BULK_Request10(BulkConnection* bulk) {
  BULK_VendorCommandWrite(bulk, request::kRequest10, 0, 0);
  return BULK_VendorCommandWrite(bulk, request::kRequest10, 0, 0);
}

}  // namespace zkm37::stillcam
