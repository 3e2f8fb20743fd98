// Result codes shared by the driver (NTSTATUS) and the still library (HRESULT).
#pragma once

#include <cstdint>
#include <iosfwd>

namespace zkm37 {

// Driver status codes, with the values the driver model gives them. A distinct
// type: a status cannot be mixed up with a count or a byte, and one dropped
// without a look is a compile error. `Ignore(status)` says "on purpose".
enum class [[nodiscard]] NTSTATUS : int32_t{};

inline constexpr NTSTATUS STATUS_SUCCESS = NTSTATUS{0x00000000};
inline constexpr NTSTATUS STATUS_TIMEOUT = NTSTATUS{0x00000102};
inline constexpr NTSTATUS STATUS_PENDING = NTSTATUS{0x00000103};
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = NTSTATUS{static_cast<int32_t>(0x80000005u)};
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = NTSTATUS{static_cast<int32_t>(0xC0000001u)};
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = NTSTATUS{static_cast<int32_t>(0xC0000002u)};
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = NTSTATUS{static_cast<int32_t>(0xC000000Du)};
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST =
    NTSTATUS{static_cast<int32_t>(0xC0000010u)};
inline constexpr NTSTATUS STATUS_NO_MEMORY = NTSTATUS{static_cast<int32_t>(0xC0000017u)};
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = NTSTATUS{static_cast<int32_t>(0xC0000022u)};
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = NTSTATUS{static_cast<int32_t>(0xC0000023u)};
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND =
    NTSTATUS{static_cast<int32_t>(0xC0000034u)};
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION =
    NTSTATUS{static_cast<int32_t>(0xC0000035u)};
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = NTSTATUS{static_cast<int32_t>(0x80000011u)};
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = NTSTATUS{static_cast<int32_t>(0xC0000184u)};
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES =
    NTSTATUS{static_cast<int32_t>(0xC000009Au)};
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = NTSTATUS{static_cast<int32_t>(0xC00000A3u)};
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = NTSTATUS{static_cast<int32_t>(0xC000009Du)};
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = NTSTATUS{static_cast<int32_t>(0xC00000BBu)};
inline constexpr NTSTATUS STATUS_CANCELLED = NTSTATUS{static_cast<int32_t>(0xC0000120u)};
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = NTSTATUS{static_cast<int32_t>(0xC0000185u)};
inline constexpr NTSTATUS STATUS_NO_MATCH = NTSTATUS{static_cast<int32_t>(0xC0000272u)};

constexpr int32_t RawValue(NTSTATUS s) {
  return static_cast<int32_t>(s);
}
constexpr bool NT_SUCCESS(NTSTATUS s) {
  return RawValue(s) >= 0;
}
// Drops a status on purpose (a best-effort step whose failure changes nothing).
constexpr void Ignore(NTSTATUS) {}

// Still library result codes, a distinct type like NTSTATUS.
enum class [[nodiscard]] HRESULT : int32_t{};

inline constexpr HRESULT S_OK = HRESULT{0};
inline constexpr HRESULT S_FALSE = HRESULT{1};
inline constexpr HRESULT E_NOTIMPL = HRESULT{static_cast<int32_t>(0x80004001u)};
inline constexpr HRESULT E_POINTER = HRESULT{static_cast<int32_t>(0x80004003u)};
inline constexpr HRESULT E_FAIL = HRESULT{static_cast<int32_t>(0x80004005u)};
inline constexpr HRESULT E_UNEXPECTED = HRESULT{static_cast<int32_t>(0x8000FFFFu)};
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT{static_cast<int32_t>(0x8007000Eu)};
inline constexpr HRESULT E_INVALIDARG = HRESULT{static_cast<int32_t>(0x80070057u)};

inline constexpr HRESULT DCX_E_NO_DATA = HRESULT{static_cast<int32_t>(0x80C00001u)};
inline constexpr HRESULT DCX_E_INVALID_HANDLE = HRESULT{static_cast<int32_t>(0x80C00003u)};
inline constexpr HRESULT DCX_E_NOT_SUPPORTED = HRESULT{static_cast<int32_t>(0x80C00004u)};
inline constexpr HRESULT DCX_E_STORAGE_UNFORMATTED = HRESULT{static_cast<int32_t>(0x80C00005u)};
inline constexpr HRESULT DCX_E_DEVICE = HRESULT{static_cast<int32_t>(0x80C00006u)};
inline constexpr HRESULT DCX_E_STORAGE_ABSENT = HRESULT{static_cast<int32_t>(0x80C00007u)};
inline constexpr HRESULT DCX_E_ITEM_DELETED = HRESULT{static_cast<int32_t>(0x80C00008u)};
inline constexpr HRESULT DCX_E_NO_VERSION = HRESULT{static_cast<int32_t>(0x80C00009u)};
inline constexpr HRESULT DCX_E_CANCELLED = HRESULT{static_cast<int32_t>(0x80C0000Bu)};
inline constexpr HRESULT DCX_E_BUSY = HRESULT{static_cast<int32_t>(0x80C0000Cu)};

constexpr int32_t RawValue(HRESULT hr) {
  return static_cast<int32_t>(hr);
}
constexpr bool SUCCEEDED(HRESULT hr) {
  return RawValue(hr) >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return RawValue(hr) < 0;
}
constexpr void Ignore(HRESULT) {}

// Readable names for messages; "0x%08X" for codes the table does not know.
const char* StatusName(NTSTATUS status);
const char* ResultName(HRESULT result);

// How test failures show a status: its name and its value.
void PrintTo(NTSTATUS status, std::ostream* os);
void PrintTo(HRESULT result, std::ostream* os);

}  // namespace zkm37
