// The exported interface of libzkm37api: the DCX_ functions, the process-wide
// camera table, and the wrapper every camera function goes through.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>

#include "emulator/still/emulated_driver.h"
#include "platform/registry/registry.h"
#include "platform/stilldrv/still_identity.h"
#include "rawconv/helper_thread.h"
#include "stillcam/bulk_transport.h"
#include "stillcam/camera_device.h"
#include "stillcam/camera_icon.h"
#include "stillcam/still_environment.h"
#include "stillcam/still_trace.h"
// Last: its result macros stand for the same values as the internal names.
#include "zkm37api.h"

// The interface's result macros have the values of the library's own codes;
// inside the library the names stand for those typed codes.
namespace {
// Gives C callers handle-based access to the cameras. A camera function finds its handle in a
// process-wide table, opens a bracket with BeginCall, runs one RQ450 method, closes the bracket
// with EndCall and returns the HRESULT as a plain integer. The handle is the address of the RQ450
// object, which the table owns from DCX_CameraOpen until DCX_CameraClose. The count, info and open
// functions ask the driver afresh how many cameras are attached. The array below keeps the macro
// values, because the macros are undefined before the typed constants of the same names are used.
constexpr DCX_RESULT kInterfaceCodes[] = {
    DCX_E_NO_DATA,   DCX_E_INVALID_HANDLE, DCX_E_NOT_SUPPORTED, DCX_E_STORAGE_UNFORMATTED,
    DCX_E_DEVICE,    DCX_E_STORAGE_ABSENT, DCX_E_ITEM_DELETED,  DCX_E_NO_VERSION,
    DCX_E_CANCELLED, DCX_E_BUSY,
};
}  // namespace
#undef DCX_E_NO_DATA
#undef DCX_E_INVALID_HANDLE
#undef DCX_E_NOT_SUPPORTED
#undef DCX_E_STORAGE_UNFORMATTED
#undef DCX_E_DEVICE
#undef DCX_E_STORAGE_ABSENT
#undef DCX_E_ITEM_DELETED
#undef DCX_E_NO_VERSION
#undef DCX_E_CANCELLED
#undef DCX_E_BUSY
// The array order and the indexes below must match. With the macros still defined, a name such as
// zkm37::DCX_E_BUSY would be expanded by the preprocessor and would not compile.
static_assert(std::size(kInterfaceCodes) == 10);
static_assert(kInterfaceCodes[0] == RawValue(zkm37::DCX_E_NO_DATA));
static_assert(kInterfaceCodes[1] == RawValue(zkm37::DCX_E_INVALID_HANDLE));
static_assert(kInterfaceCodes[2] == RawValue(zkm37::DCX_E_NOT_SUPPORTED));
static_assert(kInterfaceCodes[3] == RawValue(zkm37::DCX_E_STORAGE_UNFORMATTED));
static_assert(kInterfaceCodes[4] == RawValue(zkm37::DCX_E_DEVICE));
static_assert(kInterfaceCodes[5] == RawValue(zkm37::DCX_E_STORAGE_ABSENT));
static_assert(kInterfaceCodes[6] == RawValue(zkm37::DCX_E_ITEM_DELETED));
static_assert(kInterfaceCodes[7] == RawValue(zkm37::DCX_E_NO_VERSION));
static_assert(kInterfaceCodes[8] == RawValue(zkm37::DCX_E_CANCELLED));
static_assert(kInterfaceCodes[9] == RawValue(zkm37::DCX_E_BUSY));

#define ZKM37_EXPORT extern "C" __attribute__((visibility("default")))

namespace zkm37::stillcam {
namespace {

// DCX_ItemGetAttributes hands the caller's struct on as plain bytes, so its layout has to agree
// with the offsets used inside the library. Moving a field in the public header stops the build
// here.
static_assert(sizeof(DCX_ITEM_ATTRIBUTES) == kAttributeRecordSize);
static_assert(offsetof(DCX_ITEM_ATTRIBUTES, kind) == kAttributeKindOffset);
static_assert(offsetof(DCX_ITEM_ATTRIBUTES, flags) == kAttributeFlagsOffset);
static_assert(offsetof(DCX_ITEM_ATTRIBUTES, length) == kAttributeLengthOffset);
static_assert(offsetof(DCX_ITEM_ATTRIBUTES, width) == kAttributeWidthOffset);
static_assert(offsetof(DCX_ITEM_ATTRIBUTES, height) == kAttributeHeightOffset);
static_assert(offsetof(DCX_ITEM_ATTRIBUTES, name) == kAttributeNameOffset);

// The header tells users to set this key and value name, so both must stay in step with it.
constexpr const char* kTraceKey = "\\Registry\\MACHINE\\SOFTWARE\\Halvex\\DCX";
constexpr const char* kTraceValue = "zkm37api.dll";
constexpr const char* kNameOne = "Halvex (r) PC Camera RQ450";
constexpr const char* kNameNumbered = "Halvex (r) PC Camera RQ450 #%d";
constexpr int32_t kLargestIcon = 256;

// The open cameras. Not locked: opening and closing cameras must not overlap
// other calls (a rule for the caller).
using CameraMap = std::map<DCX_CAMERA, std::unique_ptr<RQ450>>;
CameraMap& CameraTable() {
  // Never destroyed, so that calls from other objects' destructors at the
  // end of the process still find it; emptied when the library is unloaded.
  alignas(CameraMap) static unsigned char storage[sizeof(CameraMap)];
  static CameraMap* table = new (storage) CameraMap();
  return *table;
}

// Reads the trace flags once, when the library is loaded. A registry that
// does not exist yet is not created for it.
__attribute__((constructor)) void ReadTraceFlags() {
  // Emulated cameras are listed only when a folder of them is named.
  if (const char* folder = std::getenv("ZKM37_STILL_EMULATOR"); folder && *folder) {
    // Done before the registry is looked at, since the early returns below would otherwise skip
    // it.
    stilldrv::EnableEmulatedStillCameras();
  }
  const std::string file = registry::DefaultRegistryFile();
  if (file.empty() || access(file.c_str(), R_OK) != 0) return;
  std::string error;
  auto store = registry::SqliteRegistry::Open(file, &error);
  uint32_t flags = 0;
  // Without a store or a readable value no trace is installed here; loading the library goes on
  // without a message.
  if (!store || store->QueryDword(kTraceKey, kTraceValue, flags) != registry::RegResult::kOk)
    return;
  InstallLibraryTrace(flags);
}

// Writes an error line for a failing result and nothing for a success. The cast through uint32_t
// keeps a negative code at eight digits: where long has 64 bits, 0x80C00003 would otherwise print
// as 0xFFFFFFFF80C00003.
void LogFailure(const char* name, HRESULT result) {
  if (FAILED(result)) {
    StillTrace(TraceLevel::kError, "%s return 0x%08lX", name,
               static_cast<unsigned long>(static_cast<uint32_t>(result)));
  }
}

// The library may be unloaded (dlclose) while cameras are open: their idle
// threads run in its code, and the USB context keeps an event thread and
// descriptors. This object is made at the first look for cameras, after what
// the cameras use, so it goes before those when the library is unloaded (or
// the process ends): it closes the cameras left open, joining their threads,
// and lets go of the driver.
struct UnloadCleanup {
  UnloadCleanup() = default;
  UnloadCleanup(const UnloadCleanup&) = delete;
  UnloadCleanup& operator=(const UnloadCleanup&) = delete;
  ~UnloadCleanup() {
    CameraTable().clear();
    ReleaseProcessEnvironment();
    rawconv::HelperThread::Stop();
  }
};

HRESULT CountCameras(int32_t* count) {
  TracedCall trace("BULK_GetNumberOfCameras");
  const HRESULT r = BULK_GetNumberOfCameras(stilldrv::kStillInterfaceClass, count);
  static UnloadCleanup cleanup;
  LogFailure("BULK_GetNumberOfCameras", r);
  return r;
}

// Runs one camera method: trace, look-up, bracket, method, bracket; answers
// the caller's result code.
template <typename Method>
DCX_RESULT CallCamera(const char* name, DCX_CAMERA handle, bool strict, Method method) {
  // Constructed before the look-up, so that refused calls are traced too.
  TracedCall trace(name);
  // The handle is only compared with the table's keys. One that is not there is answered without
  // being dereferenced.
  const auto it = CameraTable().find(handle);
  if (it == CameraTable().end()) return RawValue(DCX_E_INVALID_HANDLE);
  RQ450& camera = *it->second;
  // A refused call returns without EndCall, as no bracket was opened. Strict is false just for
  // attributes, cancel and item close, which may run beside a save and after a device failure.
  if (HRESULT refused = camera.BeginCall(strict); FAILED(refused)) return RawValue(refused);
  const HRESULT result = method(camera);
  // EndCall gets the result as well as closing the bracket. A new early return between BeginCall
  // and this line would leave the call marked as running.
  camera.EndCall(result);
  return RawValue(result);
}

// A plain cast that checks nothing: a null or unknown item reaches the RQ450 method as it is, and
// the method has to answer for it.
RQ450Item* ItemOf(DCX_ITEM item) {
  return reinterpret_cast<RQ450Item*>(item);
}

}  // namespace
}  // namespace zkm37::stillcam

using namespace zkm37;
using namespace zkm37::stillcam;

ZKM37_EXPORT DCX_RESULT DCX_LibraryStartup(int32_t* started) {
  TracedCall trace("DCX_LibraryStartup");
  if (started) *started = 1;
  return RawValue(S_OK);
}

// Leaves the camera table alone, so cameras that are open stay open and their handles keep
// working.
ZKM37_EXPORT DCX_RESULT DCX_LibraryShutdown(void) {
  TracedCall trace("DCX_LibraryShutdown");
  return RawValue(S_OK);
}

ZKM37_EXPORT DCX_RESULT DCX_LibraryGetCameraCount(int32_t* count) {
  TracedCall trace("DCX_LibraryGetCameraCount");
  if (!count) return RawValue(E_POINTER);
  const HRESULT r = CountCameras(count);
  LogFailure("DCX_LibraryGetCameraCount", r);
  return RawValue(r);
}

// Counts the cameras first, because the count decides both whether the number is valid and which
// form the name takes.
ZKM37_EXPORT DCX_RESULT DCX_LibraryGetCameraInfo(int32_t number, char** name, void** icon,
                                                 int32_t width, int32_t height) {
  TracedCall trace("DCX_LibraryGetCameraInfo");
  if (!name) return RawValue(E_POINTER);
  int32_t count = 0;
  HRESULT r = CountCameras(&count);
  if (SUCCEEDED(r) && (count == 0 || number < 0 || number >= count)) r = DCX_E_INVALID_HANDLE;
  if (FAILED(r)) {
    LogFailure("DCX_LibraryGetCameraInfo", r);
    return RawValue(r);
  }
  // An icon size outside 1 to 256, or an icon that cannot be made, is not an error: the call goes
  // on and *icon keeps the value the caller had in it.
  if (icon && width > 0 && height > 0 && width <= kLargestIcon && height <= kLargestIcon) {
    if (void* block = MakeCameraIcon(width, height)) *icon = block;
  }
  // Ample room: the plain name has 26 characters, and " #" with a ten-digit number makes 38.
  char text[128];
  if (count == 1) {
    std::snprintf(text, sizeof text, "%s", kNameOne);
  } else {
    // Numbers are 0-based but names count from 1: camera 0 of two is "#1".
    std::snprintf(text, sizeof text, kNameNumbered, number + 1);
  }
  *name = strdup(text);
  if (*name == nullptr) return RawValue(E_OUTOFMEMORY);
  return RawValue(S_OK);
}

// Checks the number against a fresh count and the open cameras, connects, builds the RQ450 and
// enters it in the table. *camera is written only on success.
ZKM37_EXPORT DCX_RESULT DCX_CameraOpen(DCX_CAMERA* camera, int32_t number) {
  TracedCall trace("DCX_CameraOpen");
  if (!camera) return RawValue(E_POINTER);
  int32_t count = 0;
  HRESULT r = CountCameras(&count);
  if (SUCCEEDED(r) && (number < 0 || number >= count)) r = DCX_E_INVALID_HANDLE;
  // A camera number that is already open is refused; different cameras may
  // be open at the same time.
  for (const auto& [handle, open] : CameraTable()) {
    // Only a result that is still good is replaced, so a failed count or a number out of range
    // keeps its own code.
    if (SUCCEEDED(r) && open->cameraNumber() == number) r = DCX_E_DEVICE;
  }
  if (FAILED(r)) {
    LogFailure("DCX_CameraOpen", r);
    return RawValue(r);
  }
  auto storage = TRVCTL_NewInit(number);
  if (!storage) return RawValue(DCX_E_DEVICE);
  std::unique_ptr<RQ450> device;
  // Turns a failed allocation into a result code, as an exception must not leave a function that C
  // programs call.
  try {
    device = std::make_unique<RQ450>(number, std::move(storage));
  } catch (const std::bad_alloc&) {
    return RawValue(E_OUTOFMEMORY);
  }
  // Read for the trace line only; a failure here does not fail the open. The direct call needs no
  // BeginCall, because no caller has the handle yet.
  int32_t version = 0;
  if (SUCCEEDED(device->CameraGetVersion(0, &version))) {
    StillTrace(TraceLevel::kInformation, "Firmware Version: %lX",
               static_cast<unsigned long>(static_cast<uint32_t>(version)));
  }
  // Take the address before the move below, which leaves device null.
  const DCX_CAMERA handle = reinterpret_cast<DCX_CAMERA>(device.get());
  CameraTable().emplace(handle, std::move(device));
  *camera = handle;
  return RawValue(S_OK);
}

// Does not go through CallCamera, so BeginCall cannot refuse it: a camera can still be closed
// after a sticky device failure.
ZKM37_EXPORT DCX_RESULT DCX_CameraClose(DCX_CAMERA camera) {
  TracedCall trace("DCX_CameraClose");
  const auto it = CameraTable().find(camera);
  if (it == CameraTable().end()) {
    LogFailure("DCX_CameraClose", DCX_E_INVALID_HANDLE);
    return RawValue(DCX_E_INVALID_HANDLE);
  }
  // Ownership leaves the table and the entry is erased before the object is destroyed, so the
  // handle is already unknown while the destructor runs.
  std::unique_ptr<RQ450> device = std::move(it->second);
  CameraTable().erase(it);
  device.reset();
  return RawValue(S_OK);
}

ZKM37_EXPORT DCX_RESULT DCX_CameraGetCapabilities(DCX_CAMERA camera, uint32_t* capabilities) {
  // Null out-pointers are refused before the look-up here and in the functions below, so a null
  // pointer with a closed camera gives E_POINTER.
  if (!capabilities) return RawValue(E_POINTER);
  return CallCamera("RQ450::CameraGetCapabilities", camera, true,
                    [&](RQ450& c) { return c.CameraGetCapabilities(capabilities); });
}

// The selector is passed on unchecked, here and in the other storage functions; the RQ450 method
// judges it.
ZKM37_EXPORT DCX_RESULT DCX_CameraDeleteAllItems(DCX_CAMERA camera, int32_t selector) {
  return CallCamera("RQ450::CameraDeleteAllItems", camera, true,
                    [&](RQ450& c) { return c.CameraDeleteAllItems(selector); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraFormatMemory(DCX_CAMERA camera, int32_t selector) {
  return CallCamera("RQ450::CameraFormatMemory", camera, true,
                    [&](RQ450& c) { return c.CameraFormatMemory(selector); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraGetTotalItemCount(DCX_CAMERA camera, int32_t selector,
                                                    int32_t* count) {
  if (!count) return RawValue(E_POINTER);
  return CallCamera("RQ450::CameraGetTotalItemCount", camera, true,
                    [&](RQ450& c) { return c.CameraGetTotalItemCount(selector, count); });
}

// Kinds are the DCX_COUNT_ values, not DCX_KIND_: sounds are 6 here but 5 in the attribute record.
ZKM37_EXPORT DCX_RESULT DCX_CameraGetItemCountByType(DCX_CAMERA camera, int32_t selector,
                                                     int32_t kind, int32_t* count) {
  if (!count) return RawValue(E_POINTER);
  return CallCamera("RQ450::CameraGetItemCountByType", camera, true,
                    [&](RQ450& c) { return c.CameraGetItemCountByType(selector, kind, count); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraGetItemMaxIndex(DCX_CAMERA camera, int32_t selector,
                                                  int32_t* count) {
  if (!count) return RawValue(E_POINTER);
  return CallCamera("RQ450::CameraGetItemMaxIndex", camera, true,
                    [&](RQ450& c) { return c.CameraGetItemMaxIndex(selector, count); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraPreviewStart(DCX_CAMERA camera, int32_t argument) {
  return CallCamera("RQ450::CameraPreviewStart", camera, true,
                    [&](RQ450& c) { return c.CameraPreviewStart(argument); });
}

// The third argument is c3 because the lambda's own parameter c would hide one of that name.
ZKM37_EXPORT DCX_RESULT DCX_CameraPreviewTakeSnapshot(DCX_CAMERA camera, int32_t a, int32_t b,
                                                      int32_t c3) {
  return CallCamera("RQ450::CameraPreviewTakeSnapshot", camera, true,
                    [&](RQ450& c) { return c.CameraPreviewTakeSnapshot(a, b, c3); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraPreviewStop(DCX_CAMERA camera) {
  return CallCamera("RQ450::CameraPreviewStop", camera, true,
                    [&](RQ450& c) { return c.CameraPreviewStop(); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraGetMemoryInfo(DCX_CAMERA camera, int32_t selector,
                                                int32_t* percentFree, int32_t* capacity) {
  // Both pointers are required, even when the caller wants one figure.
  if (!percentFree || !capacity) return RawValue(E_POINTER);
  return CallCamera("RQ450::CameraGetMemoryInfo", camera, true, [&](RQ450& c) {
    return c.CameraGetMemoryInfo(selector, percentFree, capacity);
  });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraGetVersion(DCX_CAMERA camera, int32_t which, int32_t* version) {
  if (!version) return RawValue(E_POINTER);
  return CallCamera("RQ450::CameraGetVersion", camera, true,
                    [&](RQ450& c) { return c.CameraGetVersion(which, version); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraDownloadFirmware(DCX_CAMERA camera, int32_t argument) {
  return CallCamera("RQ450::CameraDownloadFirmware", camera, true,
                    [&](RQ450& c) { return c.CameraDownloadFirmware(argument); });
}

ZKM37_EXPORT DCX_RESULT DCX_CameraTest(DCX_CAMERA camera) {
  return CallCamera("RQ450::CameraTest", camera, true, [&](RQ450& c) { return c.CameraTest(); });
}

ZKM37_EXPORT DCX_RESULT DCX_ItemOpen(DCX_CAMERA camera, int32_t selector, int32_t index,
                                     DCX_ITEM* item) {
  if (!item) return RawValue(E_POINTER);
  return CallCamera("RQ450::ItemOpen", camera, true, [&](RQ450& c) {
    // Once the lambda runs, *item is written on failure too, and is null if ItemOpen stored
    // nothing. When CallCamera refuses the call first, *item is left as it was.
    RQ450Item* opened = nullptr;
    const HRESULT r = c.ItemOpen(selector, index, &opened);
    *item = reinterpret_cast<DCX_ITEM>(opened);
    return r;
  });
}

ZKM37_EXPORT DCX_RESULT DCX_ItemGetAttributes(DCX_CAMERA camera, DCX_ITEM item,
                                              DCX_ITEM_ATTRIBUTES* attributes) {
  if (!attributes) return RawValue(E_POINTER);
  return CallCamera("RQ450::ItemGetAttributes", camera, false, [&](RQ450& c) {
    return c.ItemGetAttributes(ItemOf(item), reinterpret_cast<uint8_t*>(attributes));
  });
}

ZKM37_EXPORT DCX_RESULT DCX_ItemSaveToDisk(DCX_CAMERA camera, DCX_ITEM item, const char* fileName,
                                           int32_t conversion, DCX_PROGRESS_FUNCTION progress,
                                           intptr_t argument) {
  if (!fileName) return RawValue(E_POINTER);
  // An empty name is refused before the camera is involved.
  if (!*fileName) return RawValue(E_INVALIDARG);
  // The progress function runs while this strict call is open, so it can use the non-strict
  // functions but gets DCX_E_BUSY from a strict one on the same camera.
  return CallCamera("RQ450::ItemSaveToDisk", camera, true, [&](RQ450& c) {
    return c.ItemSaveToDisk(ItemOf(item), fileName, conversion, progress, argument);
  });
}

ZKM37_EXPORT DCX_RESULT DCX_ItemCancelSave(DCX_CAMERA camera, DCX_ITEM item) {
  // Must not be strict: the running save would make it busy, and that save is what it has to stop.
  return CallCamera("RQ450::ItemCancelSave", camera, false,
                    [&](RQ450& c) { return c.ItemCancelSave(ItemOf(item)); });
}

ZKM37_EXPORT DCX_RESULT DCX_ItemGetPreviewDIB(DCX_CAMERA camera, DCX_ITEM item, int32_t width,
                                              int32_t height, void** bitmap) {
  if (!bitmap) return RawValue(E_POINTER);
  // Width -1 asks for the natural size, and the height is then not looked at. Otherwise both must
  // lie in 1 to 4096: (-1, 0) passes, while (0, 0) and (4097, 10) are refused.
  if (width != -1 && (width <= 0 || height <= 0 || width > 4096 || height > 4096)) {
    return RawValue(E_INVALIDARG);
  }
  return CallCamera("RQ450::ItemGetPreviewDIB", camera, true, [&](RQ450& c) {
    return c.ItemGetPreviewDIB(ItemOf(item), width, height, bitmap);
  });
}

ZKM37_EXPORT DCX_RESULT DCX_ItemDelete(DCX_CAMERA camera, DCX_ITEM item) {
  return CallCamera("RQ450::ItemDelete", camera, true,
                    [&](RQ450& c) { return c.ItemDelete(ItemOf(item)); });
}

ZKM37_EXPORT DCX_RESULT DCX_ItemClose(DCX_CAMERA camera, DCX_ITEM item) {
  // Not strict, so items can be released during a save and after the camera has failed.
  return CallCamera("RQ450::ItemClose", camera, false,
                    [&](RQ450& c) { return c.ItemClose(ItemOf(item)); });
}
