// The page device object: the pages' one connection to the driver's
// ZkamXCustom set and a cache of the values they show.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/property_wire.h"

namespace zkm37::settingspages {

// Error codes of a request, as the pages see them (the other platform's
// system error codes, which the pages compare against).
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorNoDevice = 1;           // no driver connection: nothing was sent
inline constexpr uint32_t kErrorGeneralFailure = 31;    // the driver failed the request
inline constexpr uint32_t kErrorNotSupported = 50;      // the driver does not offer the property
inline constexpr uint32_t kErrorInvalidParameter = 87;  // the driver refused the value
inline constexpr uint32_t kErrorBrokenPipe = 109;       // the connection to the camera broke
inline constexpr uint32_t kErrorWaitTimeout = 258;      // no answer within the request limit
inline constexpr uint32_t kErrorIoPending = 997;        // the request completes later

// The limit of one request.
inline constexpr uint64_t kRequestTimeoutMs = 3000;
// How often a lost camera is looked for.
inline constexpr uint64_t kRetryIntervalMs = 1000;

// Whether requests reach the camera, and why not.
struct CameraLink {
  bool available = true;
  std::string camera;  // the camera's name, when known
  std::string reason;  // why it is not available
  // Counts the times the camera was taken again: the pages read their values
  // anew when it changes.
  uint64_t generation = 0;
};

// One ZkamXCustom request: get or set of a 32-bit value by property id.
class DriverAccess {
 public:
  virtual ~DriverAccess() = default;
  // 0 on success, else an error code above; a get fills `value`.
  virtual uint32_t Request(bool set, uint32_t id, int32_t& value) = 0;
  // A connection that can be lost tells so here; requests then fail at once.
  virtual const CameraLink& link() const {
    static const CameraLink kAlways;
    return kAlways;
  }
  // Called now and then: notices a connection the daemon closed, and tries to
  // reach a lost camera again without holding up the caller.
  virtual void Retry() {}
};

// The 32-byte property buffer of a ZkamXCustom request: the set's GUID, the
// id, the flags (1 get, 2 set), zero, and the value at offset 28.
inline constexpr size_t kCustomBufferSize = wire::kCustomDataSize;
std::array<uint8_t, kCustomBufferSize> CustomPropertyBuffer(bool set, uint32_t id, int32_t value);
int32_t CustomPropertyValue(std::span<const uint8_t, kCustomBufferSize> buffer);

// The ids RefreshAll reads, in order, for each host.
enum class Host { kCom, kExtension };
std::span<const uint32_t> RefreshOrder(Host host);

class PageDevice {
 public:
  PageDevice(Host host, std::unique_ptr<DriverAccess> access)
      : host_(host), access_(std::move(access)) {}
  virtual ~PageDevice() = default;

  // Reads the host's ids into the cache (a failed get stores -1). A request
  // that gets no answer in time ends the refresh: the ids after it are not
  // asked (and store -1), so a stuck daemon holds the pages up once, not
  // once per id.
  virtual void RefreshAll();
  // 0 on success (the cache takes the value), else the error code.
  virtual uint32_t SetCustom(uint32_t id, int32_t value);
  // The driver's value, or -1 when the request fails.
  virtual int32_t GetCustom(uint32_t id);

  // The cached value of an id (-1 before it was read or when its get failed).
  int32_t Cached(uint32_t id) const { return id < cache_.size() ? cache_[id] : -1; }
  Host host() const { return host_; }
  const CameraLink& link() const { return access_->link(); }
  void Retry() { access_->Retry(); }
  // The failed set's error code is written here; the pages log it.
  static constexpr const char* kSetFailureFormat = "Set_KS_ZkamXCustom failure:0x%X\n";

 private:
  Host host_;
  std::unique_ptr<DriverAccess> access_;
  std::array<int32_t, 32> cache_ = [] {
    std::array<int32_t, 32> a{};
    a.fill(-1);
    return a;
  }();
};

}  // namespace zkm37::settingspages
