#include "settingspages/dialog_tables.h"

#include "common/property_wire.h"

namespace zkm37::settingspages {
namespace {

using wire::CustomPropertyId;
using K = ControlKind;

// Control keeps property ids signed so that kNoProperty can be -1; the cast is done here for the
// rows that name an enum value.
constexpr int32_t P(CustomPropertyId id) {
  return static_cast<int32_t>(id);
}

// "Settings": picture controls.
constexpr Control kSourceControls[] = {
    {1011, K::kCentredText, "Halvex(r) PC Camera", {7, 7, 221, 10}},
    {0, K::kGroupBox, "Picture Controls", {7, 21, 221, 157}},
    {1007, K::kText, "&Saturation", {15, 37, 58, 9}},
    {1001, K::kSlider, "", {74, 34, 148, 15}, P(wire::CUSTOM_SATURATION), 0, 63, 1007},
    {1008, K::kText, "Shar&pness", {15, 59, 58, 9}},
    {1002, K::kSlider, "", {74, 56, 148, 15}, P(wire::CUSTOM_SHARPNESS), 0, 40, 1008},
    {1009, K::kText, "&Brightness", {15, 81, 58, 9}},
    {1000, K::kSlider, "", {74, 78, 148, 15}, P(wire::CUSTOM_EXPOSURE_TARGET), 0, 255, 1009},
    {1010, K::kText, "&White Balance", {15, 103, 58, 9}},
    {1003, K::kSlider, "", {74, 100, 148, 15}, P(wire::CUSTOM_WB_TARGET), 0, 20, 1010},
    {1006, K::kText, "H&ue", {15, 125, 58, 9}},
    {1004, K::kSlider, "", {74, 122, 148, 15}, P(wire::CUSTOM_HUE), 0, 359, 1006},
    {0, K::kText, "-", {79, 138, 8, 8}},
    {0, K::kCentredText, "0", {144, 138, 8, 8}},
    {0, K::kText, "+", {212, 138, 8, 8}},
    {1012, K::kCheckBox, "Automatic &Color", {15, 160, 100, 10}, P(wire::CUSTOM_AWB_STATE)},
    {1014, K::kCheckBox, "&Exposure Lock", {120, 160, 100, 10}, P(wire::CUSTOM_AE_STATE)},
    {1005, K::kButton, "Restore &Defaults", {7, 186, 74, 14}, P(wire::CUSTOM_RESTORE_PICTURE)},
    {1013,
     K::kButton,
     "&Help...",
     {171, 186, 57, 14},
     kNoProperty,
     0,
     0,
     0,
     nullptr,
     kHelpContextPictures},
};

constexpr const char* kFlickerText =
    "Fluorescent lights run at different frequencies in different countries.  If the camera is "
    "not synchronized with the lights, the image may flicker. To correct this flicker, answer "
    "the following questions:";

// "Advanced Settings": the light-flicker questions. The mapper extension's
// copy of the dialog is 18 units shorter.
constexpr Control kAdvancedControls[] = {
    {0, K::kGroupBox, "Flicker Adjustment", {7, 7, 221, 136}},
    {0, K::kText, kFlickerText, {15, 21, 205, 43}},
    {0, K::kText, "Do you use fluorescent lighting?", {15, 71, 205, 9}},
    {1019, K::kRadioButton, "Yes", {25, 84, 60, 10}, P(wire::CUSTOM_FLICKER_STATE)},
    {1018, K::kRadioButton, "No", {95, 84, 60, 10}, P(wire::CUSTOM_FLICKER_STATE)},
    {0, K::kText, "Are you in North America?", {15, 106, 205, 9}},
    {1016, K::kRadioButton, "Yes (60 Hz)", {25, 119, 65, 10}, P(wire::CUSTOM_FLICKER_FREQ)},
    {1015, K::kRadioButton, "No (50 Hz)", {95, 119, 65, 10}, P(wire::CUSTOM_FLICKER_FREQ)},
    {1017, K::kButton, "Restore &Defaults", {7, 150, 74, 14}, P(wire::CUSTOM_RESTORE_FLICKER)},
    {1020,
     K::kButton,
     "&Help",
     {171, 150, 57, 14},
     kNoProperty,
     0,
     0,
     0,
     nullptr,
     kHelpContextFlicker},
};

// "Test Settings": tuning and diagnostics controls. Labels sit above their
// sliders, because the labels show their values.
constexpr int kRow = 21;
constexpr int Label(int row) {
  return 15 + row * kRow;
}
constexpr int Slider(int row) {
  return Label(row) + 9;
}
constexpr Control kTestControls[] = {
    {0, K::kGroupBox, "Test Controls", {7, 3, 221, 220}},
    {1035, K::kText, "C&ontrast", {15, Label(0), 205, 9}, kNoProperty, 0, 0, 0, "C&ontrast:%d"},
    {1036, K::kSlider, "", {15, Slider(0), 205, 11}, P(wire::CUSTOM_CONTRAST), 0, 3000, 1035},
    {1037, K::kText, "&Gamma", {15, Label(1), 205, 9}, kNoProperty, 0, 0, 0, "&Gamma:%d"},
    {1038, K::kSlider, "", {15, Slider(1), 205, 11}, P(wire::CUSTOM_GAMMA), 0, 9, 1037},
    {1053,
     K::kText,
     "&Exposure Time",
     {15, Label(2), 205, 9},
     kNoProperty,
     0,
     0,
     0,
     "&Exposure Time:%d (1/120s)"},
    {1054, K::kSlider, "", {15, Slider(2), 205, 11}, P(wire::CUSTOM_EXPOSURE_TIME), 0, 1024, 1053},
    {1055, K::kText, "Ga&in", {15, Label(3), 205, 9}, kNoProperty, 0, 0, 0, "Ga&in:%d"},
    {1056, K::kSlider, "", {15, Slider(3), 205, 11}, P(wire::CUSTOM_GAIN), 0, 1024, 1055},
    {1039,
     K::kText,
     "HW Warmup &Period (Next Video Session)",
     {15, Label(4), 205, 9},
     kNoProperty,
     0,
     0,
     0,
     "HW Warmup &Period (Next Video Session):%d ms"},
    {1040, K::kSlider, "", {15, Slider(4), 205, 11}, P(wire::CUSTOM_SKIP_PACKETS), 33, 500, 1039},
    {1041,
     K::kText,
     "&USB BW Limit (Next Video Session)",
     {15, Label(5), 205, 9},
     kNoProperty,
     0,
     0,
     0,
     "&USB BW Limit (Next Video Session):%d bytes/pkt (%d%%)"},
    {1042, K::kSlider, "", {15, Slider(5), 205, 11}, P(wire::CUSTOM_MAX_PACKET), 128, 1024, 1041},
    {1044,
     K::kText,
     "&AEAWB Interval",
     {15, Label(6), 150, 9},
     kNoProperty,
     0,
     0,
     0,
     "&AEAWB Interval:%d ms"},
    {1043, K::kSlider, "", {15, Slider(6), 155, 11}, P(wire::CUSTOM_AEAWB_INTERVAL), 32, 512, 1044},
    {1057, K::kCheckBox, "DP&C", {177, Slider(6), 43, 10}, P(wire::CUSTOM_DPC)},
    {1045, K::kText, "A&E Period", {15, Label(7), 150, 9}, kNoProperty, 0, 0, 0, "A&E Period:%d"},
    {1046, K::kSlider, "", {15, Slider(7), 155, 11}, P(wire::CUSTOM_AE_PERIOD), 2, 16, 1045},
    {1049, K::kCheckBox, "&Fixed", {177, Slider(7), 43, 10}, P(wire::CUSTOM_AE_PERIOD_FIXED)},
    {1047, K::kText, "A&WB Period", {15, Label(8), 150, 9}, kNoProperty, 0, 0, 0, "A&WB Period:%d"},
    {1048, K::kSlider, "", {15, Slider(8), 155, 11}, P(wire::CUSTOM_AWB_PERIOD), 1, 4, 1047},
    {1050, K::kCheckBox, "Fi&xed", {177, Slider(8), 43, 10}, P(wire::CUSTOM_AWB_PERIOD_FIXED)},
    {1034, K::kCheckBox, "C&ompression", {15, 206, 60, 10}, P(wire::CUSTOM_COMPRESSION)},
    {1051, K::kCheckBox, "&Frame Error", {80, 206, 60, 10}, 29},
    {1052, K::kButton, "&Packet Error", {160, 204, 60, 14}, 30},
    {1033, K::kButton, "Restore &Defaults", {7, 229, 74, 14}, P(wire::CUSTOM_RESTORE_TEST)},
    {1032,
     K::kButton,
     "&Help...",
     {171, 229, 57, 14},
     kNoProperty,
     0,
     0,
     0,
     nullptr,
     kHelpContextPictures},
};

constexpr Dialog kSource{kDialogSource, kStringSourceTitle, "Settings", 235, 252, kSourceControls};
constexpr Dialog kAdvanced{kDialogAdvanced,  kStringAdvancedTitle, "Advanced Settings", 235, 252,
                           kAdvancedControls};
// Uses the same control array as kAdvanced, so an edit to the controls reaches both. The lowest
// buttons end at 150 + 14 = 164, which fits either height.
constexpr Dialog kAdvancedForExtension{
    kDialogAdvanced, kStringAdvancedTitle, "Advanced Settings", 235, 234, kAdvancedControls};
constexpr Dialog kTest{kDialogTest, kStringTestTitle, "Test Settings", 235, 250, kTestControls};

}  // namespace

const Dialog& SourceDialog() {
  return kSource;
}
const Dialog& AdvancedDialog() {
  return kAdvanced;
}
const Dialog& TestDialog() {
  return kTest;
}
const Dialog& AdvancedDialogForExtension() {
  return kAdvancedForExtension;
}

// Id 130 yields the taller kAdvanced; the extension's variant has the same id and is reached only
// through AdvancedDialogForExtension.
const Dialog* FindDialog(uint32_t id) {
  switch (id) {
    case kDialogSource:
      return &kSource;
    case kDialogAdvanced:
      return &kAdvanced;
    case kDialogTest:
      return &kTest;
    default:
      return nullptr;
  }
}

const Control* FindControl(const Dialog& dialog, int32_t id) {
  // Several static controls share id 0, so it cannot pick out one of them and is refused before
  // the search.
  if (id == 0) return nullptr;
  for (const Control& c : dialog.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

int32_t TickFrequency(const Control& slider) {
  // Integer division drops the remainder: 33 to 500 gives 467 / 15 = 31. The range 0 to 9 gives 0,
  // which the next line raises to 1.
  const int32_t f = (slider.maximum - slider.minimum) / 15;
  return f == 0 ? 1 : f;
}

// Walks the format once, putting the value at the first "%d" and its share at the second. The
// share is widened to 64 bits before the multiplication, so a large value cannot overflow, and it
// is truncated: 100 gives 4000 / 512 = 7.
std::string LabelWithValue(const char* format, const char* text, int32_t value) {
  if (format == nullptr) return text ? text : "";
  // Only "%d" and "%%" are understood: the format may come from a language
  // resource file, so it never reaches printf. The second "%d" is the value
  // as a share of 1024 bytes per packet (value * 40 / 512).
  const int64_t values[2] = {value, static_cast<int64_t>(value) * 40 / 512};
  std::string out;
  int next = 0;
  for (const char* p = format; *p; ++p) {
    // Reading p[1] is within bounds even at the last character, where it is the terminating zero.
    // A lone '%' or a sequence such as "%s" reaches the last branch and is copied as it stands.
    if (p[0] == '%' && p[1] == 'd') {
      // A third or later "%d" repeats the share, which keeps the index inside the two-element
      // array whatever the format holds.
      out += std::to_string(values[next < 2 ? next : 1]);
      ++next;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Expects the text control, not its slider: the format sits on the label, and a slider from these
// tables would return its empty text.
std::string LabelWithValue(const Control& label, int32_t value) {
  return LabelWithValue(label.labelFormat, label.text, value);
}

}  // namespace zkm37::settingspages
