// The three settings dialogs as tables: every control with its id, kind, text
// (with its mnemonic), rectangle in dialog units, the ZkamXCustom property it
// reads and writes, and a slider's range. The pages, the widgets that show
// them and the language resources all take their controls from here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zkm37::settingspages {

// Dialog resource ids and the title strings' ids.
enum DialogId : uint32_t {
  kDialogTest = 121,
  kDialogSource = 129,
  kDialogAdvanced = 130,
};
enum StringId : uint32_t {
  kStringSourceTitle = 100,
  kStringAdvancedTitle = 101,
  kStringTestTitle = 102,
  kStringProductName = 103,  // the text the "Settings" page's title shows
};

// Help contexts of the help buttons.
inline constexpr uint32_t kHelpContextPictures = 131287;
inline constexpr uint32_t kHelpContextFlicker = 131288;

enum class ControlKind {
  kText,
  kCentredText,
  kGroupBox,
  kSlider,
  kCheckBox,
  kRadioButton,
  kButton
};

inline constexpr int32_t kNoProperty = -1;

struct Rect {
  int x, y, width, height;  // dialog units
};

struct Control {
  int32_t id;  // 0 for static texts and group boxes without an id
  ControlKind kind;
  const char* text;  // template text, with '&' before the mnemonic
  Rect rect;
  int32_t property = kNoProperty;  // the ZkamXCustom id it reads and writes
  int32_t minimum = 0;             // sliders
  int32_t maximum = 0;
  int32_t label = 0;                  // a slider's label control
  const char* labelFormat = nullptr;  // "Test Settings": the label with its value
  uint32_t helpContext = 0;           // help buttons
};

struct Dialog {
  DialogId id;
  StringId title;
  const char* titleText;
  int width, height;  // dialog units
  std::span<const Control> controls;
};

// The dialogs of the COM host; the mapper extension's "Advanced Settings" is
// shorter (DialogForExtension).
const Dialog& SourceDialog();
const Dialog& AdvancedDialog();
const Dialog& TestDialog();
const Dialog& AdvancedDialogForExtension();
// By dialog id (121, 129, 130), nullptr for others.
const Dialog* FindDialog(uint32_t id);

const Control* FindControl(const Dialog& dialog, int32_t id);

// The sliders' tick frequency: (maximum - minimum) / 15, or 1 where that is 0.
int32_t TickFrequency(const Control& slider);

// A test page label with its value: the label format filled in ("&USB BW
// Limit (Next Video Session):640 bytes/pkt (50%)"); the control's text when it
// has no format.
std::string LabelWithValue(const Control& label, int32_t value);
std::string LabelWithValue(const char* format, const char* text, int32_t value);

// The title text the "Settings" page sets at start.
inline constexpr const char* kProductName = "Halvex(r) PC Camera RQ450";

}  // namespace zkm37::settingspages
