/*
 * Turns the two result code types into text for messages. A switch per type maps each known code
 * to the name of its constant, and the PrintTo overloads join that name to the code's hexadecimal
 * value through one shared helper. The names are string literals, so the pointers stay valid for
 * the whole run and must not be freed. An unlisted code gets a fixed text, so the result is never
 * null.
 */
#include "common/status.h"

#include <cstdio>
#include <ostream>

namespace zkm37 {

// NTSTATUS declares no enumerators, its codes being separate constants, so the compiler cannot
// point out a missing case: a code added to the header needs a line here as well.
const char* StatusName(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return "STATUS_SUCCESS";
    case STATUS_TIMEOUT:
      return "STATUS_TIMEOUT";
    case STATUS_PENDING:
      return "STATUS_PENDING";
    case STATUS_BUFFER_OVERFLOW:
      return "STATUS_BUFFER_OVERFLOW";
    case STATUS_UNSUCCESSFUL:
      return "STATUS_UNSUCCESSFUL";
    case STATUS_NOT_IMPLEMENTED:
      return "STATUS_NOT_IMPLEMENTED";
    case STATUS_INVALID_PARAMETER:
      return "STATUS_INVALID_PARAMETER";
    case STATUS_INVALID_DEVICE_REQUEST:
      return "STATUS_INVALID_DEVICE_REQUEST";
    case STATUS_NO_MEMORY:
      return "STATUS_NO_MEMORY";
    case STATUS_ACCESS_DENIED:
      return "STATUS_ACCESS_DENIED";
    case STATUS_DEVICE_BUSY:
      return "STATUS_DEVICE_BUSY";
    case STATUS_INVALID_DEVICE_STATE:
      return "STATUS_INVALID_DEVICE_STATE";
    case STATUS_BUFFER_TOO_SMALL:
      return "STATUS_BUFFER_TOO_SMALL";
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return "STATUS_OBJECT_NAME_NOT_FOUND";
    case STATUS_OBJECT_NAME_COLLISION:
      return "STATUS_OBJECT_NAME_COLLISION";
    case STATUS_INSUFFICIENT_RESOURCES:
      return "STATUS_INSUFFICIENT_RESOURCES";
    case STATUS_DEVICE_NOT_READY:
      return "STATUS_DEVICE_NOT_READY";
    case STATUS_NOT_SUPPORTED:
      return "STATUS_NOT_SUPPORTED";
    case STATUS_CANCELLED:
      return "STATUS_CANCELLED";
    case STATUS_IO_DEVICE_ERROR:
      return "STATUS_IO_DEVICE_ERROR";
    case STATUS_DEVICE_NOT_CONNECTED:
      return "STATUS_DEVICE_NOT_CONNECTED";
    case STATUS_NO_MATCH:
      return "STATUS_NO_MATCH";
    default:
      return "unknown status";
  }
}

// Success codes are named too, as S_FALSE is, so a name alone does not mean failure. New HRESULT
// constants need a case here for the same reason as in StatusName.
const char* ResultName(HRESULT result) {
  switch (result) {
    case S_OK:
      return "S_OK";
    case S_FALSE:
      return "S_FALSE";
    case E_NOTIMPL:
      return "E_NOTIMPL";
    case E_POINTER:
      return "E_POINTER";
    case E_FAIL:
      return "E_FAIL";
    case E_UNEXPECTED:
      return "E_UNEXPECTED";
    case E_OUTOFMEMORY:
      return "E_OUTOFMEMORY";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    case DCX_E_NO_DATA:
      return "DCX_E_NO_DATA";
    case DCX_E_INVALID_HANDLE:
      return "DCX_E_INVALID_HANDLE";
    case DCX_E_NOT_SUPPORTED:
      return "DCX_E_NOT_SUPPORTED";
    case DCX_E_STORAGE_UNFORMATTED:
      return "DCX_E_STORAGE_UNFORMATTED";
    case DCX_E_DEVICE:
      return "DCX_E_DEVICE";
    case DCX_E_STORAGE_ABSENT:
      return "DCX_E_STORAGE_ABSENT";
    case DCX_E_ITEM_DELETED:
      return "DCX_E_ITEM_DELETED";
    case DCX_E_NO_VERSION:
      return "DCX_E_NO_VERSION";
    case DCX_E_CANCELLED:
      return "DCX_E_CANCELLED";
    case DCX_E_BUSY:
      return "DCX_E_BUSY";
    default:
      return "unknown result";
  }
}

namespace {
// Takes the raw number because the two scoped enums do not convert to an integer by themselves.
// The stream pointer is dereferenced unchecked, so it must not be null.
void PrintCode(const char* name, int32_t value, std::ostream* os) {
  char hex[16];
  // The hex form needs an unsigned argument; E_FAIL, negative as int32_t, comes out as "E_FAIL
  // (0x80004005)". Ten characters and the terminator fit in the 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
  *os << name << " (" << hex << ")";
}
}  // namespace

void PrintTo(NTSTATUS status, std::ostream* os) {
  PrintCode(StatusName(status), RawValue(status), os);
}

void PrintTo(HRESULT result, std::ostream* os) {
  PrintCode(ResultName(result), RawValue(result), os);
}

}  // namespace zkm37
