#include "capture/bandwidth.h"

#include <algorithm>

#include "capture/frame_assembly.h"
#include "capture/settings_store.h"
#include "common/byte_io.h"
#include "common/log.h"

namespace zkm37::capture {
namespace {

constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorEndpoint = 5;
constexpr size_t kInterfaceNumberOffset = 2;
constexpr size_t kAlternateSettingOffset = 3;
constexpr size_t kEndpointPacketSizeOffset = 4;

// One descriptor inside the walked bytes: its length and type, if whole.
struct Descriptor {
  size_t offset;
  uint8_t length;
  uint8_t type;
};

// Fills `out` only on success. An offset equal to the size, where a walk normally ends, fails the
// first check.
bool DescriptorAt(std::span<const uint8_t> bytes, size_t offset, Descriptor& out) {
  if (offset + 2 > bytes.size()) return false;
  const uint8_t length = bytes[offset];
  // A zero length would never move on; a length past the end is cut short.
  if (length < 2 || offset + length > bytes.size()) return false;
  out = {offset, length, bytes[offset + 1]};
  return true;
}

// The length check covers bytes 2 and 3, so callers may read the alternate setting without another
// check.
bool IsInterface0(std::span<const uint8_t> bytes, const Descriptor& d) {
  return d.type == kDescriptorInterface && d.length > kAlternateSettingOffset &&
         bytes[d.offset + kInterfaceNumberOffset] == 0;
}

// Asks the bus for alternate setting `alt` through the camera's interface copy.
NTSTATUS SelectAlt(DeviceContext& ctx, uint32_t alt) {
  // Dereferenced unchecked: both callers test interfaceCopy first.
  InterfaceDescription& iface = *ctx.lifecycle.interfaceCopy;
  iface.alternateSetting = static_cast<uint8_t>(alt);
  const NTSTATUS status = ctx.classDriver->SelectAlternateInterface(iface);
  if (NT_SUCCESS(status)) {
    // Updated only once the bus accepts, so a refusal leaves the last accepted setting on record
    // here.
    ctx.bandwidth.alternateSetting = iface.alternateSetting;
    ctx.bandwidth.packetSize = iface.pipeCount > 0 ? iface.pipes[0].maxPacketSize : 0;
  }
  return status;
}

}  // namespace

void BuildAltSettingTable(AltSettingTable& table, std::span<const uint8_t> descriptor) {
  // Cleared before the early returns, so a broken descriptor leaves no bounds from an earlier
  // walk.
  table.lowestAlt = 0;
  table.highestAlt = 0;
  if (descriptor.size() < 4) return;
  // The smaller of the claimed and the real length: a claim of 0xFFFF in 10 bytes walks 10.
  const size_t total = std::min<size_t>(LoadLe16(descriptor.data() + 2), descriptor.size());
  const std::span<const uint8_t> bytes = descriptor.first(total);

  Descriptor d{};
  size_t offset = 0;
  // Skip to the first interface descriptor of interface 0.
  for (;;) {
    if (!DescriptorAt(bytes, offset, d)) return;
    if (IsInterface0(bytes, d)) break;
    offset += d.length;
  }
  // Each pass consumes an interface and at most one endpoint, so a second endpoint or a class
  // descriptor fails this test and ends the walk.
  while (DescriptorAt(bytes, offset, d) && IsInterface0(bytes, d)) {
    const uint32_t alt = bytes[d.offset + kAlternateSettingOffset];
    offset += d.length;
    Descriptor endpoint{};
    const bool hasEndpoint = DescriptorAt(bytes, offset, endpoint) &&
                             endpoint.type == kDescriptorEndpoint &&
                             endpoint.length >= kEndpointPacketSizeOffset + 2;
    uint16_t packetSize = 0;
    if (hasEndpoint) {
      packetSize = LoadLe16(bytes.data() + endpoint.offset + kEndpointPacketSizeOffset);
      offset += endpoint.length;
    }
    // The offset has already moved on, so skipping an entry cannot loop forever.
    if (alt >= AltSettingTable::kSettings) continue;
    table.packetSize[alt] = packetSize;
    // Settings without packets are stored but do not move the bounds. The highest is the last one
    // met, not the largest number.
    if (packetSize != 0) {
      if (table.lowestAlt == 0) table.lowestAlt = alt;
      table.highestAlt = alt;
    }
  }
}

uint32_t ChooseNeededAlt(const AltSettingTable& table, uint32_t need, uint32_t cap) {
  // With packets 100, 200, 300 for settings 1 to 3, need 150 and cap 250, top drops from 3 to 2
  // and `a` climbs from 1 to 2. A need larger than every packet ends at top.
  uint32_t top = std::min<uint32_t>(table.highestAlt, AltSettingTable::kSettings - 1);
  while (top > 1 && table.packetSize[top] > cap) --top;
  uint32_t a = 1;
  while (a < top && table.packetSize[a] < need) ++a;
  return std::max(a, table.lowestAlt);
}

uint32_t LowestAltFor(const AltSettingTable& table, const StreamFormat& format) {
  return std::max<uint32_t>(format.lowestAltSetting, table.lowestAlt);
}

std::optional<PacketCapShortfall> FindPacketCapShortfall(const AltSettingTable& table,
                                                         const StreamFormat& format, uint32_t cap) {
  const uint32_t alt = LowestAltFor(table, format);
  if (alt >= AltSettingTable::kSettings) return std::nullopt;
  const uint32_t smallest = table.packetSize[alt];
  // A packet size of 0 means the table has nothing to compare for this setting, so no shortfall is
  // reported. A cap equal to the packet fits.
  if (smallest == 0 || cap >= smallest) return std::nullopt;
  return PacketCapShortfall{cap, smallest};
}

uint32_t FramesPerSecond(int64_t averageFrameTime) {
  // The division gives microseconds, from the low 32 bits: 333333 becomes 33333, hence 30 fps.
  // Times below 10 become 0 and would divide by zero without the default.
  const uint32_t tenths = static_cast<uint32_t>(averageFrameTime) / 10;
  const uint32_t fps = tenths == 0 ? 30 : 1000000 / tenths;
  return std::clamp<uint32_t>(fps, 1, 30);
}

uint32_t BandwidthNeed(const StreamFormat& format, uint32_t fps) {
  // An estimate of 133565 bytes at 30 fps needs 4006 bytes a millisecond, rounded down.
  return FrameEstimate(format) * std::max<uint32_t>(fps, 4) / 1000;
}

NTSTATUS AllocateBandwidth(DeviceContext& ctx, const VideoDataFormat& format,
                           uint32_t& rawFrameLength) {
  rawFrameLength = 0;
  BandwidthState& bw = ctx.bandwidth;
  const AltSettingTable& table = ctx.driver->altTable;
  bw.allocations.Increment();
  LoadSettings(ctx);

  // Only formats the stream offers get this far (the stream opens with one).
  const auto index = FindStreamFormat(static_cast<uint32_t>(format.bitmap.width),
                                      static_cast<uint32_t>(format.bitmap.height));
  if (!index || !ctx.lifecycle.interfaceCopy || bw.policy == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const StreamFormat& f = kStreamFormats[*index];
  const int64_t frameTime = format.videoInfo.averageTimePerFrame;
  const uint32_t fps = FramesPerSecond(frameTime);

  bw.grant = bw.policy->RequestIsoTransfer();
  if (!bw.grant) return STATUS_INSUFFICIENT_RESOURCES;

  const uint32_t cap = ctx.settings[kRowMaxPacketSize];
  const uint32_t need = BandwidthNeed(f, fps);
  const uint32_t neededAlt = ChooseNeededAlt(table, std::min(need, cap), cap);

  const uint32_t backOff =
      ReadProductValue(ctx.driver->registry, kBackOffBwAllocValue).value_or(kDefaultBackOffBwAlloc);
  const uint32_t peers = bw.policy->TotalUSBBWReservedByPeers(bw.handle);
  const uint32_t step = peers != 0 ? backOff : 0;

  // The most the bus grants now: with peers holding bandwidth, probe it.
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t r = table.highestAlt;
  if (backOff != 0 && peers != 0) {
    bool accepted = false;
    for (uint32_t a = table.highestAlt;; --a) {
      status = SelectAlt(ctx, a);
      if (NT_SUCCESS(status)) {
        accepted = true;
        r = a;
        break;
      }
      if (a <= table.lowestAlt) break;
    }
    if (!accepted) {
      ZKM37_LOG(kBandwidth, kWarning,
                "other cameras hold bandwidth and the bus grants this one no setting");
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = SelectAlt(ctx, 0);
    if (!NT_SUCCESS(status)) return STATUS_INSUFFICIENT_RESOURCES;
    ZKM37_LOG(kBandwidth, kInfo,
              "other cameras hold bandwidth: the bus grants alternate setting %u at most; "
              "backing off %u from it",
              r, step);
  }
  r -= step;  // unsigned: a step above r wraps, and the need below bounds it again
  r = std::min(r, neededAlt);

  const uint32_t low = LowestAltFor(table, f);
  bool selected = false;
  for (uint32_t a = r; a >= low && a < AltSettingTable::kSettings; --a) {
    status = SelectAlt(ctx, a);
    if (NT_SUCCESS(status)) {
      selected = true;
      break;
    }
    if (a == 0) break;
  }
  // A back-off that leaves no setting to try is a failure too: streaming on
  // alternate setting 0 would deliver nothing.
  if (!selected) {
    if (r < low) {
      ZKM37_LOG(kBandwidth, kWarning,
                "backing off leaves alternate setting %u, below the %u that %ux%u needs", r, low,
                f.outputWidth, f.outputHeight);
    } else {
      ZKM37_LOG(kBandwidth, kWarning,
                "the bus granted no alternate setting from %u down to %u for %ux%u", r, low,
                f.outputWidth, f.outputHeight);
    }
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const uint32_t alt = ctx.bandwidth.alternateSetting;
  if (alt < neededAlt) {
    ZKM37_LOG(kBandwidth, kNotice,
              "backed off to alternate setting %u (%u-byte packets) where %ux%u at %u fps "
              "wants %u",
              alt, unsigned{ctx.bandwidth.packetSize}, f.outputWidth, f.outputHeight, fps,
              neededAlt);
  } else {
    ZKM37_LOG(kBandwidth, kInfo, "alternate setting %u (%u-byte packets) for %ux%u at %u fps", alt,
              unsigned{ctx.bandwidth.packetSize}, f.outputWidth, f.outputHeight, fps);
  }

  bw.policy->ReserveUSBBW(bw.handle, kReserveStreaming);
  const uint32_t packetSize = ctx.lifecycle.interfaceCopy->pipes[0].maxPacketSize;
  PrepareFrameBuilder(ctx, f, packetSize, frameTime);
  rawFrameLength = RawFrameCapacity(packetSize, f);
  return STATUS_SUCCESS;
}

NTSTATUS FreeBandwidth(DeviceContext& ctx) {
  if (ctx.deviceState.get() != StateExiting) ctx.deviceState.set(StateBandwidthFreed);
  BandwidthState& bw = ctx.bandwidth;
  // After removal the policy no longer knows the camera's handle.
  if (bw.policyStarted) bw.policy->ReserveUSBBW(bw.handle, kReserveIdle);
  // The flag makes a repeated call skip the release.
  if (bw.grant) {
    bw.policy->ReleaseIsoTransfer();
    bw.grant = false;
  }
  SettlePacketClock(ctx);
  Ignore(SaveSettings(ctx));
  if (ctx.lifecycle.interfaceCopy && ctx.lifecycle.interfaceCopy->alternateSetting != 0) {
    return SelectAlt(ctx, 0);
  }
  return STATUS_SUCCESS;
}

}  // namespace zkm37::capture
