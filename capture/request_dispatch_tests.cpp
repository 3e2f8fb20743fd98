// The request handler, the stream hook and data intersection.
#include "capture/request_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/lifecycle.h"
#include "capture/property_sets.h"
#include "capture/settings_store.h"
#include "capture/testing/test_driver.h"
#include "capture/testing/video_formats.h"

namespace zkm37::capture {
namespace {

using testing::In;
using testing::Out;
using testing::Reg;
using testing::VendorCall;

// Copies the object's raw bytes, so Record must be trivially copyable.
template <typename Record>
std::vector<uint8_t> Bytes(const Record& r) {
  std::vector<uint8_t> b(sizeof(Record));
  std::memcpy(b.data(), &r, sizeof(Record));
  return b;
}

// Copying avoids alignment trouble at odd offsets. Nothing checks the length: `offset` plus the
// record's size must lie within `bytes`.
template <typename Record>
Record Read(std::span<const uint8_t> bytes, size_t offset = 0) {
  Record r;
  std::memcpy(&r, bytes.data() + offset, sizeof(Record));
  return r;
}

// Uses one caller buffer for three calls in a row, as a host would: ask for the size, offer too
// little room, then fetch the format.
TEST(DataIntersection, AnswersSizesAndCapsTheFrameTime) {
  VideoDataRange range = OfferedRanges()[0];  // 160 x 120
  // Twice the longest interval offered, paired with a bit rate that cannot be mistaken for the
  // expected one.
  range.videoInfo.averageTimePerFrame = 20000000;
  range.videoInfo.bitRate = 5;
  std::vector<uint8_t> caller = Bytes(range);

  // A zero-sized buffer asks for the size; a short one is refused.
  IntersectionResult r = IntersectDataRange(5, 0, caller, {});
  // This size query has already capped the interval in `caller`, since the cap comes before the
  // buffer checks; the later calls find it at the maximum.
  EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(r.transferred, 152u);
  // One byte less than the 152 needed, to pin the boundary.
  std::vector<uint8_t> out(151, 0xAA);
  EXPECT_EQ(IntersectDataRange(5, 0, caller, out).status, STATUS_BUFFER_TOO_SMALL);

  // The frame time above the longest interval comes back capped, with the
  // lowest bit rate, in the caller's range and in the format.
  out.assign(200, 0xAA);
  r = IntersectDataRange(5, 0, caller, out);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.transferred, 152u);
  const auto adjusted = Read<VideoDataRange>(caller);
  EXPECT_EQ(adjusted.videoInfo.averageTimePerFrame, 10000000);
  // 230400, one 160 x 120 picture of 12 bits per pixel each second, which fits an interval of
  // 10000000 units of 100 ns.
  EXPECT_EQ(adjusted.videoInfo.bitRate, 160u * 120 * 12);

  const auto format = Read<VideoDataFormat>(out);
  EXPECT_EQ(format.header.formatSize, 152u);
  // 240 bytes per row times 120 rows.
  EXPECT_EQ(format.header.sampleSize, 28800u);
  EXPECT_EQ(format.header.majorFormat, kMajorTypeVideo);
  EXPECT_EQ(format.videoInfo.averageTimePerFrame, 10000000);
  EXPECT_EQ(format.bitmap.width, 160);
  EXPECT_EQ(format.bitmap.imageSize, 28800u);
  EXPECT_EQ(out[152], 0xAA);  // nothing written past the result
}

// Each case alters one property of an offered range or of the call, so a wrong result points at a
// single comparison.
TEST(DataIntersection, MatchesOnlyAnOfferedRange) {
  struct Case {
    const char* what;
    uint32_t osLevel;
    uint32_t stream;
    // Applied to a fresh copy of the range; a lambda that does nothing leaves it as offered.
    void (*change)(VideoDataRange&);
    NTSTATUS status;
  };
  // The last two cases make the same change to the caps and differ only in `osLevel`: level 1
  // skips the comparison of the caps, level 5 does not.
  const Case cases[] = {
      {"as offered", 5, 0, [](VideoDataRange&) {}, STATUS_SUCCESS},
      {"stream 1", 5, 1, [](VideoDataRange&) {}, STATUS_NO_MATCH},
      {"width", 5, 0, [](VideoDataRange& r) { r.bitmap.width = 161; }, STATUS_NO_MATCH},
      {"subtype", 5, 0, [](VideoDataRange& r) { r.header.subFormat.data1 = 1; }, STATUS_NO_MATCH},
      {"range size", 5, 0, [](VideoDataRange& r) { r.header.formatSize = 152; }, STATUS_NO_MATCH},
      {"flags", 5, 0, [](VideoDataRange& r) { r.temporalCompression = 0; }, STATUS_NO_MATCH},
      {"caps", 5, 0, [](VideoDataRange& r) { r.caps.cropAlignX = 2; }, STATUS_NO_MATCH},
      {"caps, oldest host", 1, 0, [](VideoDataRange& r) { r.caps.cropAlignX = 2; }, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    VideoDataRange range = OfferedRanges()[5];
    c.change(range);
    std::vector<uint8_t> caller = Bytes(range);
    std::vector<uint8_t> out(152);
    EXPECT_EQ(IntersectDataRange(c.osLevel, c.stream, caller, out).status, c.status) << c.what;
  }
  // A range cut short is no range.
  std::vector<uint8_t> cut = Bytes(OfferedRanges()[0]);
  // Shorter than a whole range record, so parsing fails before any comparison is made.
  cut.resize(200);
  std::vector<uint8_t> out(152);
  EXPECT_EQ(IntersectDataRange(5, 0, cut, out).status, STATUS_NO_MATCH);
}

TEST(DataIntersection, BitmapHeaderSizesItCannotHold) {
  // A bigger claimed header: the answer grows, and only the 40 bytes the
  // range holds are copied.
  VideoDataRange range = OfferedRanges()[3];
  // 60 claimed bytes after the 112-byte prefix make a result of 172.
  range.bitmap.headerSize = 60;
  std::vector<uint8_t> caller = Bytes(range);
  std::vector<uint8_t> out(300, 0xAA);
  const IntersectionResult r = IntersectDataRange(5, 0, caller, out);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.transferred, 172u);
  // The image size depends on width, height and bit count, so the larger header leaves it
  // unchanged.
  EXPECT_EQ(Read<VideoDataFormat>(out).bitmap.imageSize, 115200u);
  // Bytes 152 to 171 lie within the claimed header but past the 40 bytes copied, and must be zero
  // rather than the 0xAA fill.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 152, out.begin() + 172),
            std::vector<uint8_t>(20, 0));
  EXPECT_EQ(out[172], 0xAA);

  // One whose size would wrap is refused.
  range.bitmap.headerSize = 0xFFFFFFF0u;
  caller = Bytes(range);
  // Adding 112 passes the 32-bit limit. The buffer is empty, so this also shows that the size is
  // checked before a size query is answered.
  EXPECT_EQ(IntersectDataRange(5, 0, caller, {}).status, STATUS_INVALID_PARAMETER);
}

TEST(StreamHook, RunStatesAndFormatChecks) {
  testing::RecordingDevice device;
  DeviceContext& ctx = device.ctx;

  const std::vector<uint8_t> good = Bytes(testing::OfferedFormat(2));
  VideoDataFormat odd = testing::OfferedFormat(2);
  odd.bitmap.imageSize += 1;
  const std::vector<uint8_t> bad = Bytes(odd);

  struct Case {
    uint32_t code, runState;
    const std::vector<uint8_t>* format;
    bool handled;
    NTSTATUS status;
    bool idle;
  };
  const Case cases[] = {
      {kStreamSetState, 3 /* run */, nullptr, false, STATUS_PENDING, false},
      {kStreamSetState, 2, nullptr, false, STATUS_PENDING, true},
      {kStreamSetState, 3, nullptr, false, STATUS_PENDING, false},
      {kStreamSetState, 0, nullptr, false, STATUS_PENDING, true},
      {kStreamProposeFormat, 0, &good, true, STATUS_SUCCESS, true},
      {kStreamSetFormat, 0, &bad, true, STATUS_NO_MATCH, true},
      {kStreamNotImplemented, 0, nullptr, true, STATUS_NOT_IMPLEMENTED, true},
      {7, 0, nullptr, false, STATUS_PENDING, true},
  };
  for (const Case& c : cases) {
    StreamRequest request;
    request.code = c.code;
    request.runState = c.runState;
    if (c.format) request.format = *c.format;
    EXPECT_EQ(StreamHook(ctx, request), c.handled) << c.code;
    EXPECT_EQ(request.status, c.status) << c.code;
    EXPECT_EQ(ctx.lifecycle.streamIdle.get(), c.idle) << c.code;
  }
}

// The class driver: notes what it was handed.
class ClassDriverStandIn final : public ClassDriverRequests {
 public:
  void AdapterReceivePacket(DeviceContext&, DeviceRequest& request) override {
    codes.push_back(request.code);
    // Copies the bytes during the call, because OpenStream frees its private format copy once the
    // call returns.
    formatSeen.assign(request.format.begin(), request.format.end());
    request.status = STATUS_SUCCESS;
  }
  std::vector<DeviceRequestCode> codes;
  std::vector<uint8_t> formatSeen;
};

class RequestHandlerTest : public ::testing::Test, protected testing::RecordingDevice {
 protected:
  void SetUp() override {
    // Written before Enter so that driver entry can pick it up; the initialisation test expects
    // allocations of this size.
    registry.get().WriteDword(kProductKey, kSafeguardMemorySizeValue, 4096);
    ASSERT_EQ(Enter(), STATUS_SUCCESS);
    // ChangePower locks through this pointer, so the power cases need a mutex in place.
    ctx.lifecycle.deviceMutex = std::make_unique<kernel::Mutex>(clock);
  }

  DeviceRequest Handle(DeviceRequestCode code) {
    DeviceRequest request;
    request.code = code;
    return Handle(request);
  }
  // Works on a copy and returns it. The spans in it still point at the test's own buffers, which
  // must outlive the result.
  DeviceRequest Handle(DeviceRequest request) {
    HandleDeviceRequest(ctx, request, classDriver_);
    return request;
  }

  ClassDriverStandIn classDriver_;
};

// Follows a format through the open: the class driver gets a larger, zero-filled copy, and the
// request then points at the caller's bytes again.
TEST_F(RequestHandlerTest, OpenStreamHandsOnAPrivateCopy) {
  VideoDataFormat format = testing::OfferedFormat(5);
  format.header.formatSize = 200;  // a caller that declares more than it sends
  std::vector<uint8_t> caller = Bytes(format);

  DeviceRequest request;
  request.code = DeviceRequestCode::kOpenStream;
  request.format = caller;
  request = Handle(request);
  EXPECT_EQ(request.status, STATUS_SUCCESS);
  EXPECT_EQ(request.streamHook, &StreamHook);
  EXPECT_EQ(request.format.data(), caller.data());  // the caller's format again
  ASSERT_EQ(classDriver_.formatSeen.size(), 352u);  // declared size + 152, zero past 152
  // The first 152 bytes must match the caller's format, including the declared size of 200, which
  // is not rewritten.
  EXPECT_TRUE(std::equal(caller.begin(), caller.end(), classDriver_.formatSeen.begin()));
  EXPECT_EQ(std::count(classDriver_.formatSeen.begin() + 152, classDriver_.formatSeen.end(), 0),
            200);

  // A format the stream does not offer, or one on stream 1, does not open.
  for (uint32_t stream : {0u, 1u}) {
    VideoDataFormat odd = testing::OfferedFormat(5);
    // Stream 0 gets a wrong height and stream 1 a good format, so each refusal has exactly one
    // cause.
    if (stream == 0) odd.bitmap.height = 481;
    std::vector<uint8_t> bytes = Bytes(odd);
    request = DeviceRequest{};
    request.code = DeviceRequestCode::kOpenStream;
    request.streamNumber = stream;
    request.format = bytes;
    EXPECT_EQ(Handle(request).status, STATUS_INVALID_PARAMETER);
  }
  // Only the successful open above got through; the refused ones were completed by the handler.
  EXPECT_EQ(classDriver_.codes.size(), 1u);
}

TEST_F(RequestHandlerTest, InitialiseNeedsTheSafeguardMemory) {
  EXPECT_EQ(Handle(DeviceRequestCode::kInitializeDevice).status, STATUS_SUCCESS);
  platform.allocationsSucceed = false;
  EXPECT_EQ(Handle(DeviceRequestCode::kInitializeDevice).status, STATUS_INSUFFICIENT_RESOURCES);
  // Both attempts are recorded, the failed one too, and each asks for the size that SetUp put in
  // the registry.
  EXPECT_EQ(platform.allocations, (std::vector<size_t>{4096, 4096}));
  EXPECT_EQ(classDriver_.codes.size(), 1u);  // the failed one never reached it
}

// Camera commands are expected only for D0 and D3, and only when the camera is stopped or
// streaming. D2 and the other states go no further than the class driver.
TEST_F(RequestHandlerTest, PowerStopsAndRestartsTheCameraOnlyWhenCapturing) {
  struct Case {
    DeviceState state;
    PowerState power;
    bool commands;
    bool idle;
  };
  const Case cases[] = {
      {StateStopped, PowerState::kD3, true, true},
      {StateStopped, PowerState::kD0, true, false},
      {StateStreaming, PowerState::kD3, true, true},
      {StateStreaming, PowerState::kD2, false, true},
      {StateInitialized, PowerState::kD0, false, true},
      {StateBandwidthFreed, PowerState::kD0, false, true},
  };
  for (const Case& c : cases) {
    ctx.deviceState.set(c.state);
    ctx.lifecycle.streamIdle.set(true);
    // Cleared for each case so that front() below is the first command of this case.
    camera.calls.clear();
    DeviceRequest request;
    request.code = DeviceRequestCode::kChangePowerState;
    request.power = c.power;
    EXPECT_EQ(Handle(request).status, STATUS_SUCCESS);
    EXPECT_EQ(!camera.calls.empty(), c.commands) << c.state;
    if (c.commands && c.power == PowerState::kD3) {
      EXPECT_EQ(camera.calls.front(), Reg(0x2000, 0));  // capture off first
    }
    if (c.commands && c.power == PowerState::kD0) {
      EXPECT_EQ(camera.calls.front(), Out(0xE0, 0, 0));  // the camera woken first
    }
    if (c.power == PowerState::kD0 && c.commands) {
      EXPECT_FALSE(ctx.lifecycle.streamIdle.get());
    } else if (c.power == PowerState::kD3 && c.commands) {
      EXPECT_TRUE(ctx.lifecycle.streamIdle.get());
    }
    // Power changes leave the device state alone, so a camera stopped for D3 can still be
    // restarted by a later D0.
    EXPECT_EQ(ctx.deviceState.get(), c.state);
  }
  EXPECT_EQ(classDriver_.codes.size(), std::size(cases));  // the class driver saw each first
}

TEST_F(RequestHandlerTest, PropertiesGoToThePropertySets) {
  // Driver entry connects the property sets, which refuse a request without
  // its 24-byte identification.
  EXPECT_EQ(driver.propertyHandler, &HandlePropertyRequest);
  // The request carries an empty property, so the refusal comes from the connected handler and not
  // from the dispatcher.
  EXPECT_EQ(Handle(DeviceRequestCode::kGetDeviceProperty).status, STATUS_INVALID_PARAMETER);
  // Without a handler the dispatcher answers by itself, with a different status.
  driver.propertyHandler = nullptr;
  EXPECT_EQ(Handle(DeviceRequestCode::kGetDeviceProperty).status, STATUS_NOT_SUPPORTED);
  // Static because the handler is a plain function pointer, which a lambda with captures cannot
  // become.
  static bool sawSet = false;
  driver.propertyHandler = [](DeviceContext&, PropertyRequest& request) {
    sawSet = request.set;
    request.transferred = 32;
    return STATUS_SUCCESS;
  };
  const DeviceRequest answer = Handle(DeviceRequestCode::kSetDeviceProperty);
  EXPECT_EQ(answer.status, STATUS_SUCCESS);
  // The handler sets the count in the property record; the dispatcher has to copy it to the
  // request.
  EXPECT_EQ(answer.transferred, 32u);
  // The test never sets the flag itself, so it must have come from the request code.
  EXPECT_TRUE(sawSet);
  // Property requests end in the dispatcher, whether a handler is connected or not.
  EXPECT_TRUE(classDriver_.codes.empty());
}

TEST_F(RequestHandlerTest, StreamInformationAndIntersection) {
  DeviceRequest info = Handle(DeviceRequestCode::kStreamInformation);
  EXPECT_EQ(info.header.streamCount, 1u);
  EXPECT_EQ(info.header.devicePropertySetCount, 4u);
  // This count, the data flow and the property set count come from the defaults of
  // StreamInformation, which the handler restores before filling in its own fields.
  EXPECT_EQ(info.info.formatCount, 6u);
  EXPECT_EQ(info.info.dataFlow, DataFlow::kOut);
  EXPECT_EQ(info.info.propertySetCount, 2u);
  // Compares addresses: the request refers to the shared table and not to a copy.
  EXPECT_EQ(info.info.formats, &OfferedRanges());

  std::vector<uint8_t> range = Bytes(OfferedRanges()[1]);
  DeviceRequest request;
  request.code = DeviceRequestCode::kDataIntersection;
  request.dataRange = range;
  request = Handle(request);
  // No buffer was given, so the answer is the needed size.
  EXPECT_EQ(request.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(request.transferred, 152u);
  // The intersection was answered without the class driver, so only the first request appears.
  EXPECT_EQ(classDriver_.codes,
            std::vector<DeviceRequestCode>{DeviceRequestCode::kStreamInformation});
}

TEST_F(RequestHandlerTest, UninitialiseRemovesTheCameraOnce) {
  // Any state but StateExiting would do here; the first request must move it there.
  ctx.deviceState.set(StateStopped);
  EXPECT_EQ(Handle(DeviceRequestCode::kUninitializeDevice).status, STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateExiting);
  // The state is now StateExiting, so CameraUninitialize is skipped while the request itself still
  // succeeds.
  EXPECT_EQ(Handle(DeviceRequestCode::kUninitializeDevice).status, STATUS_SUCCESS);
  // The class driver gets both requests, because the state check guards only the camera's own
  // removal.
  EXPECT_EQ(classDriver_.codes.size(), 2u);
}

}  // namespace
}  // namespace zkm37::capture
