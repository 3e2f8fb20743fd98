// The caps of the camera's pictures: what zkm37src offers and what the device
// provider tells of each camera.
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "platform/ks/ks_payloads.h"

namespace zkm37::filters {

// One second in the daemon's frame times (100-ns units).
inline constexpr uint64_t kOneSecond = 10000000;

// Every format the camera can stream, at any rate it offers.
GstCaps* TemplateCaps();
// The formats the daemon offers (I420 only), or nullptr when it offers none.
GstCaps* OfferedCaps(const ks::StreamInfo& offered);

}  // namespace zkm37::filters
