#include "filters/picture_controls.h"

#include <algorithm>
#include <cctype>

namespace zkm37::filters {

PictureControls::PictureControls() {
  for (const ks::ProcAmpControl& c : ks::ProcAmpControls()) {
    const std::string name = c.name;
    if (name != "brightness" && name != "contrast" && name != "hue" && name != "saturation") {
      continue;
    }
    std::string label = name;
    std::transform(label.begin(), label.end(), label.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    channels_.push_back({label, c.id, c.minimum, c.maximum, c.defaultValue});
  }
  remembered_.resize(channels_.size());
}

std::optional<size_t> PictureControls::Find(const std::string& label) const {
  for (size_t i = 0; i < channels_.size(); ++i) {
    if (channels_[i].label == label) return i;
  }
  return std::nullopt;
}

bool PictureControls::Connect(const std::string& camera, const std::string& runtimeDir,
                              std::string& error) {
  std::lock_guard lock(lock_);
  connection_ = ks::CameraConnection::Open(camera, error, runtimeDir);
  return connection_ != nullptr;
}

bool PictureControls::Apply(std::string& error) {
  std::lock_guard lock(lock_);
  if (!connection_) return true;
  bool all = true;
  for (size_t i = 0; i < channels_.size(); ++i) {
    if (!remembered_[i]) continue;
    std::string why;
    if (!ks::SetProcAmp(*connection_, channels_[i].id, *remembered_[i], why)) {
      error = channels_[i].label + ": " + why;
      all = false;
    }
  }
  return all;
}

void PictureControls::Disconnect() {
  std::lock_guard lock(lock_);
  connection_.reset();
}

bool PictureControls::Set(size_t channel, int32_t value, std::string& error) {
  if (channel >= channels_.size()) return false;
  const Channel& c = channels_[channel];
  value = std::clamp(value, c.minimum, c.maximum);
  std::lock_guard lock(lock_);
  if (connection_ && !ks::SetProcAmp(*connection_, c.id, value, error)) return false;
  remembered_[channel] = value;
  return true;
}

int32_t PictureControls::Get(size_t channel) {
  if (channel >= channels_.size()) return 0;
  const Channel& c = channels_[channel];
  std::lock_guard lock(lock_);
  int32_t value = 0;
  std::string ignored;
  if (connection_ && ks::GetProcAmp(*connection_, c.id, value, ignored)) return value;
  return remembered_[channel].value_or(c.defaultValue);
}

}  // namespace zkm37::filters
