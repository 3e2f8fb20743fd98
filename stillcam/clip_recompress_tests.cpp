// Recompressing the emulated camera's clips, checked as players see the
// result (ffprobe, ffmpeg).
#include "stillcam/clip_recompress.h"
#include "tools/testing/cli_run.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "emulator/still/clip_file.h"
#include "platform/kernel/clock.h"
#include "stillcam/still_trace.h"
#include "stillcam/testing/output_fixture.h"

namespace zkm37::stillcam {
namespace {

using testing::FileBytes;
using testing::Noise;
using testing::PutFile;
using testing::TempFolder;

// The checks below work from this number: 60 frames at 15 a second make 4 s, and 60 * 8000 / 15
// comes out whole at 32000 sound bytes.
constexpr uint32_t kFrames = 60;  // 4 s at 15 frames a second

std::string Shell(const std::string& command) {
  return clitest::RunShell(command).out;
}

// Empty lines are dropped, so a test can compare the count and order of the lines that carry
// values.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A clock that moves on 40 ms each time it is read, so that progress comes
// every third packet or so, the same on every run.
class SteppingClock final : public kernel::Clock {
 public:
  // The first read gives 40, then 80 and 120, so 100 ms pass by count of reads and not by the
  // speed of the machine. Nothing locks the counter: one thread at a time may read a clock.
  uint64_t NowMs() override { return now_ += 40; }
  // Never blocks and ignores the timeout: the condition is tried once, and `take` runs only if it
  // held.
  bool WaitFor(const std::function<bool()>& ready, const std::function<void()>& take,
               uint64_t) override {
    const bool ok = ready();
    if (ok && take) take();
    return ok;
  }
  void Notify(const std::function<void()>& change) override { change(); }

 private:
  uint64_t now_ = 0;
};

// FFmpeg's registry without the codecs whose long names contain a text.
class RegistryWithout final : public CodecRegistry {
 public:
  explicit RegistryWithout(std::string text) : text_(std::move(text)) {}
  const AVCodec* Next(void** iterator) const override {
    // The caller's iterator is moved on past left-out codecs inside one call, so the caller sees a
    // shorter registry without gaps, and null still means the end.
    while (const AVCodec* codec = FfmpegCodecs().Next(iterator)) {
      // A codec may have no long name; it is passed on, and the null test must come first because
      // a string_view cannot be built from null.
      if (!codec->long_name ||
          std::string_view(codec->long_name).find(text_) == std::string::npos) {
        return codec;
      }
    }
    return nullptr;
  }

 private:
  std::string text_;
};

// The clip is made once for the suite and only read afterwards. Each test gets its own fixture
// object, hence its own folder with a fresh copy of the clip, so files left by one test don't show
// up in the folder listing of another.
class ClipRecompressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emulator::ClipSettings settings;
    settings.frames = kFrames;
    clip_ = new std::vector<uint8_t>(emulator::MakeClip(settings));
  }
  static void TearDownTestSuite() { delete clip_; }
  void SetUp() override {
    source_ = folder_ / "CLIP0001.AVI";
    PutFile(source_, *clip_);
  }

  std::string Probe(const std::string& what, const std::string& path) {
    return Shell("ffprobe -v error " + what + " -of csv=p=0 " + path);
  }
  // The sound stream's bytes, as ffmpeg takes them out of the file.
  std::vector<uint8_t> Sound(const std::string& path) {
    // The raw sound lands beside the clip, in the test's folder, so a test that also lists the
    // folder would find this extra name. Stream copy keeps the bytes as stored, which makes them
    // comparable between files.
    const std::string raw = path + ".u8";
    Shell("ffmpeg -v error -y -i " + path + " -map 0:a -c copy -f u8 " + raw);
    return FileBytes(raw);
  }

  static std::vector<uint8_t>* clip_;
  TempFolder folder_;
  std::string source_;
};
std::vector<uint8_t>* ClipRecompressTest::clip_ = nullptr;

struct ProgressLog {
  std::vector<int32_t> percents;
  // Static because the progress callback is a plain function pointer; the log travels through
  // `argument` and must outlive the recompression.
  static void Record(void* argument, int32_t percent) {
    static_cast<ProgressLog*>(argument)->percents.push_back(percent);
  }
};

TEST_F(ClipRecompressTest, MakesAnMpeg4AviWithEveryFrameKeyFramesEvery4AndTheSoundAsItWas) {
  const std::string target = folder_ / "small.avi";
  ProgressLog log;
  SteppingClock clock;
  std::string why;
  ASSERT_EQ(RecompressClip(source_.c_str(), target.c_str(), &ProgressLog::Record, &log,
                           {.clock = &clock, .why = &why}),
            S_OK)
      << why;

  // Streams (frames read), then format and duration: the same duration as
  // the source's.
  EXPECT_EQ(Lines(Probe("-count_frames -show_entries "
                        "stream=codec_name,width,height,nb_read_frames:format=format_name,duration",
                        target)),
            (std::vector<std::string>{"mpeg4,352,288,60", "pcm_u8,60", "avi,4.000000"}));
  EXPECT_EQ(Lines(Probe("-show_entries format=duration", source_)),
            std::vector<std::string>{"4.000000"});

  // Each line holds the size first and then the flags, so the number at its start is the size and
  // ",K" marks a key frame.
  const auto packets = Lines(Probe("-select_streams v -show_entries packet=flags,size", target));
  ASSERT_EQ(packets.size(), kFrames);
  uint64_t bytes = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const bool key = packets[i].find(",K") != std::string::npos;
    // Key frames are expected at 0, 4, 8 and so on up to 56, and nowhere else.
    EXPECT_EQ(key, i % 4 == 0) << "frame " << i << ": " << packets[i];
    bytes += std::stoul(packets[i]);
  }
  // Only video packets are summed, without sound or AVI overhead. Over 4 s the target rate is
  // 125000 bytes, and the 20% margin admits 100000 to 150000.
  const double bitRate = static_cast<double>(bytes) * 8 / (kFrames / 15.0);
  EXPECT_NEAR(bitRate, 250000, 250000 * 0.2);
  RecordProperty("video_bit_rate", std::to_string(static_cast<int>(bitRate)));

  const auto sound = Sound(source_);
  EXPECT_EQ(sound.size(), kFrames * 8000 / 15);
  EXPECT_EQ(Sound(target), sound);

  // Progress grows, passes through the middle and ends at 100.
  ASSERT_GE(log.percents.size(), 3u);
  // Equal neighbours pass, since two reports may fall on the same percent.
  EXPECT_TRUE(std::is_sorted(log.percents.begin(), log.percents.end()));
  EXPECT_GT(log.percents[log.percents.size() / 2], 0);
  EXPECT_LT(log.percents[log.percents.size() / 2], 100);
  EXPECT_EQ(log.percents.back(), 100);
}

// Stops the recompression from another thread at the first progress report
// past a quarter, and checks meanwhile that a second one is refused.
struct Stopper {
  // Guards the handshake between the two threads: `asked` goes from the recompressing thread to
  // the stopping one, `stopped` comes back.
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool stopped = false;
  // Both results start at a value that no check expects, so a call that was never made fails the
  // test.
  HRESULT stopResult = E_UNEXPECTED;
  HRESULT secondRun = E_UNEXPECTED;
  const char* source = nullptr;
  std::string secondTarget;

  static void OnProgress(void* argument, int32_t percent) {
    auto* self = static_cast<Stopper*>(argument);
    // `asked` can be read here without the lock because only this callback writes it, and the
    // callback runs on the recompressing thread alone.
    if (percent < 25 || percent == 100 || self->asked) return;
    // Called from inside the first run's callback, so the first run is certainly still in
    // progress.
    self->secondRun = RecompressClip(self->source, self->secondTarget.c_str(), nullptr, nullptr);
    std::unique_lock lock(self->mutex);
    self->asked = true;
    self->changed.notify_all();
    // Holds the recompression here until the stop has been requested, so the stop cannot arrive
    // after the clip's end. Waiting releases the mutex, which lets the other thread proceed.
    self->changed.wait(lock, [&] { return self->stopped; });
  }
};

TEST_F(ClipRecompressTest, AStopFromAnotherThreadLeavesAPlayableShorterFile) {
  EXPECT_EQ(StopRecompression(), E_FAIL);  // nothing running
  const std::string target = folder_ / "stopped.avi";
  Stopper stopper;
  stopper.source = source_.c_str();
  stopper.secondTarget = folder_ / "second.avi";
  std::thread canceller([&] {
    std::unique_lock lock(stopper.mutex);
    stopper.changed.wait(lock, [&] { return stopper.asked; });
    // Made with the mutex held while the recompressing thread waits in its callback, so this
    // relies on StopRecompression returning without waiting for the run to end.
    stopper.stopResult = StopRecompression();
    stopper.stopped = true;
    stopper.changed.notify_all();
  });
  SteppingClock clock;
  std::string why;
  const HRESULT result = RecompressClip(source_.c_str(), target.c_str(), &Stopper::OnProgress,
                                        &stopper, {.clock = &clock, .why = &why});
  // Joined before the assertion, which may leave the function: destroying a thread that is still
  // joinable would terminate the process. The join also makes `stopResult` ready to read.
  canceller.join();
  ASSERT_EQ(result, S_OK) << why;
  EXPECT_EQ(stopper.stopResult, S_OK);
  EXPECT_EQ(stopper.secondRun, E_FAIL);
  EXPECT_EQ(StopRecompression(), E_FAIL);  // over

  // Decodes the whole file and discards the frames; at this log level a sound file prints nothing.
  EXPECT_EQ(Shell("ffmpeg -v error -i " + target + " -f null -"), "");
  const auto probed =
      Lines(Probe("-count_frames -select_streams v -show_entries "
                  "stream=nb_read_frames:format=duration",
                  target));
  ASSERT_EQ(probed.size(), 2u);
  const int count = std::stoi(probed[0]);
  EXPECT_GT(count, 4);
  EXPECT_LT(count, static_cast<int>(kFrames));
  // The source lasts 4 s, so a shorter duration shows that the file describes what was coded and
  // not the whole clip.
  EXPECT_LT(std::stod(probed[1]), 3.5);
  // A second run that had created its target before being refused would make this three.
  EXPECT_EQ(folder_.Names().size(), 2u);  // the source and the stopped file
}

TEST_F(ClipRecompressTest, MissingCodecsMeanNoRecompression) {
  EXPECT_EQ(CanRecompressVideo(), S_OK);
  // The text is looked for anywhere in the name, so this one entry removes the codecs for both
  // encoder prefixes, "libxvidcore MPEG-4 part 2" included.
  const RegistryWithout noEncoder("MPEG-4 part 2");
  const RegistryWithout noDecoder("MJPEG");
  EXPECT_EQ(CanRecompressVideo(noEncoder), E_FAIL);
  EXPECT_EQ(CanRecompressVideo(noDecoder), E_FAIL);

  const std::string target = folder_ / "never.avi";
  for (const CodecRegistry* codecs : {static_cast<const CodecRegistry*>(&noEncoder),
                                      static_cast<const CodecRegistry*>(&noDecoder)}) {
    std::string why;
    EXPECT_EQ(RecompressClip(source_.c_str(), target.c_str(), nullptr, nullptr,
                             {.codecs = codecs, .why = &why}),
              E_FAIL);
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"CLIP0001.AVI"});
}

TEST_F(ClipRecompressTest, CodecNamesAreTakenByPrefixLengthAndEnding) {
  struct Case {
    std::string name;
    const char* prefix;
    bool taken;
  };
  // The last two cases sit on either side of the cut: 114 + 6 is exactly 120 characters, so the
  // ending survives and the name is refused; 115 + 6 is 121, the cut leaves "Filte", and the name
  // is taken.
  const Case cases[] = {
      {"MPEG-4 part 2", "MPEG-4 part 2", true},
      {"MPEG-4 part 2 Microsoft variant", "MPEG-4 part 2", true},
      {"MPEG-4 part 2 Filter", "MPEG-4 part 2", false},
      {"mpeg-4 part 2", "MPEG-4 part 2", false},
      {"MJPEG", "MJPEG", false},   // not longer than 6 characters
      {"MJPEG!!", "MJPEG", true},  // 7 characters
      {"libxvidcore MPEG-4 part 2", "MPEG-4 part 2", false},
      {std::string(114, 'x') + "Filter", "xxx", false},
      {std::string(115, 'x') + "Filter", "xxx", true},  // "Filter" cut off at 120 characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakesCodecName(c.name, c.prefix), c.taken) << c.name;
  }
  // Other long names may start with the same prefix, as the Microsoft variants do, so this also
  // checks that the first match in registry order is the plain encoder.
  const AVCodec* encoder = FindCodecByName(FfmpegCodecs(), true, kClipEncoderPrefixes[0]);
  ASSERT_NE(encoder, nullptr);
  EXPECT_STREQ(encoder->name, "mpeg4");
  const AVCodec* decoder = FindCodecByName(FfmpegCodecs(), false, kClipDecoderPrefix);
  ASSERT_NE(decoder, nullptr);
  EXPECT_STREQ(decoder->name, "mjpeg");
}

TEST_F(ClipRecompressTest, BadSourcesAndTargetsFailAndLeaveNoFile) {
  const std::string noise = folder_ / "noise.avi";
  PutFile(noise, Noise(20000));
  const std::string headers = folder_ / "headers.avi";
  // The first 1000 bytes only, so the file starts like a real clip but breaks off early.
  PutFile(headers, {clip_->begin(), clip_->begin() + 1000});
  struct Case {
    const char* name;
    std::string source;
    std::string target;
  };
  const Case cases[] = {
      {"noise", noise, folder_ / "out.avi"},
      {"cut in the headers", headers, folder_ / "out.avi"},
      {"missing source", folder_ / "absent.avi", folder_ / "out.avi"},
      {"a folder as source", folder_.path().string(), folder_ / "out.avi"},
      {"target folder missing", source_, folder_ / "none/out.avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(RecompressClip(c.source.c_str(), c.target.c_str(), nullptr, nullptr, {.why = &why}),
              E_FAIL);
    EXPECT_FALSE(why.empty());
  }
  // Sorted so that the comparison doesn't depend on the order in which the folder lists its files.
  // Any "out.avi" left by one of the cases would appear here.
  auto names = folder_.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CLIP0001.AVI", "headers.avi", "noise.avi"}));
}

std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Frames spoilt in the middle of a clip make FFmpeg's decoder complain; asked
// to, those complaints go to the trace and not to stderr.
TEST_F(ClipRecompressTest, FfmpegsMessagesGoToTheTraceWhenAsked) {
  std::vector<uint8_t> spoilt = *clip_;
  for (size_t i = spoilt.size() / 2; i < spoilt.size() / 2 + 4000; ++i) {
    spoilt[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  const std::string source = folder_ / "spoilt.avi";
  PutFile(source, spoilt);
  TraceLines().clear();
  InstallLibraryTrace(0x5, [](const char* line) { TraceLines().push_back(line); });
  std::vector<uint8_t> output;
  ::testing::internal::CaptureStderr();
  const HRESULT r = RecompressClip(source.c_str(), nullptr, nullptr, nullptr,
                                   {.output = &output, .ffmpegToTrace = true});
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  InstallLibraryTrace(0);
  EXPECT_EQ(r, S_OK);
  EXPECT_FALSE(output.empty());
  EXPECT_EQ(stderrText, "");
  EXPECT_TRUE(std::any_of(TraceLines().begin(), TraceLines().end(), [](const std::string& l) {
    return l.find("FFmpeg: ") != std::string::npos;
  }));
}

}  // namespace
}  // namespace zkm37::stillcam
