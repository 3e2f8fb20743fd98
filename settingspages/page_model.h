// What a settings page does, apart from its widgets: the state of every
// control (position, checked, enabled, text) and the page's answers to
// initialisation, repaint, slider movement, clicks, and its host's OK and
// cancel. A widget shows the state after each call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/kernel/clock.h"
#include "settingspages/dialog_tables.h"
#include "settingspages/page_device.h"
#include "settingspages/page_texts.h"

namespace zkm37::settingspages {

struct ControlState {
  int32_t position = 0;  // sliders
  bool checked = false;  // check boxes and radio buttons
  bool enabled = true;
  std::string text;  // labels that show values, and the title
};

class PageModel {
 public:
  // `changed` runs after every change the user makes (the COM host sets the
  // settings dirty flag and tells the frame).
  PageModel(const Dialog& dialog, PageDevice& device, kernel::Clock& clock, const PageTexts& texts,
            std::function<void()> changed = {});

  const Dialog& dialog() const { return dialog_; }
  const ControlState& State(int32_t id) const;

  // Initialisation.
  void Start();
  // The background was repainted: the COM host shows the driver's values again.
  void Repainted();
  void SliderMoved(int32_t id, int32_t position);
  // A check box (with its new state), radio button or push button was clicked.
  void Clicked(int32_t id, bool checked = false);
  // The extension host's OK and cancel (the COM host saves through its session).
  void Ok();
  void Cancel();

  // The control that should have the focus after the last call (0: leave it).
  int32_t focus() const { return focus_; }

  // Called about once a second: a lost camera is looked for, and when it is
  // taken again the page shows the driver's values anew. True when what the
  // page shows changed.
  bool Retry();
  // Whether the user may use a control now: its own state, and the camera
  // within reach (help needs no camera).
  bool Usable(int32_t id) const;
  // Why the camera is not available; empty while it is.
  std::string StatusLine() const;
  bool Available() const { return device_.link().available; }

 private:
  bool Com() const { return device_.host() == Host::kCom; }
  ControlState& S(int32_t id) { return states_[id]; }
  void Display();
  void ShowSlider(const Control& slider, int32_t value);
  void Enable(int32_t id, bool on);
  void Refused(int32_t id, uint32_t error);
  void Changed();
  void DisplaySource();
  void DisplayAdvanced();
  void DisplayTest();
  void ClickedSource(int32_t id, bool checked);
  void ClickedAdvanced(int32_t id);
  void ClickedTest(const Control& c, bool checked);
  void Restore(int32_t property);
  void ProbeFrameError();

  const Dialog& dialog_;
  PageDevice& device_;
  kernel::Clock& clock_;
  const PageTexts& texts_;
  std::function<void()> changed_;
  std::map<int32_t, ControlState> states_;
  std::map<int32_t, bool> refused_;  // disabled for the page's life (not-supported)
  int32_t focus_ = 0;
  bool frameErrorProbed_ = false;
  // What the page last showed of the camera's link.
  uint64_t shownGeneration_ = 0;
  bool shownAvailable_ = true;
  std::string shownReason_;
};

}  // namespace zkm37::settingspages
