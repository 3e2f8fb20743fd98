#include "common/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/log_capture.h"

namespace zkm37::log {
namespace {

using testing::LogCapture;

class LogTest : public ::testing::Test {
 protected:
  LogCapture sink;
};

TEST_F(LogTest, EachCategoryPassesWhatIsAtLeastAsSevereAsItsThreshold) {
  SetThreshold(Category::kDriver, Severity::kNotice);
  SetThreshold(Category::kFrames, Severity::kDebug);
  SetThreshold(Category::kBandwidth, Severity::kError);
  TurnOff(Category::kUsb);
  SetThreshold(Category::kDaemon, Severity::kDebug);
  struct Case {
    Category category;
    Severity severity;
    bool passes;
  };
  const Case cases[] = {
      {Category::kDriver, Severity::kError, true},
      {Category::kDriver, Severity::kWarning, true},
      {Category::kDriver, Severity::kNotice, true},
      {Category::kDriver, Severity::kInfo, false},
      {Category::kDriver, Severity::kDebug, false},
      {Category::kFrames, Severity::kDebug, true},
      {Category::kBandwidth, Severity::kError, true},
      {Category::kBandwidth, Severity::kWarning, false},
      {Category::kUsb, Severity::kError, false},
      {Category::kDaemon, Severity::kDebug, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Enabled(c.category, c.severity), c.passes)
        << CategoryName(c.category) << " " << static_cast<int>(c.severity);
  }
  ZKM37_LOG(kDriver, kNotice, "restart %u of %s", 3u, "zkm37-1");
  ZKM37_LOG(kDriver, kInfo, "hidden");
  ZKM37_LOG(kBandwidth, kWarning, "hidden");
  ZKM37_LOG(kFrames, kDebug, "frame %d", 7);
  using Line = testing::CapturedLine;
  EXPECT_EQ(sink.Take(), (std::vector<Line>{
                             {Category::kDriver, Severity::kNotice, "restart 3 of zkm37-1"},
                             {Category::kFrames, Severity::kDebug, "frame 7"},
                         }));
}

// A message that does not pass neither formats nor evaluates its arguments.
TEST_F(LogTest, ADisabledMessageEvaluatesNothing) {
  SetThresholdAll(Severity::kWarning);
  int evaluated = 0;
  auto argument = [&] {
    ++evaluated;
    return 1;
  };
  ZKM37_LOG(kDriver, kInfo, "%d", argument());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(sink.Take().empty());
  ZKM37_LOG(kDriver, kWarning, "%d", argument());
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(sink.Take().size(), 1u);
}

TEST_F(LogTest, WithoutASinkEverythingIsOff) {
  SetThresholdAll(Severity::kDebug);
  SetSink(nullptr);
  for (size_t i = 0; i < kCategoryCount; ++i) {
    EXPECT_FALSE(Enabled(static_cast<Category>(i), Severity::kError)) << i;
  }
  ZKM37_LOG(kDaemon, kError, "nowhere");
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(LogTest, ALongLineIsCutNotOverrun) {
  SetThresholdAll(Severity::kDebug);
  const std::string longText(2000, 'a');
  ZKM37_LOG(kUsb, kInfo, "%s|", longText.c_str());
  const auto lines = sink.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, std::string(511, 'a'));
}

}  // namespace
}  // namespace zkm37::log
