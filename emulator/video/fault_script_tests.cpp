/*
 * Tests the script parser from the outside, through ParseFaultScript and LoadFaultScript. One long
 * script covers the kinds of rule and checks the parsed fields, while tables of short scripts
 * cover rates and refusals. The rest checks scripts without rules and a missing file.
 */
#include "emulator/video/fault_script.h"

#include <gtest/gtest.h>

namespace zkm37::emulator {
namespace {

// The lists are checked by position, so adding or moving a line in the script shifts the indexes
// below. It also mixes in hex numbers, comments and omitted optional parts to cover the defaults.
TEST(FaultScript, ParsesEveryRuleKind) {
  const char* text = R"(# a flaky camera
packet 40 drop
packet 0x10-0x12 status error   # hex ranges
frame 3+ packet 2 marker 0x7F
frame 1 packet 4 repeat
random 0.5% length 12
frame 2 blank
frame 5-6 blank-until-size
frame 7 filler 1500
frame 9 stall silent
frame 10 stall filler 250
request 0x30 index 4 nth 2-3 fail timeout
request 6 fail
alt 6+ refuse
busy 120
busy stuck
at 900 button release
at 500 button press
)";
  ScriptError error;
  auto script = ParseFaultScript(text, &error);
  // Has to stop the test: the lines below read through the optional, which is empty after a
  // refusal.
  ASSERT_TRUE(script) << error.line << ": " << error.message;

  // Two "packet" lines, two "frame ... packet" lines and one "random" line share this list.
  ASSERT_EQ(script->packetRules.size(), 5u);
  const PacketRule& drop = script->packetRules[0];
  EXPECT_EQ(drop.where, PacketRule::Where::kTicks);
  EXPECT_EQ(drop.ticks.first, 40u);
  EXPECT_EQ(drop.ticks.last, 40u);
  EXPECT_EQ(drop.fault.kind, PacketFaultKind::kDrop);
  EXPECT_EQ(script->packetRules[1].ticks.last, 0x12u);
  EXPECT_EQ(script->packetRules[1].fault.status, usb::UsbStatus::kError);
  const PacketRule& marker = script->packetRules[2];
  EXPECT_EQ(marker.where, PacketRule::Where::kFramePackets);
  EXPECT_EQ(marker.frames.first, 3u);
  EXPECT_EQ(marker.frames.last, kOpenEnd);
  EXPECT_EQ(marker.packets.first, 2u);
  EXPECT_EQ(marker.fault.value, 0x7Fu);
  EXPECT_EQ(script->packetRules[3].fault.kind, PacketFaultKind::kRepeat);
  EXPECT_EQ(script->packetRules[4].where, PacketRule::Where::kRandom);
  // 0.5% is 5 tenths of 10000 millionths, so 5000.
  EXPECT_EQ(script->packetRules[4].ratePerMillion, 5000u);
  EXPECT_EQ(script->packetRules[4].fault.value, 12u);

  ASSERT_EQ(script->frameRules.size(), 5u);
  EXPECT_EQ(script->frameRules[1].kind, FrameFaultKind::kBlankUntilSize);
  EXPECT_EQ(script->frameRules[2].value, 1500u);
  EXPECT_EQ(script->frameRules[3].kind, FrameFaultKind::kStallSilent);
  // No time was given, so the stall is open-ended; the next rule gives 250.
  EXPECT_EQ(script->frameRules[3].value, kOpenEnd);
  EXPECT_EQ(script->frameRules[4].kind, FrameFaultKind::kStallFiller);
  EXPECT_EQ(script->frameRules[4].value, 250u);

  ASSERT_EQ(script->requestRules.size(), 2u);
  EXPECT_EQ(script->requestRules[0].request, 0x30);
  EXPECT_EQ(script->requestRules[0].index, 4);
  EXPECT_EQ(script->requestRules[0].nth.first, 2u);
  EXPECT_EQ(script->requestRules[0].nth.last, 3u);
  EXPECT_EQ(script->requestRules[0].status, usb::UsbStatus::kTimeout);
  EXPECT_FALSE(script->requestRules[1].index.has_value());
  // The script says only "fail", so this is the default status.
  EXPECT_EQ(script->requestRules[1].status, usb::UsbStatus::kStall);

  // "alt 6+" is clipped at setting 8, which leaves bits 6, 7 and 8.
  EXPECT_EQ(script->refusedAlts.to_ulong(), 0b111000000u);
  EXPECT_EQ(script->busyMs, 120u);
  EXPECT_TRUE(script->busyStuck);
  // The script lists 900 before 500, so the order checked here can only come from the sort.
  ASSERT_EQ(script->buttonEvents.size(), 2u);
  EXPECT_EQ(script->buttonEvents[0].atMs, 500u);  // sorted by time
  EXPECT_EQ(script->buttonEvents[0].action, ButtonAction::kPress);
}

// ".25" has no whole part, and "0.0000001" is less than one millionth, so it rounds down to 0 yet
// is still accepted.
TEST(FaultScript, RatesInEitherForm) {
  const struct {
    const char* rate;
    uint32_t ppm;
  } cases[] = {{"0", 0},          {"1", 1000000}, {"0.001", 1000}, {".25", 250000},
               {"100%", 1000000}, {"0.5%", 5000}, {"0.0000001", 0}};
  for (const auto& c : cases) {
    auto script = ParseFaultScript(std::string("random ") + c.rate + " drop");
    ASSERT_TRUE(script) << c.rate;
    EXPECT_EQ(script->packetRules[0].ratePerMillion, c.ppm) << c.rate;
  }
}

// Each case matches only a fragment of the message, so the wording around it may change. The first
// case puts the bad rule on the second line to check the line count, and the last has a number too
// large for 64 bits.
TEST(FaultScript, RefusalsSayWhereAndWhy) {
  const struct {
    const char* text;
    size_t line;
    const char* says;
  } cases[] = {
      {"packet 1 drop\nframe x blank", 2, "frame RANGE"},
      {"bogus 1", 1, "unknown rule 'bogus'"},
      {"packet 5-3 drop", 1, "tick RANGE"},
      {"packet 5", 1, "missing packet fault"},
      {"packet 5 status broken", 1, "stall, error or timeout"},
      {"packet 5 marker 256", 1, "byte value"},
      {"packet 5 drop extra", 1, "unexpected 'extra'"},
      {"frame 1 stall", 1, "filler or silent"},
      {"random 2 drop", 1, "rate"},
      {"random 0.1 repeat", 1, "cannot repeat"},
      {"request 0x30 nth 0 fail", 1, "counted from 1"},
      {"request 0x130 fail", 1, "request code"},
      {"request 0x30", 1, "'fail'"},
      {"alt 9 refuse", 1, "settings (0-8)"},
      {"busy soon", 1, "stuck or milliseconds"},
      {"at 5 button wiggle", 1, "press, release or click"},
      {"packet 99999999999999999999 drop", 1, "tick RANGE"},
  };
  for (const auto& c : cases) {
    ScriptError error;
    EXPECT_FALSE(ParseFaultScript(c.text, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << c.text << " -> " << error.message;
  }
}

// The last text has blanks before a '#' and ends in "\r\n"; neither may count as a rule.
TEST(FaultScript, EmptyAndCommentOnlyScriptsAreEmpty) {
  for (const char* text : {"", "\n\n", "# nothing\n   # more\r\n"}) {
    auto script = ParseFaultScript(text);
    ASSERT_TRUE(script) << text;
    EXPECT_TRUE(script->empty());
  }
}

// The message must come from the failed read, as there is no text to parse.
TEST(FaultScript, MissingFileIsAnError) {
  ScriptError error;
  EXPECT_FALSE(LoadFaultScript("/nonexistent/faults.txt", &error));
  EXPECT_NE(error.message.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace zkm37::emulator
