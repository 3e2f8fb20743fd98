/*
 * Turns script text into a FaultScript, or into one error with its line number. The text is cut at
 * newlines, each line into words, and the first word picks the method that reads the rest and adds
 * its rule to a shared script. Reasons for refusal travel up as strings, an empty one meaning
 * success, and the first refused line ends the parse with no script at all. Reading from a file
 * only puts a size-limited read in front. Rules stay in script order, except button events, which
 * are sorted by time at the end.
 */
#include "emulator/video/fault_script.h"

#include <algorithm>
#include <sstream>

#include "platform/files/safe_file.h"

namespace zkm37::emulator {

const char* const kFaultScriptHelp =
    "Fault script: one rule a line, '#' starts a comment, numbers decimal or 0x-hex.\n"
    "Ticks are the camera's milliseconds (one per packet, from 0); frames are counted from 0;\n"
    "in a frame packet 0 is the header packet, packet k the data packet numbered k-1.\n"
    "RANGE is N, N-M or N+.\n"
    "  packet RANGE ACTION                  packet fault at those ticks\n"
    "  frame RANGE packet RANGE ACTION      packet fault at those packets of those frames\n"
    "  random RATE ACTION                   packet fault with probability RATE (0.01 or 1%)\n"
    "  frame RANGE blank                    blank header (link indicator zero)\n"
    "  frame RANGE blank-until-size         blank headers until the image size is sent again\n"
    "  frame RANGE filler N                 N filler packets before the frame\n"
    "  frame RANGE stall filler|silent [MS] stop sending frames (until capture restarts)\n"
    "  request CODE [index N] [nth RANGE] fail [stall|error|timeout]\n"
    "  alt RANGE refuse                     refuse those alternate settings\n"
    "  busy MS | busy stuck                 busy time after start-up commands, or never clear\n"
    "  at MS button press|release|click     snapshot button at that time\n"
    "ACTION: status stall|error|timeout|gone, length N, drop, marker V, repeat.\n";

namespace {

// Splits one line into words and hands them out in order. The words are views into the line, so
// its text must outlive this object. No stored word is empty, so an empty view from Peek or Take
// can only mean that the words have run out; the number and status parsers refuse it, which lets
// callers pass Take() straight on without checking AtEnd first.
class LineParser {
 public:
  explicit LineParser(std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      // Trailing blanks lead here; going on would store an empty word. A '\r' counts as a blank,
      // so lines ending in "\r\n" read the same as others.
      if (i >= line.size()) break;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      words_.push_back(line.substr(i, j - i));
      i = j;
    }
  }

  bool AtEnd() const { return pos_ >= words_.size(); }
  // Stays the same however many words are taken; AtEnd is the one that follows the cursor.
  bool empty() const { return words_.empty(); }
  std::string_view Peek() const { return AtEnd() ? std::string_view() : words_[pos_]; }
  std::string_view Take() { return AtEnd() ? std::string_view() : words_[pos_++]; }
  // A mismatch leaves the cursor where it was, so optional words can be tried one after another.
  bool TakeIf(std::string_view word) {
    if (Peek() != word) return false;
    ++pos_;
    return true;
  }

 private:
  std::vector<std::string_view> words_;
  size_t pos_ = 0;
};

// Takes digits only: a sign, a blank or an empty text is refused. `out` is written only on
// success.
bool ParseNumber(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  unsigned base = 10;
  // A bare "0x" is too short for this test, so it is read as decimal and refused at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t v = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Tests for overflow before multiplying. After nineteen nines, v is 9999999999999999999, more
    // than (UINT64_MAX - 9) / 10, so a twentieth nine is refused instead of wrapping round.
    if (d >= base || v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

// `out` is already overwritten when the number is over the limit, so callers must not use it after
// a false return.
bool ParseNumberAtMost(std::string_view text, uint64_t limit, uint64_t& out) {
  return ParseNumber(text, out) && out <= limit;
}

// Reads "3+" as {3, kOpenEnd}, "3" as {3, 3} and "3-5" as {3, 5}. `out` changes only on success.
bool ParseRange(std::string_view text, Range& out) {
  if (!text.empty() && text.back() == '+') {
    uint64_t v;
    if (!ParseNumber(text.substr(0, text.size() - 1), v)) return false;
    out = {v, kOpenEnd};
    return true;
  }
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    uint64_t v;
    // UINT64_MAX is kOpenEnd, so it is refused here and as an upper bound below; a `last` of that
    // value then comes only from the "+" form.
    if (!ParseNumber(text, v) || v == kOpenEnd) return false;
    out = {v, v};
    return true;
  }
  uint64_t a, b;
  // "-5" and "3-" leave one half empty and "1-2-3" leaves "2-3" as the second half; ParseNumber
  // refuses them all.
  if (!ParseNumber(text.substr(0, dash), a) || !ParseNumber(text.substr(dash + 1), b) || b < a ||
      b == kOpenEnd) {
    return false;
  }
  out = {a, b};
  return true;
}

// "0.001", "1", "0.5%", "25%" as parts per million (at most 1000000).
bool ParseRate(std::string_view text, uint32_t& out) {
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text.remove_suffix(1);
  }
  const size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Either side of the dot may be missing, as in ".25" or "1.", but not both.
  if (whole.empty() && frac.empty()) return false;
  uint64_t w = 0;
  if (!whole.empty() && !ParseNumber(whole, w)) return false;
  // ParseNumber would accept a hex whole part such as "0x1"; a rate must be decimal.
  if (whole.size() > 1 && (whole[1] == 'x' || whole[1] == 'X')) return false;
  // Keeps the product below small. The real limit is the test on ppm at the end, since 100 is only
  // valid as a percentage.
  if (w > 100) return false;
  // Up to 8 fractional digits, rounded down to millionths.
  const uint64_t unit = percent ? 10000 : 1000000;  // ppm per whole unit
  uint64_t ppm = w * unit;
  // Each digit is worth a tenth of the one before. For "0.5%" the unit is 10000, so the 5 counts
  // 1000 each and gives 5000. Once scale reaches 0, further digits add nothing but must still be
  // digits.
  uint64_t scale = unit;
  for (char c : frac) {
    if (c < '0' || c > '9') return false;
    scale /= 10;
    ppm += static_cast<uint64_t>(c - '0') * scale;
  }
  if (ppm > 1000000) return false;
  out = static_cast<uint32_t>(ppm);
  return true;
}

// Shared by the status action and the request rule. An unknown or absent word leaves `out` as it
// was.
bool ParseStatus(std::string_view word, usb::UsbStatus& out) {
  if (word == "stall") {
    out = usb::UsbStatus::kStall;
  } else if (word == "error") {
    out = usb::UsbStatus::kError;
  } else if (word == "timeout") {
    out = usb::UsbStatus::kTimeout;
  } else if (word == "gone") {
    out = usb::UsbStatus::kNoDevice;
  } else {
    return false;
  }
  return true;
}

// Each method builds its rule locally and adds it once its own words are accepted. Left-over words
// are noticed only afterwards, in ParseLine, when the rule is already in the script; this relies
// on ParseFaultScript dropping the whole script on an error.
class ScriptParser {
 public:
  explicit ScriptParser(FaultScript& script) : script_(script) {}

  // Empty string on success, else why the line is refused.
  std::string ParseLine(std::string_view raw) {
    // The comment is cut off before the split, so '#' needs no blank in front: "drop#x" reads as
    // "drop". Without a '#', npos keeps the whole line.
    const size_t hash = raw.find('#');
    LineParser p(raw.substr(0, hash));
    if (p.empty()) return {};
    const std::string_view head = p.Take();
    std::string why;
    if (head == "packet") {
      why = ParsePacket(p);
    } else if (head == "frame") {
      why = ParseFrame(p);
    } else if (head == "random") {
      why = ParseRandom(p);
    } else if (head == "request") {
      why = ParseRequest(p);
    } else if (head == "alt") {
      why = ParseAlt(p);
    } else if (head == "busy") {
      why = ParseBusy(p);
    } else if (head == "at") {
      why = ParseAt(p);
    } else {
      return "unknown rule '" + std::string(head) +
             "' (expected packet, frame, random, request, alt, busy or at)";
    }
    // Only an accepted rule gets this test, so a rule's own message comes before a complaint about
    // extra words.
    if (why.empty() && !p.AtEnd()) return "unexpected '" + std::string(p.Peek()) + "'";
    return why;
  }

 private:
  // Fills in `fault` as it reads, so after a failure it may be half set and the caller must drop
  // the rule.
  std::string ParseAction(LineParser& p, PacketFault& fault, bool allowRepeat) {
    const std::string_view word = p.Take();
    if (word == "status") {
      fault.kind = PacketFaultKind::kStatus;
      if (!ParseStatus(p.Take(), fault.status)) return "status needs stall, error or timeout";
    } else if (word == "length") {
      uint64_t n;
      fault.kind = PacketFaultKind::kLength;
      if (!ParseNumberAtMost(p.Take(), 4096, n)) return "length needs a number of bytes (0-4096)";
      fault.value = static_cast<uint32_t>(n);
    } else if (word == "drop") {
      fault.kind = PacketFaultKind::kDrop;
    } else if (word == "marker") {
      uint64_t v;
      fault.kind = PacketFaultKind::kMarker;
      if (!ParseNumberAtMost(p.Take(), 255, v)) return "marker needs a byte value (0-255)";
      fault.value = static_cast<uint32_t>(v);
    } else if (word == "repeat" && allowRepeat) {
      fault.kind = PacketFaultKind::kRepeat;
    } else if (word.empty()) {
      return "missing packet fault (status, length, drop, marker or repeat)";
    } else {
      return "unknown packet fault '" + std::string(word) + "'";
    }
    return {};
  }

  std::string ParsePacket(LineParser& p) {
    PacketRule rule;
    rule.where = PacketRule::Where::kTicks;
    if (!ParseRange(p.Take(), rule.ticks)) return "packet needs a tick RANGE (N, N-M or N+)";
    std::string why = ParseAction(p, rule.fault, true);
    if (why.empty()) script_.packetRules.push_back(rule);
    return why;
  }

  // The word after the frame range decides which list the line ends up in: "packet" makes a
  // PacketRule, and the other words make a FrameRule.
  std::string ParseFrame(LineParser& p) {
    Range frames;
    if (!ParseRange(p.Take(), frames)) return "frame needs a frame RANGE (N, N-M or N+)";
    if (p.TakeIf("packet")) {
      PacketRule rule;
      rule.where = PacketRule::Where::kFramePackets;
      rule.frames = frames;
      if (!ParseRange(p.Take(), rule.packets)) return "packet needs a RANGE (N, N-M or N+)";
      std::string why = ParseAction(p, rule.fault, true);
      if (why.empty()) script_.packetRules.push_back(rule);
      return why;
    }
    FrameRule rule;
    rule.frames = frames;
    const std::string_view word = p.Take();
    if (word == "blank") {
      rule.kind = FrameFaultKind::kBlank;
    } else if (word == "blank-until-size") {
      rule.kind = FrameFaultKind::kBlankUntilSize;
    } else if (word == "filler") {
      rule.kind = FrameFaultKind::kFiller;
      if (!ParseNumberAtMost(p.Take(), 3600000, rule.value)) {
        return "filler needs a packet count (0-3600000)";
      }
    } else if (word == "stall") {
      const std::string_view how = p.Take();
      if (how == "filler") {
        rule.kind = FrameFaultKind::kStallFiller;
      } else if (how == "silent") {
        rule.kind = FrameFaultKind::kStallSilent;
      } else {
        return "stall needs filler or silent";
      }
      // Without a time the stall is open-ended; a number replaces this. AtEnd has to be asked
      // first, because Take at the end gives an empty word, which would be refused as a bad
      // number.
      rule.value = kOpenEnd;
      if (!p.AtEnd() && !ParseNumberAtMost(p.Take(), 3600000, rule.value)) {
        return "stall time must be milliseconds (0-3600000)";
      }
    } else if (word.empty()) {
      return "missing frame fault (blank, blank-until-size, filler, stall or packet)";
    } else {
      return "unknown frame fault '" + std::string(word) + "'";
    }
    script_.frameRules.push_back(rule);
    return {};
  }

  std::string ParseRandom(LineParser& p) {
    PacketRule rule;
    rule.where = PacketRule::Where::kRandom;
    if (!ParseRate(p.Take(), rule.ratePerMillion)) {
      return "random needs a rate from 0 to 1 (like 0.001) or a percentage (like 0.5%)";
    }
    // ParseAction would refuse "repeat" here as an unknown fault; this test comes first to give
    // the true reason.
    if (p.Peek() == "repeat") return "random cannot repeat packets";
    std::string why = ParseAction(p, rule.fault, false);
    if (why.empty()) script_.packetRules.push_back(rule);
    return why;
  }

  // The optional parts have a fixed order. In "request 6 nth 2 index 4 fail", "index" stands where
  // "fail" must come, so the line is refused.
  std::string ParseRequest(LineParser& p) {
    RequestRule rule;
    uint64_t v;
    if (!ParseNumberAtMost(p.Take(), 255, v)) return "request needs a request code (0-255)";
    rule.request = static_cast<uint8_t>(v);
    if (p.TakeIf("index")) {
      if (!ParseNumberAtMost(p.Take(), 0xFFFF, v)) return "index needs a number (0-0xFFFF)";
      rule.index = static_cast<uint16_t>(v);
    }
    if (p.TakeIf("nth")) {
      // Matching requests are counted from 1, so a range starting at 0 is refused, "0+" included.
      if (!ParseRange(p.Take(), rule.nth) || rule.nth.first == 0) {
        return "nth needs a RANGE counted from 1";
      }
    }
    if (!p.TakeIf("fail")) return "request rule needs 'fail'";
    // A bare "fail" keeps the rule's default status, a stall.
    if (!p.AtEnd() && !ParseStatus(p.Take(), rule.status)) {
      return "fail takes stall, error or timeout";
    }
    script_.requestRules.push_back(rule);
    return {};
  }

  std::string ParseAlt(LineParser& p) {
    Range r;
    if (!ParseRange(p.Take(), r) || r.first > 8) return "alt needs a RANGE of settings (0-8)";
    if (!p.TakeIf("refuse")) return "alt rule needs 'refuse'";
    // Only the start of the range has to be 8 or less; the end is clipped. "6+" sets bits 6, 7 and
    // 8. Without the clip an open range would run past the nine bits, and bitset::set would throw.
    for (uint64_t a = r.first; a <= std::min<uint64_t>(r.last, 8); ++a) {
      script_.refusedAlts.set(static_cast<size_t>(a));
    }
    return {};
  }

  // The two forms set separate fields, so a script may hold both. A later "busy MS" replaces an
  // earlier one.
  std::string ParseBusy(LineParser& p) {
    if (p.TakeIf("stuck")) {
      script_.busyStuck = true;
      return {};
    }
    uint64_t ms;
    if (!ParseNumberAtMost(p.Take(), 3600000, ms)) return "busy needs stuck or milliseconds";
    script_.busyMs = static_cast<uint32_t>(ms);
    return {};
  }

  std::string ParseAt(LineParser& p) {
    ButtonEvent event;
    if (!ParseNumber(p.Take(), event.atMs)) return "at needs a time in milliseconds";
    if (!p.TakeIf("button")) return "at needs 'button'";
    const std::string_view what = p.Take();
    if (what == "press") {
      event.action = ButtonAction::kPress;
    } else if (what == "release") {
      event.action = ButtonAction::kRelease;
    } else if (what == "click") {
      event.action = ButtonAction::kClick;
    } else {
      return "button needs press, release or click";
    }
    script_.buttonEvents.push_back(event);
    return {};
  }

  FaultScript& script_;
};

}  // namespace

std::optional<FaultScript> ParseFaultScript(std::string_view text, ScriptError* error) {
  FaultScript script;
  ScriptParser parser(script);
  size_t lineNumber = 0;
  size_t start = 0;
  // With <= an empty text still counts as one line, as does the nothing after a final newline. The
  // last line sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lineNumber;
    std::string why = parser.ParseLine(text.substr(start, end - start));
    if (!why.empty()) {
      if (error) *error = {lineNumber, why};
      return std::nullopt;
    }
    start = end + 1;
  }
  // Stable, so events at the same millisecond keep their script order, such as a press followed by
  // a release.
  std::stable_sort(script.buttonEvents.begin(), script.buttonEvents.end(),
                   [](const ButtonEvent& a, const ButtonEvent& b) { return a.atMs < b.atMs; });
  return script;
}

std::string DescribeScriptError(const std::string& path, const ScriptError& error) {
  // Parsed lines are numbered from 1, so 0 is free to mark a file that could not be read.
  if (error.line == 0) return error.message;
  return path + ":" + std::to_string(error.line) + ": " + error.message;
}

std::optional<FaultScript> LoadFaultScript(const std::string& path, ScriptError* error) {
  // A script is a page or two of rules; anything far larger is not one.
  constexpr uint64_t kMaxScriptBytes = 1u << 20;
  std::string text;
  if (const files::FileResult r = files::ReadTextFile(path, kMaxScriptBytes, text); !r) {
    if (error) *error = {0, "cannot read " + r.message};
    return std::nullopt;
  }
  return ParseFaultScript(text, error);
}

}  // namespace zkm37::emulator
