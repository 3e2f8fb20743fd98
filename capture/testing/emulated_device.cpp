/*
 * Joins an emulated camera, the class driver's services and the driver's device context, and moves
 * packets between them in virtual time. Pump pulls packets from the camera and passes them to the
 * picture stream once OpenStream has made one.
 */
#include "capture/testing/emulated_device.h"

#include <cstdio>
#include <cstdlib>

#include "emulator/video/fault_script.h"

namespace zkm37::capture::testing {

emulator::VideoCameraConfig WithFaults(std::string_view script,
                                       emulator::VideoCameraConfig config) {
  emulator::ScriptError error;
  auto faults = emulator::ParseFaultScript(script, &error);
  if (!faults) {
    std::fprintf(stderr, "fault script line %zu: %s\n", error.line, error.message.c_str());
    std::abort();
  }
  // Replaces whatever faults the configuration already carried.
  config.faults = *faults;
  return config;
}

std::vector<VendorCall> ControlCalls(const emulator::VideoCamera& camera) {
  std::vector<VendorCall> calls;
  for (const emulator::ControlRecord& r : camera.ControlLog()) {
    const uint8_t type = r.setup.requestType;
    // 0x40 is a vendor request to the device with data going out, 0xC0 the same with data coming
    // in.
    if (type != 0x40 && type != 0xC0) continue;  // not a vendor request to the device
    calls.push_back({type == 0xC0 ? VendorDirection::kIn : VendorDirection::kOut, r.setup.request,
                     r.setup.value, r.setup.index, r.setup.length});
  }
  return calls;
}

EmulatedDevice::EmulatedDevice(const camclass::DriverRegistration& registration,
                               kernel::VirtualClock& clock, emulator::VideoCameraConfig config,
                               TransferPolicy* policy)
    : clock_(clock),
      camera_(clock, config),
      classDriver_(camera_, config.packetSizes),
      device_(camclass::CreateDevice(registration, classDriver_, policy)) {
  // device() and ctx() dereference device_ unchecked, so a missing context has to stop the test
  // here.
  if (!device_) {
    std::fprintf(stderr, "the driver made no device context\n");
    std::abort();
  }
}

EmulatedDevice::~EmulatedDevice() = default;

NTSTATUS EmulatedDevice::SelectAlternateSetting(uint8_t alt, uint32_t* maxPacketSize) {
  InterfaceDescription iface;
  iface.alternateSetting = alt;
  const NTSTATUS status = classDriver_.SelectAlternateInterface(iface);
  // Written whatever the status, so callers should look at the status before using the size.
  if (maxPacketSize != nullptr) *maxPacketSize = iface.pipes[0].maxPacketSize;
  return status;
}

PictureStream& EmulatedDevice::OpenStream() {
  if (stream_) {
    // Restarting keeps the same object, so pointers from stream() stay valid across allocations.
    stream_->Restart();
  } else {
    stream_ = std::make_unique<PictureStream>(ctx());
  }
  return *stream_;
}

void EmulatedDevice::Pump(uint64_t ms) {
  usb::IsoPacket packet;
  for (uint64_t i = 0; i < ms; ++i) {
    // The packet is taken before the clock moves, so the first one belongs to the current
    // millisecond; with no stream it is dropped.
    camera_.NextIsoPacket(packet);
    if (stream_) stream_->Feed(packet);
    clock_.Advance(1);
  }
}

}  // namespace zkm37::capture::testing
