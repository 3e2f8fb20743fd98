/*
 * zkm37api: the still camera library.
 *
 * Imaging applications load libzkm37api.so to reach ZKM37 cameras in still
 * mode: count the cameras, name them, open one, list the pictures, raw
 * pictures, clips and sounds held in its two storages, download them (as
 * stored or converted) with progress and cancellation, preview and delete
 * them, and erase a storage.
 *
 * Usable from C (C11) and C++. Link with `pkg-config --libs zkm37api`.
 *
 * Calling order: DCX_LibraryStartup (optional); DCX_LibraryGetCameraCount;
 * DCX_LibraryGetCameraInfo per camera; DCX_CameraOpen; camera and item
 * functions; DCX_ItemClose for every DCX_ItemOpen; DCX_CameraClose;
 * DCX_LibraryShutdown (optional).
 *
 * Threads: every function may be called from any thread. On one camera, one
 * call at a time runs: a second call while one runs fails at once with
 * DCX_E_BUSY (no waiting), except DCX_ItemGetAttributes, DCX_ItemCancelSave
 * and DCX_ItemClose, which may run beside a long DCX_ItemSaveToDisk (to show
 * it, or to cancel it from another thread). DCX_CameraOpen and DCX_CameraClose
 * must not run at the same time as any other call of the library, and a
 * camera must not be closed while another call on it runs.
 *
 * Device failures are sticky: after a call has returned DCX_E_DEVICE, every
 * later call on that camera (but item attributes, cancel and close) returns
 * DCX_E_DEVICE without talking to the camera; close and open it again.
 *
 * Memory: name strings (DCX_LibraryGetCameraInfo), icons and preview bitmaps
 * are single blocks allocated with malloc(); the caller frees each with
 * free().
 *
 * Trace: the flags are read once when the library is loaded, from the
 * registry value "zkm37api.dll" under \Registry\MACHINE\SOFTWARE\Halvex\DCX
 * (`zkm37 reg set '\Registry\MACHINE\SOFTWARE\Halvex\DCX' zkm37api.dll 9`):
 * 0x1 information lines, 0x4 error lines ("*** ERROR *** ..."), 0x8 the
 * "Entering ..."/"Exiting ..." lines of every call, indented by call depth
 * (these need 0x1 as well). Lines go to standard error.
 */
#ifndef ZKM37API_H
#define ZKM37API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results: 0 (DCX_S_OK) is success, negative values are failures. */
typedef int32_t DCX_RESULT;

#define DCX_S_OK ((DCX_RESULT)0)
#define DCX_E_FAIL ((DCX_RESULT)0x80004005)        /* E_FAIL */
#define DCX_E_POINTER ((DCX_RESULT)0x80004003)     /* E_POINTER: a null out-pointer */
#define DCX_E_OUTOFMEMORY ((DCX_RESULT)0x8007000E) /* E_OUTOFMEMORY */
#define DCX_E_INVALIDARG ((DCX_RESULT)0x80070057)  /* E_INVALIDARG */
/* No data: an empty item, a failed write, a memory figure that cannot be read. */
#define DCX_E_NO_DATA ((DCX_RESULT)0x80C00001)
/* The camera or item handle is not open, or the camera number is out of range. */
#define DCX_E_INVALID_HANDLE ((DCX_RESULT)0x80C00003)
/* Not offered: a storage selector other than 1 or 2, a conversion that does not
 * apply, a failed conversion, a preview of an item without one. */
#define DCX_E_NOT_SUPPORTED ((DCX_RESULT)0x80C00004)
/* Storage 2 (the memory card) is not formatted; DCX_CameraFormatMemory helps. */
#define DCX_E_STORAGE_UNFORMATTED ((DCX_RESULT)0x80C00005)
/* The camera failed (sticky, see above), or the open was refused. */
#define DCX_E_DEVICE ((DCX_RESULT)0x80C00006)
/* Storage 2 (the memory card) is not in the camera. */
#define DCX_E_STORAGE_ABSENT ((DCX_RESULT)0x80C00007)
/* The item was deleted. */
#define DCX_E_ITEM_DELETED ((DCX_RESULT)0x80C00008)
/* The camera has no such version number. */
#define DCX_E_NO_VERSION ((DCX_RESULT)0x80C00009)
/* The save was cancelled with DCX_ItemCancelSave. */
#define DCX_E_CANCELLED ((DCX_RESULT)0x80C0000B)
/* Another call on this camera is running. */
#define DCX_E_BUSY ((DCX_RESULT)0x80C0000C)

#define DCX_SUCCEEDED(r) ((DCX_RESULT)(r) >= 0)
#define DCX_FAILED(r) ((DCX_RESULT)(r) < 0)

/* Opaque handles. */
typedef struct DCX_Camera* DCX_CAMERA;
typedef struct DCX_Item* DCX_ITEM;

/* Storage selectors: 1 = the internal memory, 2 = the memory card. */
enum { DCX_STORAGE_INTERNAL = 1, DCX_STORAGE_CARD = 2 };

/* Item kinds (the kind field of the attributes) and conversion targets. */
enum {
  DCX_KIND_OTHER = 0,      /* any other file */
  DCX_KIND_JPEG = 1,       /* a JPEG picture */
  DCX_KIND_BITMAP = 2,     /* a raw picture, delivered as a 1280 x 960 bitmap file */
  DCX_KIND_RECOMPRESS = 3, /* only as a conversion: a clip recompressed */
  DCX_KIND_CLIP = 4,       /* an AVI clip */
  DCX_KIND_SOUND = 5       /* a WAV sound */
};

/* Kinds for DCX_CameraGetItemCountByType (sounds are counted as 6). */
enum {
  DCX_COUNT_PICTURES = 1,
  DCX_COUNT_RAW_PICTURES = 2,
  DCX_COUNT_CLIPS = 4,
  DCX_COUNT_SOUNDS = 6
};

/* Conversions for DCX_ItemSaveToDisk: 0 (or the item's own kind) saves as
 * stored (a raw picture as a bitmap file); 1 = a raw picture as JPEG; 2 = a
 * JPEG picture as a bitmap file; 3 = a clip recompressed (MPEG-4, 250 kbit/s). */
enum {
  DCX_CONVERT_NONE = 0,
  DCX_CONVERT_JPEG = 1,
  DCX_CONVERT_BITMAP = 2,
  DCX_CONVERT_RECOMPRESS = 3
};

/* Attribute flags. */
enum { DCX_ITEM_MAY_DELETE = 0x1, DCX_ITEM_MAY_PREVIEW = 0x2 };

/* The attribute record: 40 bytes, little-endian.
 *   offset  0  reserved   not written by the library
 *   offset  4  kind       DCX_KIND_*
 *   offset  8  flags      DCX_ITEM_MAY_*
 *   offset 12  length     item length in bytes (the file size raised to 512)
 *   offset 16  width      picture or frame width (not written for sounds and others)
 *   offset 20  height     picture or frame height (likewise)
 *   offset 24  name       the item's 8.3 name, zero-terminated
 * Width and height follow from the file type: clips 352 x 288, small
 * pictures 640 x 480, pictures 1024 x 768, raw pictures 1280 x 960. */
typedef struct DCX_ITEM_ATTRIBUTES {
  uint32_t reserved;
  int32_t kind;
  uint32_t flags;
  uint32_t length;
  int32_t width;
  int32_t height;
  char name[16];
} DCX_ITEM_ATTRIBUTES;

/* Progress of a save: called on the thread that called DCX_ItemSaveToDisk
 * with the caller's argument and a percentage from 0 to 100 that only grows.
 * With a conversion the download takes 0-30 and the conversion 30-100. It may
 * call DCX_ItemCancelSave. */
typedef void (*DCX_PROGRESS_FUNCTION)(intptr_t argument, int32_t percent);

/* Library. DCX_LibraryStartup writes 1 to *started (may be null). Both only
 * trace; they may be left out. */
DCX_RESULT DCX_LibraryStartup(int32_t* started);
DCX_RESULT DCX_LibraryShutdown(void);

/* The number of still cameras attached (emulated ones from $ZKM37_STILL_EMULATOR
 * first). DCX_E_FAIL when the cameras cannot be listed (*count untouched). */
DCX_RESULT DCX_LibraryGetCameraCount(int32_t* count);

/* The display name of camera `number` (0-based): "Halvex (r) PC Camera RQ450"
 * when one camera is attached, else "Halvex (r) PC Camera RQ450 #N" with N =
 * number + 1. *name gets a malloc'ed string (free it). When `icon` is not
 * null, *icon gets the camera's icon at width x height (1 to 256 each) as a
 * malloc'ed packed bitmap: a 40-byte bitmap information header (32 bits per
 * pixel, bottom-up), then width x height pixels of 4 bytes: blue, green, red,
 * alpha (free it). DCX_E_INVALID_HANDLE when no such camera is attached. */
DCX_RESULT DCX_LibraryGetCameraInfo(int32_t number, char** name, void** icon, int32_t width,
                                    int32_t height);

/* Opens camera `number` (0-based). Different cameras may be open at once;
 * opening a camera number that is already open is refused with DCX_E_DEVICE,
 * and so is a camera that cannot be reached. DCX_E_INVALID_HANDLE for a number
 * out of range. */
DCX_RESULT DCX_CameraOpen(DCX_CAMERA* camera, int32_t number);
/* Closes the camera, its open items and its connection. */
DCX_RESULT DCX_CameraClose(DCX_CAMERA camera);

/* Capability bits: always 0x2F. */
DCX_RESULT DCX_CameraGetCapabilities(DCX_CAMERA camera, uint32_t* capabilities);
/* Deletes every item of a storage (selector 1 or 2). */
DCX_RESULT DCX_CameraDeleteAllItems(DCX_CAMERA camera, int32_t selector);
/* Erases a storage; also formats an unformatted memory card. */
DCX_RESULT DCX_CameraFormatMemory(DCX_CAMERA camera, int32_t selector);
/* The number of items of a storage, less the items deleted through this camera
 * handle in that storage. */
DCX_RESULT DCX_CameraGetTotalItemCount(DCX_CAMERA camera, int32_t selector, int32_t* count);
/* The number of items of one kind (DCX_COUNT_*), less the deleted ones. */
DCX_RESULT DCX_CameraGetItemCountByType(DCX_CAMERA camera, int32_t selector, int32_t kind,
                                        int32_t* count);
/* The number of item indexes of a storage (deleted items included): items are
 * numbered 0 to this count - 1. */
DCX_RESULT DCX_CameraGetItemMaxIndex(DCX_CAMERA camera, int32_t selector, int32_t* count);
/* Not offered by this camera: DCX_E_NOT_SUPPORTED. */
DCX_RESULT DCX_CameraPreviewStart(DCX_CAMERA camera, int32_t argument);
DCX_RESULT DCX_CameraPreviewTakeSnapshot(DCX_CAMERA camera, int32_t a, int32_t b, int32_t c);
DCX_RESULT DCX_CameraPreviewStop(DCX_CAMERA camera);
/* Free memory in percent and the capacity in bytes of a storage. */
DCX_RESULT DCX_CameraGetMemoryInfo(DCX_CAMERA camera, int32_t selector, int32_t* percentFree,
                                   int32_t* capacity);
/* which = 0: the firmware version (16 bits); others: DCX_E_NO_VERSION. */
DCX_RESULT DCX_CameraGetVersion(DCX_CAMERA camera, int32_t which, int32_t* version);
/* Not offered: DCX_E_NOT_SUPPORTED. */
DCX_RESULT DCX_CameraDownloadFirmware(DCX_CAMERA camera, int32_t argument);
/* Does nothing: DCX_S_OK. */
DCX_RESULT DCX_CameraTest(DCX_CAMERA camera);

/* Opens item `index` (0 to DCX_CameraGetItemMaxIndex - 1) of a storage. The
 * same item opened twice gives the same handle and needs two closes. */
DCX_RESULT DCX_ItemOpen(DCX_CAMERA camera, int32_t selector, int32_t index, DCX_ITEM* item);
/* Fills the 40-byte attribute record. */
DCX_RESULT DCX_ItemGetAttributes(DCX_CAMERA camera, DCX_ITEM item, DCX_ITEM_ATTRIBUTES* attributes);
/* Downloads the item and writes it to `fileName` (as stored, or converted by
 * DCX_CONVERT_*). The file appears complete or not at all: nothing is left
 * under its name when the save fails or is cancelled. `progress` may be null. */
DCX_RESULT DCX_ItemSaveToDisk(DCX_CAMERA camera, DCX_ITEM item, const char* fileName,
                              int32_t conversion, DCX_PROGRESS_FUNCTION progress,
                              intptr_t argument);
/* Cancels a running save of the camera (from another thread or the progress
 * function): it returns DCX_E_CANCELLED. DCX_E_FAIL when nothing could be
 * cancelled. */
DCX_RESULT DCX_ItemCancelSave(DCX_CAMERA camera, DCX_ITEM item);
/* A preview of the item as a malloc'ed packed bitmap (40-byte information
 * header, then 24-bit bottom-up rows padded to 4 bytes; free it): a picture
 * scaled to width x height (width -1: its natural size), a clip by its first
 * frame, a sound by a built-in picture. *bitmap may be null on success when
 * the picture could not be read. */
DCX_RESULT DCX_ItemGetPreviewDIB(DCX_CAMERA camera, DCX_ITEM item, int32_t width, int32_t height,
                                 void** bitmap);
/* Deletes the item on the camera. */
DCX_RESULT DCX_ItemDelete(DCX_CAMERA camera, DCX_ITEM item);
/* Releases one open of the item. */
DCX_RESULT DCX_ItemClose(DCX_CAMERA camera, DCX_ITEM item);

/* The raw still image converter: turns a raw still image (from inputPath, or
 * from inputBuffer/inputLength when the buffer is given and the length
 * positive) into a 24-bit bitmap file at outputPath.
 *   mode: header layout and camera generation (0 and 4: short header; 5 and 6
 *     and others: long header).
 *   selector: output size: 0 = 640x480, 1 = 800x600, 2 = 1024x768, 3 = 1280x960.
 * 1 when the bitmap file was written, 0 on any failure (no file then). Not
 * re-entrant: callers serialise their calls. */
int32_t VQRaw2BMP(int32_t mode, uint32_t selector, const char* inputPath,
                  const uint8_t* inputBuffer, int32_t inputLength, const char* outputPath);

#ifdef __cplusplus
}
#endif

#endif /* ZKM37API_H */
