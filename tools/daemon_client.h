// What the zkm37 commands that talk to the camera daemon share: finding the
// published cameras, connecting to one, and calling it with readable errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_namespace.h"
#include "platform/ks/ks_payloads.h"
#include "platform/ks/ks_server.h"

namespace zkm37::tools {

// The cameras zkm37d publishes (under video/), in name order. False with a
// message when the device namespace cannot be opened.
bool ListCameras(std::vector<devices::PublishedDevice>& cameras, std::string& error);

// A connection to one camera: `name` empty takes the first camera.
class CameraConnection {
 public:
  static std::unique_ptr<CameraConnection> Open(const std::string& name, std::string& error);

  const std::string& name() const { return name_; }
  // One request; false with a message when it did not cross or the camera
  // refused it (the message names the status). `status` gets the status.
  bool Call(ks::Code code, const std::vector<uint8_t>& payload, std::vector<uint8_t>& answer,
            std::string& error, NTSTATUS* status = nullptr, int timeoutMs = 3000);

 private:
  CameraConnection(std::string name, std::unique_ptr<ks::Client> client)
      : name_(std::move(name)), client_(std::move(client)) {}
  std::string name_;
  std::unique_ptr<ks::Client> client_;
};

// A readable text for a request's status ("the stream is in use by another
// client", ...), with the status's name.
std::string DescribeStatus(ks::Code code, NTSTATUS status);

}  // namespace zkm37::tools
