// The driver's life against the emulated camera in virtual time: the class
// driver's calls in order, a second camera, the worker thread's button polls
// and watchdog.
#include "capture/lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/custom_properties.h"
#include "capture/proc_amp.h"
#include "capture/request_dispatch.h"
#include "capture/settings_store.h"
#include "capture/testing/driver_rig.h"
#include "capture/testing/observing_decoder.h"
#include "capture/testing/temp_namespace.h"
#include "capture/testing/test_driver.h"
#include "capture/video_decoder.h"
#include "capture/worker_thread.h"
#include "common/testing/log_capture.h"
#include "platform/policy/in_process_policy.h"

namespace zkm37::capture {
namespace {

using Strings = std::vector<std::string>;

using testing::WithFaults;

// The real decoder counts its opens and closes.
class LifecycleTest : public ::testing::Test,
                      protected testing::TestDriver<testing::ObservingDecoder> {
 protected:
  // Cameras read the namespace pointer when they initialise, so it is set before a test body
  // creates one; without it NameDevice succeeds without creating a link and the link checks would
  // fail. The callback table must already be in the registration here.
  void SetUp() override {
    driver.deviceNamespace = &names_.get();
    ASSERT_EQ(registration.callbacks, &CallbackTable());
  }

  std::unique_ptr<testing::DriverRig> MakeRig(emulator::VideoCameraConfig config = {}) {
    // Each rig has its own policy connection, so its recorded calls are those of one camera, while
    // registrations from several rigs meet in the same policy_.
    return std::make_unique<testing::DriverRig>(registration, clock, policy_.Connect(),
                                                std::move(config));
  }

  // A rig configured and initialised.
  std::unique_ptr<testing::DriverRig> ReadyRig(emulator::VideoCameraConfig config = {}) {
    auto rig = MakeRig(std::move(config));
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void; on a
    // failure the rig is still returned and the test goes on.
    EXPECT_EQ(rig->Configure(), STATUS_SUCCESS);
    EXPECT_EQ(rig->Initialize(), STATUS_SUCCESS);
    return rig;
  }

  // An absent value comes back as nullopt, so a test can tell a value that was never written from
  // one written as 0.
  std::optional<uint32_t> Product(const char* name) {
    return ReadProductValue(registry.get(), name);
  }

  testing::TempNamespace names_;
  policy::InProcessPolicy policy_;
};

TEST_F(LifecycleTest, OneCaptureRunFromConfigurationToRemoval) {
  auto rig = MakeRig();
  DeviceContext& ctx = rig->ctx();
  ASSERT_EQ(rig->Configure(), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateConfigured);
  EXPECT_EQ(ctx.lifecycle.signature, kContextSignature);
  EXPECT_EQ(driver.altTable.highestAlt, 7u);
  EXPECT_EQ(ctx.lifecycle.interfaceCopy->pipes[0].maxTransferSize, 0x8000u);

  ASSERT_EQ(rig->Initialize(), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateInitialized);
  EXPECT_TRUE(ctx.lifecycle.streamIdle.get());
  EXPECT_EQ(Product(kTimerTriggerValue), 0u);
  // The link was created before the interface was registered, so it still leads to the plain
  // device name although the context's name has changed since.
  EXPECT_EQ(names_.get().ReadSymbolicLink("\\DosDevices\\ZKM37"), "\\Device\\ZKM37");
  EXPECT_NE(ctx.lifecycle.deviceName, "\\Device\\ZKM37");  // the interface's link now
  EXPECT_EQ(decoder.opens, 1);
  EXPECT_EQ(driver.decoderUseCount, 1u);

  ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);  // 160 x 120 at 30 fps
  EXPECT_EQ(rig->camera().AltSetting(), 3);     // 409 bytes a millisecond
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateStreaming);
  uint32_t announced = 0;
  registry.get().QueryDword(kPvidKey, kStillEventsValue, announced);
  EXPECT_EQ(announced, 1u);
  rig->ctx().lifecycle.streamIdle.set(false);  // the application runs the stream
  rig->Pump(2000);
  EXPECT_GE(rig->pictures().size(), 40u);
  ASSERT_EQ(rig->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateStopped);
  ASSERT_EQ(rig->Free(), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateBandwidthFreed);
  EXPECT_EQ(rig->camera().AltSetting(), 0);

  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateExiting);
  EXPECT_EQ(ctx.lifecycle.worker, nullptr);
  EXPECT_EQ(names_.get().ReadSymbolicLink("\\DosDevices\\ZKM37"), "");
  EXPECT_EQ(decoder.closes, 1);
  EXPECT_EQ(driver.decoderUseCount, 0u);

  // The first three calls come from CameraInitialize and the last two from EndPolicy, with the
  // capture run between them. The single release shows that the grant is given back once and not a
  // second time.
  EXPECT_EQ(rig->policy().calls,
            (Strings{"init", "register", "reserve 128", "request", "peers", "reserve 0",
                     "reserve 128", "release", "uninit", "unregister"}));

  // What the camera saw: woken and started at 160 x 128, the stored settings,
  // then stopped (button polls and busy reads left out, register writes as 00).
  const Strings trace = rig->Trace();
  // A missing entry gives trace.size(), and the searches that build on it then give the same. Two
  // equal positions, or a last one at the end, fail the strict comparisons below, so one lost or
  // misplaced command is enough to fail the test.
  auto find = [&trace](const std::string& what, size_t from = 0) {
    for (size_t i = from; i < trace.size(); ++i) {
      if (trace[i] == what) return i;
    }
    return trace.size();
  };
  const size_t wake = find("E0 0000 0000");
  const size_t size = find("A0 0000 0505", wake);
  const size_t on = find("00 0003 2000", size);
  const size_t flicker = find("B0 0000 0000", on);
  const size_t off = find("00 0000 2000", flicker);
  const size_t sleep = find("E0 0000 0001", off);
  EXPECT_LT(wake, size);
  EXPECT_LT(size, on);
  EXPECT_LT(on, flicker);
  EXPECT_LT(flicker, off);
  EXPECT_LT(sleep, trace.size());
  EXPECT_EQ(sleep, trace.size() - 1) << "nothing after the camera sleeps";
  EXPECT_EQ(find("E0 0000 0000", wake + 1), trace.size()) << "one start only";

  // Exiting is final.
  EXPECT_EQ(rig->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(rig->Free(), STATUS_SUCCESS);
  // StopCapture leaves the exiting state alone, though it still takes the device mutex, which
  // removal does not destroy.
  EXPECT_EQ(ctx.deviceState.get(), StateExiting);
  EXPECT_EQ(rig->policy().calls.back(), "unregister");  // the policy is not called again
}

TEST_F(LifecycleTest, ConfigureWithoutAnInterface) {
  auto rig = MakeRig();
  DeviceContext& ctx = rig->ctx();
  int pipe = 0;
  EXPECT_EQ(ConfigureCamera(ctx, nullptr, {}, &pipe, &pipe), STATUS_SUCCESS);
  EXPECT_EQ(ctx.lifecycle.signature, kContextSignature);
  EXPECT_EQ(ctx.deviceState.get(), StateConfigured);
  // The first call only set the signature; this one finds it and goes on to remove a camera that
  // was never initialised. No worker, policy registration or name exists, so the release steps
  // must get by without them.
  EXPECT_EQ(ConfigureCamera(ctx, nullptr, {}, &pipe, &pipe), STATUS_SUCCESS);
  EXPECT_EQ(ctx.deviceState.get(), StateExiting);

  // An interface without the rest of the arguments.
  auto other = MakeRig();
  InterfaceDescription iface;
  EXPECT_EQ(ConfigureCamera(other->ctx(), &iface, {}, &pipe, &pipe), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(LifecycleTest, ASecondCameraIsRefusedAndUndone) {
  platform.level = 3;  // removal waits for the worker's exit event
  auto first = ReadyRig();
  auto second = MakeRig();
  ASSERT_EQ(second->Configure(), STATUS_SUCCESS);
  // Naming comes after the policy and the worker thread, so the refusal arrives with both already
  // started and the undo has real work to do. The collision status itself must come back, not the
  // result of the undo.
  EXPECT_EQ(second->Initialize(), STATUS_OBJECT_NAME_COLLISION);
  DeviceContext& ctx = second->ctx();
  EXPECT_EQ(ctx.deviceState.get(), StateExiting);
  EXPECT_TRUE(ctx.lifecycle.streamIdle.get());
  EXPECT_EQ(ctx.lifecycle.worker, nullptr);
  EXPECT_FALSE(ctx.lifecycle.decoderReference);
  EXPECT_TRUE(ctx.lifecycle.deviceName.empty());
  // No release appears because no bandwidth was granted; the policy was started, so it is both
  // uninitialised and unregistered.
  EXPECT_EQ(second->policy().calls,
            (Strings{"init", "register", "reserve 128", "uninit", "unregister"}));
  EXPECT_EQ(policy_.State() & 0xFF, 1u);  // only the first camera is registered

  // The first camera keeps its name and its decoder.
  EXPECT_EQ(names_.get().ReadSymbolicLink("\\DosDevices\\ZKM37"), "\\Device\\ZKM37");
  // The second camera failed before it took a decoder reference, so its removal must not lower the
  // count.
  EXPECT_EQ(driver.decoderUseCount, 1u);
  EXPECT_EQ(first->Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(driver.decoderUseCount, 0u);

  // With the name free again, a camera initialises.
  auto third = MakeRig();
  ASSERT_EQ(third->Configure(), STATUS_SUCCESS);
  EXPECT_EQ(third->Initialize(), STATUS_SUCCESS);
}

TEST_F(LifecycleTest, InitialisationFailuresUndoWhatWasDone) {
  // The processor check follows the policy registration and precedes the worker and the names, so
  // the undo has only the policy to end.
  platform.mmx = false;
  auto rig = MakeRig();
  ASSERT_EQ(rig->Configure(), STATUS_SUCCESS);
  EXPECT_EQ(rig->Initialize(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(rig->policy().calls,
            (Strings{"init", "register", "reserve 128", "uninit", "unregister"}));
  EXPECT_EQ(names_.get().ReadSymbolicLink("\\DosDevices\\ZKM37"), "");

  // A decoder that cannot open: the name is given back.
  platform.mmx = true;
  // Opening fails in the last step that can fail, when the name, the worker and the policy are all
  // in place to be undone.
  struct FailingDecoder final : VideoDecoder {
    bool OpenDecoder() override { return false; }
    void CloseDecoder() override {}
    bool SelectGamma(unsigned) override { return true; }
    bool DecodeFrame(const DecoderSettings&, std::span<const uint8_t>, std::span<uint8_t>, uint32_t,
                     uint32_t, uint32_t, uint32_t, uint32_t, uint32_t&) override {
      return false;
    }
  } failing;
  // A driver context of its own keeps this decoder and its use count apart from the fixture's,
  // while the registry, platform and namespace are shared.
  DriverContext failingDriver{clock, registry.get(), failing};
  failingDriver.platform = &platform;
  failingDriver.deviceNamespace = &names_.get();
  DriverRegistration failingRegistration;
  ASSERT_EQ(DriverEntry(failingDriver, failingRegistration), STATUS_SUCCESS);
  testing::DriverRig other(failingRegistration, clock, policy_.Connect());
  ASSERT_EQ(other.Configure(), STATUS_SUCCESS);
  EXPECT_EQ(other.Initialize(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(names_.get().ReadSymbolicLink("\\DosDevices\\ZKM37"), "");
  EXPECT_EQ(failingDriver.decoderUseCount, 0u);
}

// Before the first stream the property sets read and change the stored
// settings: a save then stores what was changed and nothing else.
TEST_F(LifecycleTest, ASaveBeforeTheFirstStreamKeepsTheStoredSettings) {
  registry::Registry& store = registry.get();
  const struct {
    SettingRow row;
    uint32_t value;
  } stored[] = {
      {kRowAutoWhiteBalanceState, 0},
      {kRowExposureTarget, 140},
      {kRowSaturation, 50},
      {kRowHue, 20},
      {kRowRedGain, 90},
      {kRowExposureTime, 700},
      {kRowFwAeawbSwitch, 9},
  };
  for (const auto& s : stored) {
    ASSERT_EQ(WriteSetting(store, SettingsKey::kSettings, s.row, s.value), STATUS_SUCCESS);
  }
  Ignore(WriteProductValue(store, kCurrentMsClockValue, 123456));

  // The store is filled before this, because CameraInitialize loads the settings and later
  // property requests work on the loaded copy.
  auto rig = ReadyRig();
  DeviceContext& ctx = rig->ctx();
  ProcAmpValue hue, brightness;
  ASSERT_EQ(GetProcAmp(ctx, kProcAmpHue, hue), STATUS_SUCCESS);
  ASSERT_EQ(GetProcAmp(ctx, kProcAmpBrightness, brightness), STATUS_SUCCESS);
  EXPECT_EQ(hue.value, 20);
  // Brightness is read from the exposure target, hence the 140 stored above.
  EXPECT_EQ(brightness.value, 140);

  // One property changes before the save. As the save writes the whole block, the rows stored
  // above show whether the loaded values or built-in ones were written back.
  ASSERT_EQ(SetCustomProperty(ctx, CUSTOM_SKIP_PACKETS, 200), STATUS_SUCCESS);
  ASSERT_EQ(SetCustomProperty(ctx, CUSTOM_SAVE, 0), STATUS_SUCCESS);
  EXPECT_EQ(ReadSetting(store, SettingsKey::kSettings, kRowMsToSkipPackets), 200u);
  for (const auto& s : stored) {
    EXPECT_EQ(ReadSetting(store, SettingsKey::kSettings, s.row), s.value)
        << kSettingsTable[s.row].name;
  }
  EXPECT_EQ(Product(kCurrentMsClockValue), 123456u);
}

TEST_F(LifecycleTest, ButtonWhileIdleSetsTheTimerTrigger) {
  auto rig = ReadyRig();
  clock.Advance(3000);
  EXPECT_EQ(Product(kTimerTriggerValue), 0u);
  rig->camera().PressButton();
  rig->camera().ReleaseButton();  // the camera latches a press until it is read
  clock.Advance(1100);
  EXPECT_EQ(Product(kTimerTriggerValue), 1u);
  // It stays 1 until someone writes it; a press while stopped is not seen.
  ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
  ASSERT_EQ(rig->Stop(), STATUS_SUCCESS);
  // The trigger still holds the 1 from the first press, so it is cleared by hand; otherwise the
  // last check could not tell whether the second press was seen.
  Ignore(WriteProductValue(registry.get(), kTimerTriggerValue, 0));
  rig->camera().PressButton();
  clock.Advance(3000);
  EXPECT_EQ(Product(kTimerTriggerValue), 0u);
}

TEST_F(LifecycleTest, ButtonWhileStreamingMarksTheNextGoodPicture) {
  auto rig = ReadyRig();
  ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
  rig->ctx().lifecycle.streamIdle.set(false);
  rig->Pump(1500);
  const size_t before = rig->pictures().size();
  ASSERT_GT(before, 0u);
  for (const auto& p : rig->pictures()) EXPECT_FALSE(p.still);

  rig->camera().PressButton();
  rig->camera().ReleaseButton();
  rig->Pump(1500);
  size_t stills = 0;
  // The count covers the pictures from before the press too, but those were checked to be
  // unmarked, so the one still came after it. Exactly one shows that a press does not mark the
  // following pictures as well.
  for (const auto& p : rig->pictures()) stills += p.still ? 1 : 0;
  EXPECT_EQ(stills, 1u);
  EXPECT_EQ(Product(kTimerTriggerValue), 0u);  // streaming presses go into the picture
}

// How many captured lines of a category start with `text`.
size_t CountLines(const std::vector<log::testing::CapturedLine>& lines, log::Category category,
                  std::string_view text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.category == category && l.text.starts_with(text);
  }));
}

TEST_F(LifecycleTest, WatchdogRestartsAfterAFillerStorm) {
  log::testing::LogCapture log;
  Ignore(WriteProductValue(registry.get(), kRestartCountValue, 5));
  // Frame 20 on: only fillers for 1.5 s, then frames again.
  auto rig = ReadyRig(WithFaults("frame 20 stall filler 1500\n"));
  ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
  rig->ctx().lifecycle.streamIdle.set(false);
  rig->Pump(5000);
  EXPECT_EQ(Product(kRestartCountValue), 6u);
  const auto [code, value] = rig->ctx().watchdogErrorRecord.Take();
  EXPECT_EQ(code, kWatchdogFillerStorm);
  EXPECT_GE(value, 1000u);
  EXPECT_LE(value, 1500u);
  // Pictures again after the restart.
  const size_t after = rig->pictures().size();
  rig->Pump(1000);
  EXPECT_GT(rig->pictures().size(), after + 10);
  // The log says why and that it worked.
  const auto lines = log.Take();
  using log::Category;
  EXPECT_EQ(CountLines(lines, Category::kDriver, "watchdog: the camera sent only filler packets ("),
            1u);
  EXPECT_EQ(CountLines(lines, Category::kDriver, "watchdog: the camera was restarted"), 1u);
}

// Repeated errors: the first of each kind is logged once, every substituted
// frame only at the debug level.
TEST_F(LifecycleTest, TheFirstErrorOfAKindIsLoggedOnce) {
  log::testing::LogCapture log;
  auto rig = ReadyRig(WithFaults("frame 20+ packet 2 status error\n"));
  ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
  rig->ctx().lifecycle.streamIdle.set(false);
  rig->Pump(4000);
  ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  const auto lines = log.Take();
  using log::Category;
  EXPECT_EQ(
      CountLines(lines, Category::kFrames, "first packet error of the stream: USB status error"),
      1u);
  EXPECT_EQ(CountLines(lines, Category::kFrames, "first bad frame of the stream"), 1u);
  EXPECT_EQ(CountLines(lines, Category::kDriver, "watchdog: "), 1u);
  EXPECT_EQ(CountLines(lines, Category::kDriver, "watchdog: the camera was restarted"), 0u);
  size_t substituted = 0;
  for (const auto& l : lines) {
    if (l.category == Category::kFrames && l.text.find("stands in") != std::string::npos &&
        l.severity == log::Severity::kDebug) {
      ++substituted;
    }
  }
  EXPECT_GT(substituted, 10u);
}

TEST_F(LifecycleTest, WatchdogRecordsSilenceAndBadFramesWithoutRestart) {
  struct Case {
    const char* script;
    uint32_t code;
  };
  const Case cases[] = {
      {"frame 20 stall silent\n", kWatchdogNoFrames},
      {"frame 20+ packet 2 status error\n", kWatchdogBadFrames},
  };
  for (const Case& c : cases) {
    auto rig = ReadyRig(WithFaults(c.script));
    ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);
    ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
    rig->ctx().lifecycle.streamIdle.set(false);
    rig->Pump(4000);
    EXPECT_EQ(Product(kRestartCountValue), std::nullopt) << c.script;  // never created
    EXPECT_EQ(rig->ctx().watchdogErrorRecord.code(), c.code) << c.script;
    // Joined into one string so that the first and the last occurrence of the wake command can be
    // compared: equal positions mean that it was not sent a second time.
    const std::string trace = [&] {
      std::string all;
      for (const auto& t : rig->Trace()) all += t + ";";
      return all;
    }();
    // Woken once: no restart.
    EXPECT_EQ(trace.find("E0 0000 0000"), trace.rfind("E0 0000 0000")) << c.script;
    // Gives the device name back before the next case initialises a camera; a name still held
    // would end in a collision.
    ASSERT_EQ(rig->Uninitialize(), STATUS_SUCCESS);
  }
}

TEST_F(LifecycleTest, WatchdogDoesNothingWhileTheStreamIsIdle) {
  // The same script that causes a restart when the stream runs; the difference is that the idle
  // flag stays set here.
  auto rig = ReadyRig(WithFaults("frame 20 stall filler 1500\n"));
  Ignore(WriteProductValue(registry.get(), kRestartCountValue, 0));
  ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);  // no run state yet: idle
  rig->Pump(4000);
  EXPECT_EQ(Product(kRestartCountValue), 0u);
  EXPECT_FALSE(rig->ctx().watchdogErrorRecord.holdsError());
}

TEST_F(LifecycleTest, RemovalWaitsEightSecondsForAStuckWorker) {
  // Level 3 takes the branch in EndWorker that waits for the event, level 5 the one that joins
  // with a time limit; both must give up after the same 8000 ms.
  for (uint32_t level : {3u, 5u}) {  // its exit event, or the thread itself
    platform.level = level;
    auto rig = ReadyRig();
    DeviceContext& ctx = rig->ctx();
    // The references are taken before removal and stay valid after it, because CameraUninitialize
    // resets the worker and the interface copy but neither of these.
    kernel::Mutex& mutex = *ctx.lifecycle.deviceMutex;
    kernel::Event& exited = *ctx.lifecycle.exitEvent;
    // The worker's streaming pass waits for the device mutex, held here.
    mutex.lock();
    // Set directly, because StartCapture would wait for the mutex that this thread already holds.
    ctx.deviceState.set(StateStreaming);
    clock.Advance(1200);
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(rig->Uninitialize(), STATUS_TIMEOUT) << level;
    EXPECT_EQ(clock.NowMs() - start, 8000u) << level;
    EXPECT_EQ(ctx.lifecycle.worker, nullptr);  // left to end on its own
    EXPECT_EQ(driver.decoderUseCount, 0u);     // the removal went on
    mutex.unlock();
    // With the mutex free the detached worker can end and signal the event. Waiting for it also
    // keeps the context alive until that signal.
    EXPECT_TRUE(exited.Wait(2000)) << level;
  }
}

class DefaultHandling final : public ClassDriverRequests {
 public:
  void AdapterReceivePacket(DeviceContext&, DeviceRequest& request) override {
    request.status = STATUS_SUCCESS;
  }
};

TEST_F(LifecycleTest, PowerDownAndUpWhileCaptureIsStopped) {
  auto rig = ReadyRig();
  DefaultHandling classDriver;
  auto power = [&](PowerState state) {
    DeviceRequest request;
    request.code = DeviceRequestCode::kChangePowerState;
    request.power = state;
    HandleDeviceRequest(rig->ctx(), request, classDriver);
    return request.status;
  };
  ASSERT_EQ(rig->Allocate(3), STATUS_SUCCESS);
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
  rig->ctx().lifecycle.streamIdle.set(false);
  rig->Pump(500);
  EXPECT_EQ(power(PowerState::kD3), STATUS_SUCCESS);
  EXPECT_FALSE(rig->camera().Capturing());
  EXPECT_TRUE(rig->ctx().lifecycle.streamIdle.get());
  EXPECT_EQ(power(PowerState::kD0), STATUS_SUCCESS);
  EXPECT_TRUE(rig->camera().Capturing());
  EXPECT_EQ(rig->ctx().deviceState.get(), StateStreaming);

  // Stopped: power-down stops the camera, power-up starts it again.
  ASSERT_EQ(rig->Stop(), STATUS_SUCCESS);
  EXPECT_FALSE(rig->camera().Capturing());
  EXPECT_EQ(power(PowerState::kD3), STATUS_SUCCESS);
  EXPECT_EQ(power(PowerState::kD0), STATUS_SUCCESS);
  EXPECT_TRUE(rig->camera().Capturing());
  // StartCapture would have set the streaming state, so the camera was restarted without it: the
  // camera runs while the driver still counts as stopped.
  EXPECT_EQ(rig->ctx().deviceState.get(), StateStopped);

  // Bandwidth freed: nothing happens.
  ASSERT_EQ(rig->Stop(), STATUS_SUCCESS);
  // The second stop above was needed because power-up had started the camera again; after this
  // call power-up must leave it off.
  ASSERT_EQ(rig->Free(), STATUS_SUCCESS);
  EXPECT_EQ(power(PowerState::kD0), STATUS_SUCCESS);
  EXPECT_FALSE(rig->camera().Capturing());
}

TEST_F(LifecycleTest, BlankHeadersMakeTheWorkerSendTheSizeAgain) {
  auto rig = ReadyRig(WithFaults("frame 30 blank-until-size\n"));
  ASSERT_EQ(rig->Allocate(0), STATUS_SUCCESS);
  ASSERT_EQ(rig->Start(), STATUS_SUCCESS);
  rig->ctx().lifecycle.streamIdle.set(false);
  rig->Pump(4000);
  size_t sizes = 0;
  for (const std::string& t : rig->Trace()) sizes += t == "A0 0000 0505" ? 1 : 0;
  EXPECT_EQ(sizes, 2u);  // at start, and once more from the worker
  EXPECT_EQ(rig->ctx().frames.linkState.get(), LinkNormal);
  // The first blank header raises the still marker for the next good picture.
  size_t stills = 0;
  for (const auto& p : rig->pictures()) stills += p.still ? 1 : 0;
  EXPECT_EQ(stills, 1u);
  // 4000 ms at 30 frames a second hold about 120 frames, so more than 80 pictures show that the
  // blank stretch was short.
  EXPECT_GT(rig->pictures().size(), 80u);
}

}  // namespace
}  // namespace zkm37::capture
