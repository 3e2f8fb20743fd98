// The COM host's process-wide state: the one page device object shared by
// every live page, its use count, and the settings dirty flag.
//
// The first page creates the device (opening the driver), saves the settings
// if they are dirty and fills the cache; the frame's apply saves dirty
// settings; the last page to go reloads the driver's saved settings when
// changes were never applied (which undoes them on the camera) and closes the
// device.
#pragma once

#include <functional>
#include <memory>

#include "settingspages/page_device.h"

namespace zkm37::settingspages {

class ComSession {
 public:
  using DriverOpener = std::function<std::unique_ptr<DriverAccess>()>;

  static ComSession& Instance();

  // How the device opens the driver (the host sets it once, tests replace it).
  void SetDriverOpener(DriverOpener opener) { opener_ = std::move(opener); }

  // A page was created / destroyed.
  PageDevice& AddPage();
  void RemovePage();
  int pages() const { return pages_; }

  void MarkDirty() { dirty_ = true; }
  bool dirty() const { return dirty_; }
  // Saves the settings when dirty and clears the flag.
  void SaveIfDirty();

 private:
  DriverOpener opener_;
  std::unique_ptr<PageDevice> device_;
  int pages_ = 0;
  bool dirty_ = false;
};

}  // namespace zkm37::settingspages
