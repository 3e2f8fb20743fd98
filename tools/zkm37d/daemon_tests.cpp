// zkm37d and the zkm37 client commands as real processes on a real socket,
// with an emulated camera, a temporary runtime folder and a temporary registry.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/bitmap.h"
#include "platform/kernel/clock.h"
#include "platform/ks/ks_payloads.h"
#include "platform/ks/ks_server.h"
#include "tools/testing/cli_run.h"
#include "tools/zkm37d/camera_service.h"

namespace zkm37::daemon {
namespace {

namespace fs = std::filesystem;

// Format negotiation brings the caller's frame time within the format's limits.
TEST(Intersect, MatchesOfferedSizesOnly) {
  struct Case {
    ks::IntersectionRequest request;
    bool matches;
    uint64_t frameTime;
    uint32_t formatIndex;
  };
  const Case cases[] = {
      {{640, 480, kFourccI420, 333333}, true, 333333, 5},
      {{640, 480, 0, 20000000}, true, kMaxFrameTime, 5},  // longer than 1 s: capped
      {{160, 120, kFourccI420, 100}, true, kMinFrameTime, 0},
      {{160, 128, kFourccI420, 333333}, false, 0, 0},  // the coded size is not offered
      {{640, 480, 0x32595559, 333333}, false, 0, 0},   // YUY2
  };
  for (const Case& c : cases) {
    const auto a = Intersect(c.request);
    ASSERT_EQ(a.has_value(), c.matches) << c.request.width << "x" << c.request.height;
    if (!a) continue;
    EXPECT_EQ(a->averageFrameTime, c.frameTime);
    EXPECT_EQ(a->formatIndex, c.formatIndex);
  }
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-daemon-test-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_ = "ZKM37_RUNTIME_DIR='" + (dir_ / "run").string() + "' ZKM37_REGISTRY='" +
           (dir_ / "registry.db").string() + "'";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts the daemon and waits (at most 10 s) until its camera is published.
  void StartDaemon(const std::vector<std::string>& args = {"--emulate"}) {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("ZKM37_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
      setenv("ZKM37_REGISTRY", (dir_ / "registry.db").c_str(), 1);
      if (!daemonLog_.empty() && !freopen(daemonLog_.c_str(), "w", stderr)) _exit(126);
      std::vector<char*> argv = {const_cast<char*>(ZKM37D)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZKM37D, argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(socket()); ++i) kernel::SystemClock().SleepMs(20);
    ASSERT_TRUE(fs::exists(socket())) << "the daemon did not publish its camera";
  }

  // A daemon that looks for USB cameras, finds none and waits for one.
  void StartDaemonWithoutCamera(const std::vector<std::string>& args) {
    daemonLog_ = dir_ / "zkm37d.log";
    fs::remove(daemonLog_);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("ZKM37_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
      setenv("ZKM37_REGISTRY", (dir_ / "registry.db").c_str(), 1);
      if (!freopen(daemonLog_.c_str(), "w", stderr)) _exit(126);
      umask(0027);  // as the service runs it: nothing is for others unless given
      std::vector<char*> argv = {const_cast<char*>(ZKM37D)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZKM37D, argv.data());
      _exit(127);
    }
    std::string log;
    for (int i = 0; i < 500 && log.find("waiting for one") == std::string::npos; ++i) {
      kernel::SystemClock().SleepMs(20);
      log = DaemonLog();
    }
    ASSERT_NE(log.find("no USB camera (7F5A:0450) found; waiting for one"), std::string::npos)
        << log;
  }

  // SIGTERM; the daemon's exit status.
  int StopDaemon() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path socket() const { return dir_ / "run" / "zkm37-1.sock"; }

  std::unique_ptr<ks::Client> Connect() {
    std::string error;
    auto c = ks::Client::Connect(socket().string(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }

  static NTSTATUS Call(ks::Client& c, ks::Code code, const std::vector<uint8_t>& payload,
                       std::vector<uint8_t>* answer = nullptr) {
    std::vector<uint8_t> local;
    const auto r = c.Call(code, payload, answer ? *answer : local, 5000);
    return r.delivered ? r.status : STATUS_UNSUCCESSFUL;
  }
  static std::vector<uint8_t> OpenPayload(uint32_t format = 0) {
    std::vector<uint8_t> p;
    ks::EncodeOpenStream({format, 333333}, p);
    return p;
  }
  static std::vector<uint8_t> U32(uint32_t v) {
    std::vector<uint8_t> p;
    ks::EncodeU32(v, p);
    return p;
  }
  static ks::DeviceInfo Info(ks::Client& c) {
    std::vector<uint8_t> answer;
    EXPECT_EQ(Call(c, ks::Code::kDeviceInfo, {}, &answer), STATUS_SUCCESS);
    return ks::ParseDeviceInfo(answer).value_or(ks::DeviceInfo{});
  }
  // Opens, runs and reads one picture; its timing runs from the packet that
  // completed it to its answer, all on this machine's clock.
  static void ReadOnePicture(ks::Client& c) {
    const uint64_t opened = kernel::MonotonicUs();
    ASSERT_EQ(Call(c, ks::Code::kOpenStream, OpenPayload()), STATUS_SUCCESS);
    ASSERT_EQ(Call(c, ks::Code::kSetState, U32(3)), STATUS_SUCCESS);
    std::vector<uint8_t> answer;
    ASSERT_EQ(Call(c, ks::Code::kReadFrame, U32(3000), &answer), STATUS_SUCCESS);
    const uint64_t held = kernel::MonotonicUs();
    EXPECT_EQ(answer.size(), ks::kFrameHeaderSize + 28800);
    const auto header = ks::ParseFrameHeader(answer);
    ASSERT_EQ(Call(c, ks::Code::kPictureTiming, {}, &answer), STATUS_SUCCESS);
    const auto timing = ks::ParsePictureTiming(answer);
    ASSERT_TRUE(header && timing);
    EXPECT_EQ(timing->sequence, header->sequence);
    EXPECT_GT(timing->packetUs, opened);  // came since the stream ran
    EXPECT_LE(timing->packetUs, timing->queuedUs);
    EXPECT_LE(timing->queuedUs, timing->answeredUs);
    EXPECT_LE(timing->answeredUs, held);
  }

  fs::path dir_;
  std::string env_;
  pid_t pid_ = -1;
  std::string DaemonLog() const {
    const auto bytes = clitest::ReadFileBytes(daemonLog_);
    return {bytes.begin(), bytes.end()};
  }

  fs::path daemonLog_;  // the daemon's stderr, when set
};

TEST_F(DaemonTest, CapturesToY4MAndShutsDownCleanly) {
  StartDaemon();
  auto cameras = clitest::Zkm37("cameras", env_);
  EXPECT_EQ(cameras.status, 0) << cameras.out;
  EXPECT_NE(cameras.out.find("zkm37-1"), std::string::npos) << cameras.out;
  EXPECT_NE(cameras.out.find("USB\\VID_7F5A&PID_0450"), std::string::npos) << cameras.out;
  EXPECT_NE(cameras.out.find("emulated"), std::string::npos) << cameras.out;

  const fs::path out = dir_ / "out.y4m";
  auto capture = clitest::Zkm37("capture --size 160x120 --frames 5 " + out.string(), env_);
  ASSERT_EQ(capture.status, 0) << capture.out;
  const auto bytes = clitest::ReadFileBytes(out);
  const std::string header = "YUV4MPEG2 W160 H120 F30:1 Ip A1:1 C420jpeg\n";
  ASSERT_EQ(bytes.size(), header.size() + 5 * (6 + 28800));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);

  // Raw I420 by the file's name.
  const fs::path raw = dir_ / "out.i420";
  capture = clitest::Zkm37("capture --size 176x144 --frames 2 " + raw.string(), env_);
  ASSERT_EQ(capture.status, 0) << capture.out;
  EXPECT_EQ(fs::file_size(raw), 2u * 38016);

  // A size no format has is refused before the camera is asked.
  capture = clitest::Zkm37("capture --size 100x100 --frames 2 " + raw.string(), env_);
  EXPECT_EQ(capture.status, 2);
  EXPECT_NE(capture.out.find("--size takes one of"), std::string::npos) << capture.out;

  // The emulated camera's button.
  auto button = clitest::Zkm37("snapshot-button", env_);
  EXPECT_EQ(button.status, 0) << button.out;

  EXPECT_EQ(StopDaemon(), 0);
  for (const char* folder : {"video", "capture", "links"}) {
    EXPECT_TRUE(fs::is_empty(dir_ / "run" / folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(socket()));
}

// A full disk (here a file size limit) during a capture: the whole frames are
// kept and the torn last one cut off; with not one whole frame the file that
// was there is left as it was.
TEST_F(DaemonTest, CaptureKeepsWholeFramesOnAFullDiskAndTheOldFileWhenNothingCame) {
  StartDaemon();
  const fs::path out = dir_ / "old.y4m";
  std::ofstream(out) << "the old capture";
  const auto capture = [&](int blocks) {
    // 512-byte blocks; the process must see the failed write, not the signal.
    return clitest::RunShell("trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; " + env_ +
                             " " + ZKM37_CLI + " capture --size 160x120 --frames 20 " +
                             out.string());
  };
  auto r = capture(1);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("no frame captured; " + out.string() + " is left as it was"),
            std::string::npos)
      << r.out;
  const auto old = clitest::ReadFileBytes(out);
  EXPECT_EQ(std::string(old.begin(), old.end()), "the old capture");

  r = capture(200);
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string header = "YUV4MPEG2 W160 H120 F30:1 Ip A1:1 C420jpeg\n";
  const size_t size = clitest::ReadFileBytes(out).size();
  ASSERT_GT(size, header.size());
  EXPECT_EQ((size - header.size()) % (6 + 28800), 0u) << size;
  EXPECT_EQ((size - header.size()) / (6 + 28800), 3u) << size;
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    entries += entry.path().filename().string().starts_with(".old.y4m.");
  }
  EXPECT_EQ(entries, 0u) << "a temporary was left behind";
}

TEST_F(DaemonTest, RecordsEachRunForReplay) {
  const fs::path recordings = dir_ / "recordings";
  fs::create_directories(recordings);
  StartDaemon({"--emulate", "--record", recordings.string()});
  const fs::path out = dir_ / "live.i420";
  auto capture = clitest::Zkm37("capture --size 160x120 --frames 6 " + out.string(), env_);
  ASSERT_EQ(capture.status, 0) << capture.out;
  EXPECT_EQ(StopDaemon(), 0);

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(recordings)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".zkmpkt");
  const fs::path replayed = dir_ / "replayed";
  auto replay = clitest::Zkm37("replay " + files[0].string() + " " + replayed.string());
  ASSERT_EQ(replay.status, 0) << replay.out;

  // The replay runs without the live run's gamma curve, which touches luma only:
  // every picture captured live is, in its colour planes, one the replay gives,
  // in the same order (a slow client may have missed some in between).
  const auto live = clitest::ReadFileBytes(out);
  constexpr size_t kPicture = 28800, kLuma = 160 * 120;
  ASSERT_EQ(live.size(), 6 * kPicture);
  size_t next = 0;
  for (size_t i = 0; i < 6; ++i) {
    const auto colour = live.begin() + static_cast<long>(i * kPicture + kLuma);
    bool found = false;
    for (; !found; ++next) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%06zu.i420", next);
      const auto again = clitest::ReadFileBytes(replayed / name);
      if (again.size() != kPicture) break;  // no more replayed pictures
      found = std::equal(again.begin() + kLuma, again.end(), colour);
    }
    EXPECT_TRUE(found) << "live picture " << i << " is not among the replayed ones";
  }
}

TEST_F(DaemonTest, TwoClientsRaceForTheOneStream) {
  StartDaemon();
  auto a = Connect();
  auto b = Connect();
  NTSTATUS sa = STATUS_PENDING, sb = STATUS_PENDING;  // each written by its own thread
  std::thread ta([&] { sa = Call(*a, ks::Code::kOpenStream, OpenPayload()); });
  std::thread tb([&] { sb = Call(*b, ks::Code::kOpenStream, OpenPayload()); });
  ta.join();
  tb.join();
  ASSERT_TRUE((sa == STATUS_SUCCESS) != (sb == STATUS_SUCCESS))
      << StatusName(sa) << " " << StatusName(sb);
  ks::Client& winner = sa == STATUS_SUCCESS ? *a : *b;
  ks::Client& loser = sa == STATUS_SUCCESS ? *b : *a;
  EXPECT_EQ(sa == STATUS_SUCCESS ? sb : sa, STATUS_DEVICE_BUSY);
  // The loser cannot drive or read the winner's stream.
  EXPECT_EQ(Call(loser, ks::Code::kSetState, U32(3)), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Call(loser, ks::Code::kReadFrame, U32(100)), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Call(loser, ks::Code::kCloseStream, {}), STATUS_INVALID_DEVICE_REQUEST);
  // Once the winner closes it, the loser gets it.
  EXPECT_EQ(Call(winner, ks::Code::kCloseStream, {}), STATUS_SUCCESS);
  ReadOnePicture(loser);
}

TEST_F(DaemonTest, AClientKilledMidStreamFreesTheStream) {
  StartDaemon();
  const std::string command = env_ + " exec " + ZKM37_CLI +
                              " capture --size 160x120 --seconds 30 " +
                              (dir_ / "killed.y4m").string();
  const pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto watcher = Connect();
  bool streaming = false;
  for (int i = 0; i < 250 && !streaming; ++i) {
    const ks::DeviceInfo info = Info(*watcher);
    streaming = info.deviceState == 5 && (info.flags & ks::kDeviceStreamOpen);
    if (!streaming) kernel::SystemClock().SleepMs(20);
  }
  ASSERT_TRUE(streaming);
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  bool freed = false;
  for (int i = 0; i < 150 && !freed; ++i) {
    freed = (Info(*watcher).flags & ks::kDeviceStreamOpen) == 0;
    if (!freed) kernel::SystemClock().SleepMs(20);
  }
  ASSERT_TRUE(freed) << "the dead client's stream stayed open";
  EXPECT_EQ(Info(*watcher).deviceState, 7u);  // bandwidth freed
  ReadOnePicture(*watcher);
}

// A client killed while its frame read waits on a silent camera: the daemon
// sees the hang-up during the wait and frees the stream at once, not when the
// read's 10 s would have run out.
TEST_F(DaemonTest, AClientDyingInAFrameReadFreesTheStreamAtOnce) {
  const fs::path script = dir_ / "silent.faults";
  std::ofstream(script) << "frame 5 stall silent\n";
  StartDaemon({"--emulate", "--faults", script.string()});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    close(ready[0]);
    auto c = ks::Client::Connect(socket().string(), nullptr);
    if (!c || Call(*c, ks::Code::kOpenStream, OpenPayload()) != STATUS_SUCCESS ||
        Call(*c, ks::Code::kSetState, U32(3)) != STATUS_SUCCESS) {
      _exit(1);
    }
    // Pictures until the camera falls silent, then one long wait.
    NTSTATUS s = STATUS_SUCCESS;
    for (int i = 0; i < 100 && s != STATUS_TIMEOUT; ++i)
      s = Call(*c, ks::Code::kReadFrame, U32(500));
    (void)!write(ready[1], "x", 1);
    std::vector<uint8_t> answer;
    c->Call(ks::Code::kReadFrame, U32(ks::kMaxReadTimeoutMs), answer, 30000);
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kernel::SystemClock().SleepMs(200);  // into the long wait
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  const uint64_t killed = kernel::SystemClock().NowMs();
  auto watcher = Connect();
  bool freed = false;
  while (!freed && kernel::SystemClock().NowMs() - killed < 10000) {
    freed = (Info(*watcher).flags & ks::kDeviceStreamOpen) == 0;
    if (!freed) kernel::SystemClock().SleepMs(20);
  }
  ASSERT_TRUE(freed) << "the dead client's stream stayed open";
  EXPECT_LT(kernel::SystemClock().NowMs() - killed, 2000u);
  EXPECT_EQ(Call(*watcher, ks::Code::kOpenStream, OpenPayload()), STATUS_SUCCESS);
}

TEST_F(DaemonTest, MalformedRequestsAreRefusedAndHarmNobody) {
  StartDaemon();
  auto streaming = Connect();
  ReadOnePicture(*streaming);

  auto bad = Connect();
  struct Case {
    ks::Code code;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {ks::Code::kDeviceInfo, {1}},
      {ks::Code::kOpenStream, {1, 2, 3}},
      {ks::Code::kOpenStream, OpenPayload(6)},  // no seventh format
      {ks::Code::kSetState, U32(4)},
      {ks::Code::kReadFrame, U32(ks::kMaxReadTimeoutMs + 1)},
      {ks::Code::kGetProperty, std::vector<uint8_t>(10, 0)},
      {ks::Code::kPower, U32(0)},
      {ks::Code::kSnapshotButton, U32(7)},
      {ks::Code::kDataIntersection, U32(640)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(*bad, c.code, c.payload), STATUS_INVALID_PARAMETER) << static_cast<int>(c.code);
  }
  // An oversized request does not even cross; the client is cut off.
  std::vector<uint8_t> answer;
  EXPECT_FALSE(
      bad->Call(ks::Code::kSetProperty, std::vector<uint8_t>(ks::kMaxRequestPayload + 1), answer)
          .delivered);
  // The streaming client never noticed.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Call(*streaming, ks::Code::kReadFrame, U32(3000), &answer), STATUS_SUCCESS);
  }
  EXPECT_EQ(Info(*Connect()).deviceState, 5u);
}

TEST_F(DaemonTest, APropertyChangedByOneClientIsSeenByAnother) {
  StartDaemon();
  // One client holds the stream and runs it while another changes the picture.
  auto streaming = Connect();
  ReadOnePicture(*streaming);
  auto set = clitest::Zkm37("props set procamp saturation 50", env_);
  ASSERT_EQ(set.status, 0) << set.out;
  auto get = clitest::Zkm37("props get custom CUSTOM_SATURATION", env_);
  ASSERT_EQ(get.status, 0) << get.out;
  EXPECT_NE(get.out.find("saturation             50"), std::string::npos) << get.out;
  // Out of range: refused, and the value stays.
  set = clitest::Zkm37("props set procamp saturation 64", env_);
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.out.find("STATUS_INVALID_PARAMETER"), std::string::npos) << set.out;
  get = clitest::Zkm37("props get procamp saturation", env_);
  EXPECT_NE(get.out.find("saturation             50"), std::string::npos) << get.out;
  // Diagnostics are read only, and read decoded.
  EXPECT_EQ(clitest::Zkm37("props set diagnostics 0 1", env_).status, 1);
  get = clitest::Zkm37("props get diagnostics status", env_);
  EXPECT_EQ(get.status, 0) << get.out;
  EXPECT_NE(get.out.find("decode width: 160"), std::string::npos) << get.out;
}

TEST_F(DaemonTest, SettingsSavedByOneRunAreLoadedByTheNext) {
  StartDaemon();
  ASSERT_EQ(clitest::Zkm37("props set custom sharpness 33", env_).status, 0);
  ASSERT_EQ(clitest::Zkm37("props set custom save", env_).status, 0);
  ASSERT_EQ(StopDaemon(), 0);

  StartDaemon();
  // The stored settings take effect when a stream starts.
  auto streaming = Connect();
  ReadOnePicture(*streaming);
  const auto get = clitest::Zkm37("props get procamp sharpness", env_);
  EXPECT_NE(get.out.find("sharpness              33"), std::string::npos) << get.out;
}

// What zkm37 props says about values and modes, and what it refuses.
TEST_F(DaemonTest, PropsNamesRangesAndRefusesWhatMeansNothing) {
  StartDaemon();
  struct Case {
    const char* args;
    int status;
    const char* says;  // in the output
  };
  const Case cases[] = {
      {"props set custom hue 400", 1, "hue takes 0 to 359"},
      {"props set procamp contrast 3001", 1, "contrast takes 0 to 3000"},
      {"props set control ae 2", 1, "ae takes 0 to 1"},
      // Stored with no range test, but never saved.
      {"props set custom skip-packets 5", 0,
       "outside the range the registry keeps for skip-packets (\"Ms to Skip Pkts\", 33 to 500)"},
      {"props set custom save 0", 2, "save is a command and takes no value"},
      {"props set custom reload", 0, ""},
      {"props set procamp brightness 100 --auto", 2, "brightness has no automatic mode"},
      {"props set custom sharpness 10 --manual", 2, "--manual goes with set procamp"},
      {"props get procamp white-balance --auto", 2, "--auto goes with set procamp"},
      {"props set procamp white-balance 12 --auto", 0, ""},
      {"props get procamp white-balance", 0, "white-balance          12  auto"},
      {"props get diagnostics 8", 0, "[8]"},  // ids without a name show their number
      {"props get custom 6", 1, "custom 6: "},
  };
  for (const Case& c : cases) {
    const auto r = clitest::Zkm37(c.args, env_);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
  const auto help = clitest::Zkm37("props --help", env_);
  EXPECT_NE(help.out.find("replaced at the next stream start unless it was\nsaved first"),
            std::string::npos)
      << help.out;
}

// A camera that goes silent mid-stream: the capture waits up to its time-out,
// then says so and names what the driver's watchdog saw.
TEST_F(DaemonTest, CaptureWaitsForASilentCameraThenNamesTheWatchdogRecord) {
  const fs::path script = dir_ / "silent.faults";
  std::ofstream(script) << "frame 20 stall silent\n";
  StartDaemon({"--emulate", "--faults", script.string()});
  const fs::path out = dir_ / "silent.y4m";
  const auto capture =
      // The watchdog looks at whole seconds: the first wholly silent one ends
      // up to 2 s after the camera went quiet, so the wait must be longer.
      clitest::Zkm37("capture --size 160x120 --frames 100 --timeout 4 " + out.string(), env_);
  EXPECT_EQ(capture.status, 1) << capture.out;
  EXPECT_NE(capture.out.find("no picture from the camera for 4 s"), std::string::npos)
      << capture.out;
  EXPECT_NE(capture.out.find("watchdog recorded: no frame came from the camera within one second"),
            std::string::npos)
      << capture.out;
  EXPECT_EQ(capture.out.find("wrong size"), std::string::npos) << capture.out;
  // What came before the silence was kept.
  const auto bytes = clitest::ReadFileBytes(out);
  EXPECT_GT(bytes.size(), 10u * 28800);
}

// A camera that sends only filler is restarted by the watchdog, and zkm37d -v
// says so: as plain lines, and with the journal's priorities when stderr is
// the journal's stream.
TEST_F(DaemonTest, AWatchdogRestartShowsInTheVerboseLog) {
  const fs::path script = dir_ / "stall.faults";
  std::ofstream(script) << "frame 20 stall filler 1500\n";
  struct Case {
    bool journal;
    const char* restarting;
    const char* restarted;
  };
  const Case cases[] = {
      {false, "\nzkm37d: driver: watchdog: the camera sent only filler packets (",
       "\nzkm37d: driver: watchdog: the camera was restarted\n"},
      {true, "\n<4>zkm37d: driver: watchdog: the camera sent only filler packets (",
       "\n<5>zkm37d: driver: watchdog: the camera was restarted\n"},
  };
  for (const Case& c : cases) {
    daemonLog_ = dir_ / "zkm37d.log";
    std::ofstream{daemonLog_};  // its inode is the journal's stream
    if (c.journal) {
      struct stat st {};
      ASSERT_EQ(stat(daemonLog_.c_str(), &st), 0);
      setenv("JOURNAL_STREAM",
             (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    }
    StartDaemon({"-v", "--emulate", "--no-usb", "--faults", script.string()});
    unsetenv("JOURNAL_STREAM");
    const auto capture =
        clitest::Zkm37("capture --size 160x120 --seconds 4 " + (dir_ / "stall.y4m").string(), env_);
    EXPECT_EQ(capture.status, 0) << capture.out;
    EXPECT_EQ(StopDaemon(), 0);
    const std::string log = "\n" + DaemonLog();
    EXPECT_NE(log.find(c.restarting), std::string::npos) << log;
    EXPECT_NE(log.find(c.restarted), std::string::npos) << log;
    // Plain lines carry no priority, the journal's all do.
    EXPECT_EQ(log.find("\n<") == std::string::npos, !c.journal) << log;
    EXPECT_EQ(log.find("\nzkm37d") == std::string::npos, c.journal) << log;
  }
}

// Under the journal each of the daemon's own lines carries its priority:
// what stops the daemon is filed as an error.
TEST_F(DaemonTest, TheJournalFilesWhatStopsTheDaemonAsAnError) {
  const fs::path log = dir_ / "journal.log";
  const auto r = clitest::RunShell(env_ + " sh -c 'exec 2>" + log.string() +
                                   "; export JOURNAL_STREAM=$(stat -c %d:%i " + log.string() +
                                   "); exec " + ZKM37D + " --no-usb'");
  EXPECT_EQ(r.status, 1) << r.out;
  const auto bytes = clitest::ReadFileBytes(log);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "<3>zkm37d: no camera to serve (use --emulate for an emulated one)\n");
}

// A camera unplugged mid-stream: the capture ends at once with a message that
// says so (not after the silent camera's time-out), what came before is kept,
// the daemon stops serving that camera (its entry and socket go) and it stops
// cleanly.
TEST_F(DaemonTest, AnUnpluggedCameraEndsTheStreamAndIsNoLongerServed) {
  const fs::path script = dir_ / "unplug.faults";
  std::ofstream(script) << "packet 1500+ status gone\n";
  daemonLog_ = dir_ / "zkm37d.log";
  StartDaemon({"--emulate", "--no-usb", "--faults", script.string()});
  const fs::path out = dir_ / "unplug.y4m";
  const auto capture =
      clitest::Zkm37("capture --size 160x120 --seconds 20 --timeout 20 " + out.string(), env_);
  EXPECT_EQ(capture.status, 1) << capture.out;
  EXPECT_NE(capture.out.find("the camera was unplugged; the stream has ended"), std::string::npos)
      << capture.out;
  EXPECT_EQ(capture.out.find("no picture from the camera"), std::string::npos) << capture.out;
  EXPECT_GT(clitest::ReadFileBytes(out).size(), 10u * 28800);
  // The daemon looks once a second.
  for (int i = 0; i < 150 && fs::exists(socket()); ++i) kernel::SystemClock().SleepMs(20);
  EXPECT_FALSE(fs::exists(socket())) << "the unplugged camera is still served";
  const auto cameras = clitest::Zkm37("cameras", env_);
  EXPECT_EQ(cameras.status, 0);
  EXPECT_NE(cameras.out.find("no camera"), std::string::npos) << cameras.out;
  EXPECT_EQ(StopDaemon(), 0);
  const std::string log = DaemonLog();
  EXPECT_NE(log.find("zkm37-1 (emulated camera 1) left the bus; no longer served"),
            std::string::npos)
      << log;
}

// A packet cap below what a size needs is named as the setting to change.
TEST_F(DaemonTest, APacketCapBelowTheSizesNeedIsNamed) {
  StartDaemon();
  ASSERT_EQ(clitest::Zkm37("props set custom max-packet 128", env_).status, 0);
  ASSERT_EQ(clitest::Zkm37("props set custom save", env_).status, 0);
  auto capture =
      clitest::Zkm37("capture --size 640x480 --frames 1 " + (dir_ / "big.y4m").string(), env_);
  EXPECT_EQ(capture.status, 1) << capture.out;
  EXPECT_NE(capture.out.find("640x480 needs packets of 640 bytes, but the camera's packet cap "
                             "setting \"Max Pkt Size Allowed\" is 128"),
            std::string::npos)
      << capture.out;
  EXPECT_EQ(capture.out.find("bandwidth"), std::string::npos) << capture.out;
  // Sizes whose lowest setting fits the cap still stream.
  capture =
      clitest::Zkm37("capture --size 160x120 --frames 1 " + (dir_ / "small.y4m").string(), env_);
  EXPECT_EQ(capture.status, 0) << capture.out;
  // After the stream the status word shows the pipe as it is now: no packets.
  const auto status = clitest::Zkm37("props get diagnostics status", env_);
  EXPECT_NE(status.out.find("max packet size: 0\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("alternate setting: 0\n"), std::string::npos) << status.out;
}

TEST_F(DaemonTest, PowerDownStopsThePicturesAndPowerUpBringsThemBack) {
  StartDaemon();
  auto c = Connect();
  ReadOnePicture(*c);
  ASSERT_EQ(Call(*c, ks::Code::kPower, U32(4)), STATUS_SUCCESS);  // D3
  std::vector<uint8_t> answer;
  // What was already on its way may still come; then nothing.
  NTSTATUS status = STATUS_SUCCESS;
  for (int i = 0; i < 10 && status == STATUS_SUCCESS; ++i) {
    status = Call(*c, ks::Code::kReadFrame, U32(500), &answer);
  }
  EXPECT_EQ(status, STATUS_TIMEOUT);
  ASSERT_EQ(Call(*c, ks::Code::kPower, U32(1)), STATUS_SUCCESS);  // D0
  EXPECT_EQ(Call(*c, ks::Code::kReadFrame, U32(3000), &answer), STATUS_SUCCESS);
}

// Without a camera: told to look for none, the daemon says there is nothing
// to serve and ends; looking on the USB bus, it says none is there yet and
// waits for one, and the client commands say it serves none; a second daemon
// on its folder is refused.
TEST_F(DaemonTest, SaysSoWhenThereIsNoCamera) {
  auto r = clitest::RunShell(env_ + " " + ZKM37D + " --no-usb");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no camera to serve"), std::string::npos) << r.out;

  StartDaemonWithoutCamera({"--allow-group", "none"});
  const std::string serves = "zkm37d (process " + std::to_string(pid_) + ") serves none";
  r = clitest::Zkm37("cameras", env_);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("no camera: " + serves + ": is the camera plugged in"), std::string::npos)
      << r.out;
  r = clitest::Zkm37("capture --frames 1 " + (dir_ / "x.y4m").string(), env_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(serves), std::string::npos) << r.out;
  // A second daemon on the same folder is refused.
  r = clitest::RunShell(env_ + " " + ZKM37D + " --emulate");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("another zkm37d (process " + std::to_string(pid_) + ") serves"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(StopDaemon(), 0);
  // Gone: no daemon, and the words say so.
  r = clitest::Zkm37("cameras", env_);
  EXPECT_NE(r.out.find("no camera: is zkm37d running?"), std::string::npos) << r.out;
}

TEST_F(DaemonTest, SnapWritesOnePictureAsPngOrJpeg) {
  StartDaemon();
  struct Case {
    const char* name;
    const char* args;
    std::vector<uint8_t> magic;
  };
  const Case cases[] = {
      {"snap.png", "--size 320x240", {0x89, 'P', 'N', 'G'}},
      {"snap.JPG", "--size 176x144 --quality 80", {0xFF, 0xD8, 0xFF}},
      {"default.jpeg", "", {0xFF, 0xD8, 0xFF}},
  };
  for (const Case& c : cases) {
    const fs::path out = dir_ / c.name;
    const auto r = clitest::Zkm37(std::string("snap ") + c.args + " " + out.string(), env_);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.out;
    const auto bytes = clitest::ReadFileBytes(out);
    ASSERT_GE(bytes.size(), 24u) << c.name;
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.name;
  }
  // The PNG's header says the size asked for.
  const auto png = clitest::ReadFileBytes(dir_ / "snap.png");
  EXPECT_EQ((png[18] << 8) | png[19], 320);
  EXPECT_EQ((png[22] << 8) | png[23], 240);
  const auto r = clitest::Zkm37("snap " + (dir_ / "snap.gif").string(), env_);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(".png, .jpg or .jpeg"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "snap.gif"));
}

// Accounts made for one test and removed after it, even when it fails.
class TestAccounts {
 public:
  TestAccounts() {
    const std::string tag = std::to_string(getpid());
    group_ = "zkm37t-g" + tag;
    member_ = "zkm37t-m" + tag;
    outsider_ = "zkm37t-o" + tag;
    ok_ = Run("groupadd " + group_) &&
          Run("useradd -M -N -s /usr/sbin/nologin -G " + group_ + " " + member_) &&
          Run("useradd -M -N -s /usr/sbin/nologin " + outsider_);
  }
  ~TestAccounts() {
    Run("userdel " + member_);
    Run("userdel " + outsider_);
    Run("groupdel " + group_);
  }
  bool ok() const { return ok_; }
  // A command line run as `user` with the groups of its account.
  static std::string As(const std::string& user, const std::string& command) {
    return "setpriv --reuid=" + user + " --regid=$(id -g " + user + ") --init-groups " + command;
  }
  std::string group_, member_, outsider_;

 private:
  static bool Run(const std::string& command) { return clitest::RunShell(command).status == 0; }
  bool ok_ = false;
};

TEST_F(DaemonTest, MembersOfTheAllowedGroupAreServedOthersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make test users";
  if (clitest::RunShell("command -v useradd && command -v setpriv").status != 0) {
    GTEST_SKIP() << "useradd or setpriv missing";
  }
  TestAccounts accounts;
  ASSERT_TRUE(accounts.ok()) << "cannot make the test users";
  daemonLog_ = dir_ / "zkm37d.log";
  StartDaemon({"--emulate", "--allow-group", accounts.group_});
  struct stat st {};
  ASSERT_EQ(stat(socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // The folder and entries get the group itself, never the set-group-id bit
  // (which a hardened service may not set).
  ASSERT_EQ(stat((dir_ / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The test users run the tool from here.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  const std::string env = "env ZKM37_RUNTIME_DIR=" + (dir_ / "run").string() + " ";
  const std::string props = std::string(ZKM37_CLI) + " props get procamp brightness";
  auto r = clitest::RunShell(TestAccounts::As(accounts.member_, env + props));
  EXPECT_EQ(r.status, 0) << r.out;
  r = clitest::RunShell(TestAccounts::As(accounts.member_, env + ZKM37_CLI + " cameras"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("zkm37-1"), std::string::npos) << r.out;

  // Someone outside the group cannot even see the cameras, and is told why.
  r = clitest::RunShell(TestAccounts::As(accounts.outsider_, env + ZKM37_CLI + " cameras"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("permission denied"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("members of group " + accounts.group_), std::string::npos) << r.out;

  // With the folder and socket opened to everyone by mistake, the daemon's
  // own check still refuses, and both sides say so.
  chmod((dir_ / "run").c_str(), 0755);
  chmod((dir_ / "run" / "video").c_str(), 0755);
  chmod((dir_ / "run" / "video" / "zkm37-1").c_str(), 0644);
  chmod(socket().c_str(), 0666);
  r = clitest::RunShell(TestAccounts::As(accounts.outsider_, env + props));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(accounts.outsider_ + " ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("may not use these cameras"), std::string::npos) << r.out;
  EXPECT_EQ(StopDaemon(), 0);
  const std::string log = [&] {
    const auto bytes = clitest::ReadFileBytes(daemonLog_);
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_NE(log.find("refused process"), std::string::npos) << log;
  EXPECT_NE(log.find(accounts.outsider_), std::string::npos) << log;

  // A daemon whose user is not in the group says so.
  const fs::path theirs = dir_ / "outsider";
  fs::create_directories(theirs);
  ASSERT_EQ(clitest::RunShell("chown " + accounts.outsider_ + " " + theirs.string()).status, 0);
  r = clitest::RunShell(TestAccounts::As(
      accounts.outsider_, "env ZKM37_RUNTIME_DIR=" + (theirs / "run").string() +
                              " ZKM37_REGISTRY=" + (theirs / "registry.db").string() + " " +
                              ZKM37D + " --no-usb --emulate --allow-group " + accounts.group_));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("user " + accounts.outsider_ + " is not a member of " + accounts.group_),
            std::string::npos)
      << r.out;

  // With no camera, a member is told the daemon serves none, as root is
  // (the daemon's mark is the group's to read).
  fs::remove_all(dir_ / "run");
  StartDaemonWithoutCamera({"--allow-group", accounts.group_});
  r = clitest::RunShell(TestAccounts::As(accounts.member_, env + ZKM37_CLI + " cameras"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("no camera: zkm37d (process " + std::to_string(pid_) + ") serves none"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(DaemonTest, BadCommandLinesAreUsageErrors) {
  for (const char* args :
       {"capture", "capture --fps 31 x.y4m", "capture --size big x.y4m", "capture --frames 0 x.y4m",
        "capture --format png x.png", "props", "props get", "props get nosuchset",
        "props get procamp nosuchproperty", "props set procamp brightness bright",
        "props set procamp brightness", "props set custom save 1", "props set custom hue 10 --auto",
        "capture --timeout 0 x.y4m", "snapshot-button jump", "snap", "snap x.png --quality 0",
        "snap x.png --size 640"}) {
    const auto r = clitest::Zkm37(args, env_);
    EXPECT_EQ(r.status, 2) << args << ": " << r.out;
  }
  auto r = clitest::RunShell(env_ + " " + ZKM37D + " --emulate=9");
  EXPECT_EQ(r.status, 2) << r.out;
  r = clitest::RunShell(env_ + " " + ZKM37D + " --emulate --allow-group no-such-group-zkm37");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("no group named no-such-group-zkm37"), std::string::npos) << r.out;
}

// The runtime folder another user or a careless setting gives the daemon and
// its clients: refused with a reason, and never changed.
TEST_F(DaemonTest, UnsafeRuntimeFoldersAreRefusedAndLeftAsTheyAre) {
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  chmod(shared.c_str(), 01777);  // as /tmp is
  const std::string env = "ZKM37_RUNTIME_DIR='" + shared.string() + "' ZKM37_REGISTRY='" +
                          (dir_ / "registry.db").string() + "'";
  auto r = clitest::RunShell(env + " " + ZKM37D + " --emulate");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("can be written by other users (mode 1777); refusing it"), std::string::npos)
      << r.out;
  r = clitest::Zkm37("cameras", env);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("runtime folder not trusted"), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(lstat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_TRUE(fs::is_empty(shared));

  // A private folder of its own, named with --runtime-dir, is not opened to
  // the group the daemon is to admit: refused with what to do, left private.
  const fs::path own = dir_ / "own";
  fs::create_directories(own);
  chmod(own.c_str(), 0700);
  const group* mine = getgrgid(getegid());
  ASSERT_NE(mine, nullptr);
  const std::string group = mine->gr_name;
  r = clitest::RunShell(env_ + " " + ZKM37D + " --emulate --allow-group " + group +
                        " --runtime-dir " + own.string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(
      r.out.find(own.string() + " (group " + group + ", mode 0700) is not open to group " + group),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("chmod 0750 " + own.string()), std::string::npos) << r.out;
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_gid, getegid());

  r = clitest::RunShell(env_ + " " + ZKM37D + " --emulate --record " + (dir_ / "nowhere").string());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--record " + (dir_ / "nowhere").string() + ": no such folder"),
            std::string::npos)
      << r.out;
}

// A daemon killed outright leaves its socket and entries behind; the next one
// takes them over.
TEST_F(DaemonTest, ADaemonKilledOutrightDoesNotBlockTheNext) {
  StartDaemon();
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  ASSERT_TRUE(fs::exists(socket()));
  StartDaemon();  // returns at once: the old socket file is there
  std::unique_ptr<ks::Client> c;
  for (int i = 0; i < 500; ++i) {
    c = ks::Client::Connect(socket().string(), nullptr);
    std::vector<uint8_t> answer;
    if (c && c->Call(ks::Code::kDeviceInfo, {}, answer, 1000).delivered) break;
    c.reset();
    kernel::SystemClock().SleepMs(20);
  }
  ASSERT_TRUE(c) << "the second daemon did not take over";
  ReadOnePicture(*c);
  EXPECT_EQ(StopDaemon(), 0);
}

}  // namespace
}  // namespace zkm37::daemon
