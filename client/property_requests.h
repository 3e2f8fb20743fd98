// Property requests of the driver's published sets: the payload of a get or a
// set, and the value in a get's answer. The zkm37 commands and the client's
// own reads (diagnostics, picture controls) build them here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/property_tables.h"

namespace zkm37::ks {

// The set of a kind.
const capture::PropertySetEntry& PropertySetOf(capture::PropertySetKind kind);

// The request payload of a get or set: the 24-byte header, then a data buffer
// of the set's size that starts with the same header; a set carries the value
// (and, for proc-amp, the flags) in it.
std::vector<uint8_t> BuildPropertyRequest(const capture::PropertySetEntry& set, uint32_t id,
                                          bool isSet, int32_t value = 0, uint32_t flags = 0);

// The value of a get's answer (the data buffer): proc-amp offset 24, the others 28.
std::optional<int32_t> PropertyValue(capture::PropertySetKind set, std::span<const uint8_t> data);
std::optional<uint32_t> ProcAmpFlags(std::span<const uint8_t> data);

}  // namespace zkm37::ks
