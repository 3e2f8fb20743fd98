#include "settingspages/page_model.h"

#include <array>

#include "common/property_wire.h"

namespace zkm37::settingspages {
namespace {

// "Settings" controls.
constexpr int32_t kTitle = 1011;
constexpr int32_t kBrightness = 1000;
constexpr int32_t kWhiteBalance = 1003, kHue = 1004;
constexpr int32_t kBrightnessLabel = 1009, kWhiteBalanceLabel = 1010, kHueLabel = 1006;
constexpr int32_t kAutoColor = 1012, kExposureLock = 1014;
// "Advanced Settings".
constexpr int32_t kFlickerYes = 1019, kFlickerNo = 1018;
constexpr int32_t kFreq60 = 1016, kFreq50 = 1015;
// "Test Settings".
constexpr int32_t kExposureTime = 1054, kExposureTimeLabel = 1053;
constexpr int32_t kGain = 1056, kGainLabel = 1055;
constexpr int32_t kFrameError = 1051, kPacketError = 1052;

constexpr uint32_t kWaitAfterRestoreMs = 10;

// The two check boxes of the "Settings" page: the property each sets, its
// value when the box is checked, and the controls it turns off when checked
// (0 ends the list).
struct SourceCheckBox {
  int32_t id;
  uint32_t property;
  int32_t valueWhenChecked;
  std::array<int32_t, 4> offWhenChecked;
};
constexpr SourceCheckBox kSourceCheckBoxes[] = {
    {kAutoColor, wire::CUSTOM_AWB_STATE, 1, {kWhiteBalance, kWhiteBalanceLabel, kHue, kHueLabel}},
    {kExposureLock, wire::CUSTOM_AE_STATE, 0, {kBrightness, kBrightnessLabel}},
};

}  // namespace

// Only references to the dialog, device, clock and texts are kept, so all four must outlive the
// model.
PageModel::PageModel(const Dialog& dialog, PageDevice& device, kernel::Clock& clock,
                     const PageTexts& texts, std::function<void()> changed)
    : dialog_(dialog), device_(device), clock_(clock), texts_(texts), changed_(std::move(changed)) {
  for (size_t i = 0; i < dialog_.controls.size(); ++i) {
    const Control& c = dialog_.controls[i];
    // States are keyed by id, so controls without one would all share entry 0. Their texts never
    // change and the widget keeps the one it was built with.
    if (c.id == 0) continue;
    ControlState& s = S(c.id);
    s.text = texts_.Text(dialog_, i);
    if (c.kind == ControlKind::kSlider) s.position = c.minimum;
  }
}

// Unlike S, this adds no entry: an unknown id gives a shared default that is enabled, unchecked
// and at position 0.
const ControlState& PageModel::State(int32_t id) const {
  static const ControlState kNone{};
  const auto it = states_.find(id);
  return it == states_.end() ? kNone : it->second;
}

void PageModel::Enable(int32_t id, bool on) {
  // A refused control stays off even when a display method asks to turn it on. Looking up an id
  // for the first time stores false, meaning not refused.
  S(id).enabled = on && !refused_[id];
}

void PageModel::Refused(int32_t id, uint32_t error) {
  // Other errors leave the control enabled, so the user can try the change again.
  if (error != kErrorNotSupported) return;
  refused_[id] = true;
  S(id).enabled = false;
}

void PageModel::Changed() {
  if (changed_) changed_();
}

void PageModel::ShowSlider(const Control& slider, int32_t value) {
  S(slider.id).position = value;
  if (slider.label == 0) return;
  const Control* label = FindControl(dialog_, slider.label);
  // A label without a format keeps the text it was given in the constructor.
  if (label == nullptr || label->labelFormat == nullptr) return;
  const std::string format = texts_.LabelFormat(dialog_, *label);
  S(label->id).text = LabelWithValue(format.c_str(), label->text, value);
}

void PageModel::Start() {
  focus_ = 0;
  if (dialog_.id == kDialogSource) {
    // The mapper's dialog can be cancelled: what the camera has now is the
    // point to return to.
    if (!Com()) device_.SetCustom(wire::CUSTOM_SAVE, 1);
    S(kTitle).text = texts_.String(kStringProductName);
  }
  Display();
  ProbeFrameError();
}

void PageModel::ProbeFrameError() {
  // Asked once the camera is within reach: a page opened without it asks
  // when it takes the camera.
  if (dialog_.id != kDialogTest || frameErrorProbed_ || !device_.link().available) return;
  frameErrorProbed_ = true;
  if (device_.GetCustom(29) == -1) {
    refused_[kFrameError] = refused_[kPacketError] = true;
    Enable(kFrameError, false);
    Enable(kPacketError, false);
  }
}

void PageModel::Repainted() {
  if (Com()) Display();
}

bool PageModel::Usable(int32_t id) const {
  const Control* c = FindControl(dialog_, id);
  if (c != nullptr && c->helpContext != 0) return true;
  return State(id).enabled && device_.link().available;
}

std::string PageModel::StatusLine() const {
  const CameraLink& link = device_.link();
  if (link.available) return "";
  return "The camera is not available: " + link.reason + ". Looking for it again.";
}

bool PageModel::Retry() {
  device_.Retry();
  const CameraLink& link = device_.link();
  if (link.available && link.generation != shownGeneration_) {
    Display();
    ProbeFrameError();
    return true;
  }
  if (link.available == shownAvailable_ && link.reason == shownReason_) return false;
  shownAvailable_ = link.available;
  shownReason_ = link.reason;
  return true;
}

void PageModel::Display() {
  device_.RefreshAll();
  const CameraLink& link = device_.link();
  shownGeneration_ = link.generation;
  shownAvailable_ = link.available;
  shownReason_ = link.reason;
  switch (dialog_.id) {
    case kDialogSource:
      DisplaySource();
      break;
    case kDialogAdvanced:
      DisplayAdvanced();
      break;
    case kDialogTest:
      DisplayTest();
      break;
  }
}

void PageModel::DisplaySource() {
  for (const Control& c : dialog_.controls) {
    if (c.kind == ControlKind::kSlider) ShowSlider(c, device_.Cached(c.property));
  }
  for (const SourceCheckBox& box : kSourceCheckBoxes) {
    // For the exposure lock a cached 0 means checked, which turns brightness and its label off; a
    // cached 1 turns them on again.
    const bool checked = device_.Cached(box.property) == box.valueWhenChecked;
    S(box.id).checked = checked;
    for (int32_t c : box.offWhenChecked) {
      if (c != 0) Enable(c, !checked);
    }
  }
}

void PageModel::DisplayAdvanced() {
  const int32_t state = device_.Cached(wire::CUSTOM_FLICKER_STATE);
  const int32_t freq = device_.Cached(wire::CUSTOM_FLICKER_FREQ);
  if (Com()) {
    S(kFlickerYes).checked = state == 1;
    S(kFlickerNo).checked = state != 1;
    S(kFreq60).checked = freq != 1;
    S(kFreq50).checked = freq == 1;
  } else {
    // The extension's pages check a button only for the two known values.
    if (state == 0 || state == 1) {
      S(kFlickerYes).checked = state == 1;
      S(kFlickerNo).checked = state == 0;
    }
    if (freq == 0 || freq == 1) {
      S(kFreq60).checked = freq == 0;
      S(kFreq50).checked = freq == 1;
    }
  }
  Enable(kFreq60, state == 1);
  Enable(kFreq50, state == 1);
}

void PageModel::DisplayTest() {
  for (const Control& c : dialog_.controls) {
    if (c.kind == ControlKind::kSlider) ShowSlider(c, device_.Cached(c.property));
    if (c.kind == ControlKind::kCheckBox && c.id != kFrameError) {
      S(c.id).checked = device_.Cached(c.property) == 1;
    }
  }
  const bool manualExposure = device_.Cached(wire::CUSTOM_AE_STATE) == 0;
  for (int32_t id : {kExposureTime, kExposureTimeLabel, kGain, kGainLabel}) {
    Enable(id, manualExposure);
  }
}

void PageModel::SliderMoved(int32_t id, int32_t position) {
  focus_ = 0;
  const Control* c = FindControl(dialog_, id);
  // Nothing is sent for a control the user may not use now: with the camera
  // out of reach its position is no value of the driver's.
  if (c == nullptr || c->kind != ControlKind::kSlider || !Usable(id)) return;
  const uint32_t error = device_.SetCustom(c->property, position);
  if (error == kErrorSuccess) {
    ShowSlider(*c, position);
  } else if (Com()) {
    ShowSlider(*c, device_.GetCustom(c->property));
    Refused(id, error);
  } else {
    S(id).position = position;  // the mapper's page leaves the slider where it is
  }
  if (Com()) Changed();
}

void PageModel::Clicked(int32_t id, bool checked) {
  focus_ = 0;
  const Control* c = FindControl(dialog_, id);
  if (c == nullptr || !Usable(id)) return;
  if (c->kind == ControlKind::kButton && c->helpContext != 0) return;  // the widget opens help
  switch (dialog_.id) {
    case kDialogSource:
      ClickedSource(id, checked);
      break;
    case kDialogAdvanced:
      ClickedAdvanced(id);
      break;
    case kDialogTest:
      ClickedTest(*c, checked);
      break;
  }
  if (Com()) Changed();
}

void PageModel::Restore(int32_t property) {
  device_.SetCustom(static_cast<uint32_t>(property), 1);
  // The pause must stay between the write and Display, which reads the device's values again.
  if (Com()) clock_.SleepMs(kWaitAfterRestoreMs);
  Display();
}

void PageModel::ClickedSource(int32_t id, bool checked) {
  for (const SourceCheckBox& box : kSourceCheckBoxes) {
    if (box.id != id) continue;
    S(id).checked = checked;
    // Subtracting from 1 swaps 0 and 1, so this works only for two-valued properties: unchecking
    // auto color writes 1 - 1 = 0, unchecking the exposure lock writes 1 - 0 = 1.
    const int32_t value = checked ? box.valueWhenChecked : 1 - box.valueWhenChecked;
    const uint32_t error = device_.SetCustom(box.property, value);
    if (Com()) {
      // A refused change shows the driver's state, then the page shows all
      // of the driver's values.
      if (error != kErrorSuccess) {
        S(id).checked = device_.GetCustom(box.property) == box.valueWhenChecked;
      }
      Display();
    } else {
      // There is no read back for this host, so the dependent controls follow the box as clicked.
      for (int32_t c : box.offWhenChecked) {
        if (c != 0) Enable(c, !checked);
      }
    }
    return;
  }
  const Control* c = FindControl(dialog_, id);
  if (c->kind != ControlKind::kButton) return;
  Restore(c->property);
  if (!Com()) {
    // The mapper's page sends the two check boxes' states again.
    for (const SourceCheckBox& box : kSourceCheckBoxes) ClickedSource(box.id, S(box.id).checked);
  }
  // Set last because Clicked cleared the focus on entry.
  focus_ = id;
}

void PageModel::ClickedAdvanced(int32_t id) {
  switch (id) {
    case kFlickerYes:
    case kFlickerNo: {
      const bool yes = id == kFlickerYes;
      device_.SetCustom(wire::CUSTOM_FLICKER_STATE, yes ? 1 : 0);
      if (Com()) {
        Display();
      } else {
        S(kFlickerYes).checked = yes;
        S(kFlickerNo).checked = !yes;
        Enable(kFreq60, yes);
        Enable(kFreq50, yes);
      }
      break;
    }
    case kFreq60:
    case kFreq50: {
      const bool sixty = id == kFreq60;
      S(kFreq60).checked = sixty;
      S(kFreq50).checked = !sixty;
      const uint32_t error = device_.SetCustom(wire::CUSTOM_FLICKER_FREQ, sixty ? 0 : 1);
      if (error != kErrorSuccess && Com()) Display();  // back to the driver's choice
      break;
    }
    default: {
      const Control* c = FindControl(dialog_, id);
      if (c->kind != ControlKind::kButton) break;
      Restore(c->property);
      focus_ = id;
    }
  }
}

void PageModel::ClickedTest(const Control& c, bool checked) {
  if (c.kind == ControlKind::kCheckBox) {
    S(c.id).checked = checked;
    const uint32_t error = device_.SetCustom(c.property, checked ? 1 : 0);
    if (error != kErrorSuccess) {
      // For the frame error box this read back is the final word, because DisplayTest skips it;
      // other boxes are set again by the Display below.
      S(c.id).checked = device_.GetCustom(c.property) == 1;
      Refused(c.id, error);
    }
    Display();
  } else if (c.id == kPacketError) {
    // This must be tested before the general button case, which would also wait, redraw the values
    // and move the focus.
    device_.SetCustom(c.property, 1);
  } else if (c.kind == ControlKind::kButton) {
    Restore(c.property);
    focus_ = c.id;
  }
}

void PageModel::Ok() {
  if (!Com()) device_.SetCustom(wire::CUSTOM_SAVE, 1);
}

void PageModel::Cancel() {
  if (!Com()) device_.SetCustom(wire::CUSTOM_RELOAD, 1);
}

}  // namespace zkm37::settingspages
