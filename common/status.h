// Result codes shared by the driver (NTSTATUS) and the still library (HRESULT).
#pragma once

#include <cstdint>

namespace zkm37 {

// Driver status codes, with the values the driver model gives them.
using NTSTATUS = int32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184u);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009Du);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = static_cast<NTSTATUS>(0xC0000185u);
inline constexpr NTSTATUS STATUS_NO_MATCH = static_cast<NTSTATUS>(0xC0000272u);

constexpr bool NT_SUCCESS(NTSTATUS s) {
  return s >= 0;
}

// Still library result codes.
using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr HRESULT DCX_E_NO_DATA = static_cast<HRESULT>(0x80C00001u);
inline constexpr HRESULT DCX_E_INVALID_HANDLE = static_cast<HRESULT>(0x80C00003u);
inline constexpr HRESULT DCX_E_NOT_SUPPORTED = static_cast<HRESULT>(0x80C00004u);
inline constexpr HRESULT DCX_E_STORAGE_UNFORMATTED = static_cast<HRESULT>(0x80C00005u);
inline constexpr HRESULT DCX_E_DEVICE = static_cast<HRESULT>(0x80C00006u);
inline constexpr HRESULT DCX_E_STORAGE_ABSENT = static_cast<HRESULT>(0x80C00007u);
inline constexpr HRESULT DCX_E_ITEM_DELETED = static_cast<HRESULT>(0x80C00008u);
inline constexpr HRESULT DCX_E_NO_VERSION = static_cast<HRESULT>(0x80C00009u);
inline constexpr HRESULT DCX_E_CANCELLED = static_cast<HRESULT>(0x80C0000Bu);
inline constexpr HRESULT DCX_E_BUSY = static_cast<HRESULT>(0x80C0000Cu);

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}

// Readable names for messages; "0x%08X" for codes the table does not know.
const char* StatusName(NTSTATUS status);
const char* ResultName(HRESULT result);

}  // namespace zkm37
