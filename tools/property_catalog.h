// The camera's property sets as the zkm37 props command names them: the
// driver's own tables (capture/property_tables.h) looked up by name, the
// request payloads, and a readable decoding of the diagnostics words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/property_tables.h"
#include "common/property_buffer.h"

namespace zkm37::tools {

using SetKind = capture::PropertySetKind;
using PropertySetInfo = capture::PropertySetEntry;
using PropertyInfo = capture::PropertyEntry;

// The four sets in the order the command lists them.
std::span<const PropertySetInfo> PropertySets();
std::optional<PropertySetInfo> FindSet(std::string_view name);
const PropertySetInfo& SetOf(SetKind kind);
// The set's properties that have a name, by id.
std::vector<PropertyInfo> NamedProperties(SetKind set);
// By name (case and '-'/'_' ignored, a "custom_" prefix optional) or by number.
std::optional<uint32_t> FindPropertyId(SetKind set, std::string_view nameOrId);
const char* PropertyName(SetKind set, uint32_t id);  // "" when unnamed
// The name, or the id's number for a property without one.
std::string PropertyLabel(SetKind set, uint32_t id);

// The values a set of the property may take: the proc-amp's declared range, or
// the range of the settings row a custom or camera-control set updates (a
// save skips a value outside it). `storedAs` is that row's registry value
// name (null for proc-amp). nullopt: a command or a value with no range.
struct ValueRange {
  int32_t low;
  int32_t high;
  const char* storedAs;
};
std::optional<ValueRange> PropertyRange(SetKind set, uint32_t id);

// The custom set's commands (save, reload, restore-*): a set whose value the
// driver does not use.
bool IsCommand(SetKind set, uint32_t id);
// Properties with an automatic mode (--auto): the proc-amp white balance.
bool HasAutomaticMode(SetKind set, uint32_t id);

// The diagnostics id's two words decoded into readable fields, one per line.
std::string DecodeDiagnostics(uint32_t id, uint32_t first, uint32_t second);

}  // namespace zkm37::tools
