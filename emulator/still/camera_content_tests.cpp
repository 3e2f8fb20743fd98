// The emulated camera's content as players see it (ffprobe), and the ready
// camera folder.
#include "emulator/still/camera_content.h"
#include "tools/testing/cli_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/byte_io.h"
#include "emulator/still/clip_file.h"
#include "emulator/still/still_folder.h"

namespace zkm37::emulator {
namespace {
namespace fs = std::filesystem;

// Only the output text comes back, so a command that fails shows up as text that doesn't match.
std::string Shell(const std::string& command) {
  return clitest::RunShell(command).out;
}

// Each test gets an empty directory named after the process id, so test processes running side by
// side don't share files.
class CameraContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zkm37-content-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left, since InitCameraFolder
    // refuses a folder that exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a player opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path dir_;
};

TEST_F(CameraContentTest, ClipPlaysAsMotionJpegWithPcmSound) {
  ClipSettings settings;
  // At the default 15 frames a second, 30 frames last 2 seconds, the duration expected below.
  settings.frames = 30;
  const auto clip = MakeClip(settings);
  ASSERT_FALSE(clip.empty());
  const std::string path = Put("CLIP0001.AVI", clip);
  const std::string streams = Shell(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_name,width,height,sample_rate,nb_read_frames -of compact " +
      path);
  EXPECT_NE(streams.find("codec_name=mjpeg|width=352|height=288|nb_read_frames=30"),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=pcm_u8|sample_rate=8000"), std::string::npos) << streams;
  const std::string format =
      Shell("ffprobe -v error -show_entries format=format_name,duration -of compact " + path);
  EXPECT_NE(format.find("format_name=avi|duration=2.0"), std::string::npos) << format;
  // Nothing for the decoders to complain about either.
  EXPECT_EQ(Shell("ffmpeg -v error -i " + path + " -f null -"), "");

  // The movie list starts at 2048 with the video's standard index.
  EXPECT_EQ(std::string(clip.begin() + 2048, clip.begin() + 2052), "LIST");
  // Bytes 2052 to 2055 are the list's size field, so they are skipped: "movi" sits at 2056 and the
  // first chunk's code at 2060.
  EXPECT_EQ(std::string(clip.begin() + 2056, clip.begin() + 2064), "moviix00");
}

TEST_F(CameraContentTest, ClipFramesCarryJfifButNoHuffmanTables) {
  RgbImage picture;
  ClipSettings settings;
  RenderClipPicture(settings, 0, picture);
  const auto frame = EncodeClipFrame(picture, 85);
  ASSERT_GT(frame.size(), 20u);
  const uint8_t lead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  EXPECT_TRUE(std::equal(std::begin(lead), std::end(lead), frame.begin()));
  bool sawScan = false;
  // Walks the segments from behind the two-byte start marker. A length counts its own two bytes
  // but not the marker, so a JFIF length of 16 moves i from 2 to 20. The walk has to end at the
  // scan header, because the coded data after it carries no lengths.
  for (size_t i = 2; i + 4 <= frame.size() && !sawScan;) {
    ASSERT_EQ(frame[i], 0xFF) << i;
    EXPECT_NE(frame[i + 1], 0xC4) << "Huffman tables at " << i;
    sawScan = frame[i + 1] == 0xDA;
    i += 2 + ((frame[i + 2] << 8) | frame[i + 3]);
  }
  EXPECT_TRUE(sawScan);
}

TEST_F(CameraContentTest, SoundFilePlaysForItsLength) {
  // The odd count of 24001 samples forces a padding byte. 24001 / 8000 is 3.000125 seconds, so the
  // duration below also shows that the padding isn't counted as sound.
  const std::string path = Put("SND00001.WAV", WriteWav(8000, MakeSound(8000, 8000 * 3 + 1)));
  const std::string out = Shell(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration "
      "-of compact " +
      path);
  EXPECT_NE(out.find("codec_name=pcm_u8|sample_rate=8000|channels=1"), std::string::npos) << out;
  EXPECT_NE(out.find("duration=3.000125"), std::string::npos) << out;
}

TEST_F(CameraContentTest, InitMakesAListableCameraFolderOnce) {
  CameraFolderContent content;
  content.pictures = 2;
  content.clips = 1;
  content.clipSeconds = 1;
  std::vector<std::string> written;
  std::string why;
  // "cams" doesn't exist yet, so this also covers creating the parent.
  const std::string camera = (dir_ / "cams" / "cam0").string();
  ASSERT_TRUE(InitCameraFolder(
      camera, content, [&](const std::string& path, size_t) { written.push_back(path); }, &why))
      << why;
  // Two pictures and one clip, plus the default single raw picture and single sound file.
  EXPECT_EQ(written.size(), 5u);

  auto names = [](const std::vector<StillEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      // The first 11 bytes of an entry are the name and extension without a dot, hence
      // "PICT0001JPG".
      out.emplace_back(reinterpret_cast<const char*>(e.raw.data()), 11);
    }
    return out;
  };
  EXPECT_EQ(names(ScanStorageFolder(camera + "/internal")),
            (std::vector<std::string>{"PICT0001JPG", "PICT0002JPG", "RAW00001BAY"}));
  EXPECT_EQ(names(ScanStorageFolder(camera + "/card")),
            (std::vector<std::string>{"CLIP0001AVI", "SND00001WAV"}));
  // A 1024 x 768 picture is large enough to be listed as one (type 20).
  EXPECT_GE(fs::file_size(camera + "/internal/PICT0001.JPG"), 102400u);
  // A 1024-byte header and two bytes for each sample: 1573888 bytes.
  EXPECT_EQ(fs::file_size(camera + "/internal/RAW00001.BAY"), 1024u + 1024 * 768 * 2);

  EXPECT_FALSE(InitCameraFolder(camera, content, nullptr, &why));
  EXPECT_NE(why.find("already exists"), std::string::npos) << why;
  // A new folder name is used with the zero length, so the refusal can't come from the folder
  // existing already.
  content.clipSeconds = 0;
  EXPECT_FALSE(InitCameraFolder((dir_ / "cam1").string(), content, nullptr, &why));
}

}  // namespace
}  // namespace zkm37::emulator
