// The clip plug-in as the library loads it: found, refused with a reason, and
// its recompression and trace reaching the loading side.
#include "stillcam/clip_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/still/clip_file.h"
#include "stillcam/clip_plugin.h"
#include "stillcam/still_trace.h"
#include "stillcam/testing/output_fixture.h"

namespace zkm37::stillcam {
namespace {

std::vector<std::string> traced;

void Record(TraceLevel, const char* message) {
  traced.emplace_back(message);
}

struct TraceCapture {
  TraceCapture() {
    traced.clear();
    previous = SetTraceSink(Record);
  }
  ~TraceCapture() { (void)SetTraceSink(previous); }
  TraceSink previous;
};

TEST(ClipPluginTest, PathsThatAreNoPluginAreRefusedWithTheReason) {
  testing::TempFolder folder;
  testing::PutFile(folder / "text.so", std::vector<uint8_t>{'n', 'o', 't', ' ', 'E', 'L', 'F'});
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {folder / "libzkm37api-clips.so", "is missing"},
      {folder / "text.so", "does not load: "},
      {ZKM37API_LIBRARY, "has no entry zkm37_clip_plugin"},
  };
  const ClipPlugin stale;
  for (const Case& c : cases) {
    const ClipPlugin* plugin = &stale;
    std::string why;
    EXPECT_EQ(clips::OpenPlugin(c.path, &plugin, &why), E_FAIL) << c.path;
    EXPECT_EQ(plugin, nullptr) << c.path;
    EXPECT_EQ(why.rfind("the clip plug-in " + c.path + " " + c.reason, 0), 0u) << why;
  }
}

TEST(ClipPluginTest, TheBuiltPluginRecompressesAndTracesThroughTheLoader) {
  const ClipPlugin* plugin = nullptr;
  std::string why;
  ASSERT_EQ(clips::OpenPlugin(ZKM37_CLIP_PLUGIN, &plugin, &why), S_OK) << why;
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->version, 1u);

  const TraceCapture capture;
  plugin->setTraceSink(Record);
  EXPECT_EQ(plugin->canRecompressVideo(), S_OK);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.front(), "Trying to verify Quorva5 codec");
  EXPECT_EQ(plugin->stopRecompression(), E_FAIL);  // nothing runs

  testing::TempFolder folder;
  emulator::ClipSettings settings;
  settings.frames = 8;
  testing::PutFile(folder / "CLIP0001.AVI", emulator::MakeClip(settings));
  std::vector<uint8_t> output;
  ASSERT_EQ(plugin->recompressClip((folder / "CLIP0001.AVI").c_str(), nullptr, nullptr, nullptr,
                                   {.why = &why, .output = &output}),
            S_OK)
      << why;
  ASSERT_GT(output.size(), 12u);
  EXPECT_EQ(std::string(output.begin(), output.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(output.begin() + 8, output.begin() + 12), "AVI ");
  plugin->setTraceSink(nullptr);
}

// This program is built in neither of the places the plug-in is looked for.
TEST(ClipServicesTest, WithoutThePluginRecompressionIsUnavailableAndSaysWhy) {
  const TraceCapture capture;
  EXPECT_EQ(clips::CanRecompressVideo(), E_FAIL);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_NE(traced[0].find("/zkm37/libzkm37api-clips.so is missing"), std::string::npos)
      << traced[0];

  testing::TempFolder folder;
  std::string why;
  EXPECT_EQ(clips::RecompressClip("CLIP0001.AVI", (folder / "out.avi").c_str(), nullptr, nullptr,
                                  {.why = &why}),
            E_FAIL);
  EXPECT_EQ(why, traced[0]);
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_EQ(clips::StopRecompression(), E_FAIL);
}

}  // namespace
}  // namespace zkm37::stillcam
