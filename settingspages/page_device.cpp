#include "settingspages/page_device.h"

#include <cstdio>

#include "common/property_buffer.h"

namespace zkm37::settingspages {
namespace {

// RefreshAll uses these ids as cache indexes without a bounds check, so each must stay below 32.
constexpr uint32_t kComOrder[] = {0,  1,  3,  4,  5,  8,  9, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 2, 29, 23, 11, 10};
constexpr uint32_t kExtensionOrder[] = {4, 8, 3, 5, 9, 0, 1, 13, 12};

}  // namespace

std::array<uint8_t, kCustomBufferSize> CustomPropertyBuffer(bool set, uint32_t id, int32_t value) {
  std::array<uint8_t, kCustomBufferSize> b{};
  wire::PropertyBuffer buffer;
  buffer.header = {wire::kPropSetZkamXCustom, id,
                   set ? wire::kPropertyFlagSet : wire::kPropertyFlagGet};
  buffer.value = set ? value : 0;
  buffer.Write(wire::PropertyLayout::kValue, b);
  return b;
}

int32_t CustomPropertyValue(std::span<const uint8_t, kCustomBufferSize> buffer) {
  return wire::PropertyBuffer::Read(wire::PropertyLayout::kValue, buffer)->value;
}

std::span<const uint32_t> RefreshOrder(Host host) {
  if (host == Host::kExtension) return kExtensionOrder;
  return kComOrder;
}

void PageDevice::RefreshAll() {
  bool answering = true;
  for (uint32_t id : RefreshOrder(host_)) {
    int32_t value = -1;
    if (answering && link().available) {
      const uint32_t error = access_->Request(false, id, value);
      if (error == kErrorWaitTimeout) answering = false;
      if (error != kErrorSuccess) value = -1;
    }
    cache_[id] = value;
  }
}

uint32_t PageDevice::SetCustom(uint32_t id, int32_t value) {
  // Request takes a reference and may change it; the copy makes sure the cache gets the value that
  // was asked for.
  int32_t v = value;
  const uint32_t error = access_->Request(true, id, v);
  if (error == kErrorSuccess) {
    if (id < cache_.size()) cache_[id] = value;
  } else if (host_ == Host::kCom) {
    std::fprintf(stderr, kSetFailureFormat, error);
  }
  return error;
}

int32_t PageDevice::GetCustom(uint32_t id) {
  int32_t value = 0;
  if (access_->Request(false, id, value) != kErrorSuccess) return -1;
  return value;
}

}  // namespace zkm37::settingspages
