// The picture controls zkm37src offers as a colour balance: brightness,
// contrast, hue and saturation of the camera's proc-amp set, with the ranges
// the driver declares. Values are asked of the daemon over a connection of
// their own (the stream's connection is busy with reads). Every stream start
// loads the camera's stored settings, so the values an application set are
// remembered and set again once the stream runs (Apply).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/camera_client.h"

namespace zkm37::filters {

class PictureControls {
 public:
  struct Channel {
    std::string label;  // as GStreamer applications look for it: "BRIGHTNESS", ...
    uint32_t id;        // in the proc-amp set
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;
  };

  PictureControls();

  const std::vector<Channel>& channels() const { return channels_; }
  // The index of the channel of that label, or nullopt.
  std::optional<size_t> Find(const std::string& label) const;

  bool Connect(const std::string& camera, const std::string& runtimeDir, std::string& error);
  void Disconnect();
  // Sets the remembered values (after the stream has started); a value the
  // camera refuses is told in `error`, the others are set.
  bool Apply(std::string& error);

  // Sets the camera's value when connected, else remembers it. The value is
  // brought within the channel's range. False with a message when the camera
  // refused it.
  bool Set(size_t channel, int32_t value, std::string& error);
  // The camera's value when connected; else the value remembered, or the
  // channel's default.
  int32_t Get(size_t channel);

 private:
  std::vector<Channel> channels_;
  std::mutex lock_;  // the connection and the remembered values
  std::unique_ptr<ks::CameraConnection> connection_;
  std::vector<std::optional<int32_t>> remembered_;
};

}  // namespace zkm37::filters
