#include "tools/zkm37d/camera_service.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "common/bitmap.h"
#include "common/i420.h"
#include "common/stream_formats.h"

namespace zkm37::daemon {

ks::StreamInfo OfferedStream() {
  ks::StreamInfo info;
  info.possibleInstances = 1;
  // Formats keep the order of kStreamFormats, so a position in this list is the formatIndex that
  // Intersect answers and Open accepts.
  for (const StreamFormat& f : kStreamFormats) {
    info.formats.push_back(
        {f.outputWidth, f.outputHeight, f.imageSize, kFourccI420, kMinFrameTime, kMaxFrameTime});
  }
  return info;
}

std::optional<ks::IntersectionAnswer> Intersect(const ks::IntersectionRequest& request) {
  // A fourcc of 0 leaves the choice to the camera and matches I420.
  if (request.fourcc != 0 && request.fourcc != kFourccI420) return std::nullopt;
  const std::optional<size_t> index = FindStreamFormat(request.width, request.height);
  if (!index) return std::nullopt;
  const StreamFormat& f = kStreamFormats[*index];
  ks::IntersectionAnswer a;
  a.formatIndex = static_cast<uint32_t>(*index);
  a.width = f.outputWidth;
  a.height = f.outputHeight;
  a.imageSize = f.imageSize;
  // A frame time of 0 gets the shortest one offered. The clamp also bounds the divisor used for
  // the bit rate below.
  a.averageFrameTime =
      std::clamp<uint64_t>(request.averageFrameTime == 0 ? kMinFrameTime : request.averageFrameTime,
                           kMinFrameTime, kMaxFrameTime);
  // Frame times are in units of 100 ns, 10000000 to the second. A picture of 460800 bytes every
  // 400000 units would give 460800 * 8 * 10000000 / 400000 = 92160000 bit/s. The product before
  // the division does not fit in 32 bits, hence the widening first.
  a.bitRate = static_cast<uint32_t>(uint64_t{f.imageSize} * 8 * 10000000 / a.averageFrameTime);
  return a;
}

CameraService::CameraService(kernel::Clock& clock, CameraHost& host, std::string name,
                             std::string hardwareId)
    : clock_(clock), host_(host), name_(std::move(name)), hardwareId_(std::move(hardwareId)) {}

CameraService::~CameraService() {
  // The sink given to the host captures this object, so a stream still open must be stopped before
  // the members go. The host and the clock are held by reference and must outlive the service.
  CloseStream();
}

NTSTATUS CameraService::Handle(uint64_t connection, ks::Code code, std::span<const uint8_t> payload,
                               std::vector<uint8_t>& answer) {
  using ks::Code;
  switch (code) {
    case Code::kDeviceInfo: {
      if (!payload.empty()) return STATUS_INVALID_PARAMETER;
      ks::DeviceInfo info;
      info.deviceState = host_.DeviceState();
      info.name = name_;
      info.hardwareId = hardwareId_;
      info.flags = host_.emulated() ? uint32_t{ks::kDeviceEmulated} : 0u;
      {
        std::lock_guard lock(streamMutex_);
        if (owner_ != 0) info.flags |= ks::kDeviceStreamOpen;
        info.streamState = static_cast<uint32_t>(state_);
      }
      ks::EncodeDeviceInfo(info, answer);
      return STATUS_SUCCESS;
    }
    case Code::kStreamInfo:
      if (!payload.empty()) return STATUS_INVALID_PARAMETER;
      ks::EncodeStreamInfo(OfferedStream(), answer);
      return STATUS_SUCCESS;
    case Code::kDataIntersection: {
      const auto request = ks::ParseIntersectionRequest(payload);
      if (!request) return STATUS_INVALID_PARAMETER;
      const auto match = Intersect(*request);
      if (!match) return STATUS_NO_MATCH;
      ks::EncodeIntersectionAnswer(*match, answer);
      return STATUS_SUCCESS;
    }
    case Code::kOpenStream:
      return Open(connection, payload, answer);
    case Code::kCloseStream: {
      if (!payload.empty()) return STATUS_INVALID_PARAMETER;
      std::lock_guard lock(streamMutex_);
      if (owner_ != connection) return STATUS_INVALID_DEVICE_REQUEST;
      CloseLocked();
      return STATUS_SUCCESS;
    }
    case Code::kSetState: {
      const auto state = ks::ParseSetState(payload);
      if (!state) return STATUS_INVALID_PARAMETER;
      return SetState(connection, *state, answer);
    }
    case Code::kReadFrame:
      return Read(connection, payload, answer, nullptr);
    case Code::kGetProperty:
    case Code::kSetProperty: {
      const auto request = ks::ParsePropertyRequest(code, payload);
      if (!request) return STATUS_INVALID_PARAMETER;
      return host_.Property(code == Code::kSetProperty, request->buffer, answer);
    }
    case Code::kPower: {
      const auto state = ks::ParsePower(payload);
      if (!state) return STATUS_INVALID_PARAMETER;
      return host_.Power(*state);
    }
    case Code::kSnapshotButton: {
      const auto action = ks::ParseButton(payload);
      if (!action) return STATUS_INVALID_PARAMETER;
      return host_.SnapshotButton(*action);
    }
    case Code::kPictureTiming:
      if (!payload.empty()) return STATUS_INVALID_PARAMETER;
      return Timing(connection, answer);
  }
  return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS CameraService::HandleWithEarlyAnswer(uint64_t connection, ks::Code code,
                                              std::span<const uint8_t> payload,
                                              std::vector<uint8_t>& answer,
                                              ks::EarlyAnswer& early) {
  if (code == ks::Code::kReadFrame) return Read(connection, payload, answer, &early);
  return Handle(connection, code, payload, answer);
}

NTSTATUS CameraService::Open(uint64_t connection, std::span<const uint8_t> payload,
                             std::vector<uint8_t>& answer) {
  const auto request = ks::ParseOpenStream(payload);
  // The index is bounded here because it is used unchecked from now on. A frame time out of range
  // is refused, not clamped as in Intersect, so a client should open with the negotiated values.
  if (!request || request->formatIndex >= kStreamFormatCount ||
      request->averageFrameTime < kMinFrameTime || request->averageFrameTime > kMaxFrameTime) {
    return STATUS_INVALID_PARAMETER;
  }
  std::lock_guard lock(streamMutex_);
  // This also refuses a second open by the connection that already owns the stream.
  if (owner_ != 0) {  // one stream instance per camera
    Tell("client " + std::to_string(connection) + " refused: the stream is in use");
    return STATUS_DEVICE_BUSY;
  }
  owner_ = connection;
  Tell("client " + std::to_string(connection) + " opened the stream at " +
       std::to_string(kStreamFormats[request->formatIndex].outputWidth) + "x" +
       std::to_string(kStreamFormats[request->formatIndex].outputHeight));
  formatIndex_ = request->formatIndex;
  frameTime_ = static_cast<int64_t>(request->averageFrameTime);
  state_ = ks::StreamState::kStop;
  // The answer is the size in bytes of one picture. No bandwidth is taken until the first state
  // change.
  ks::EncodeU32(kStreamFormats[formatIndex_].imageSize, answer);
  return STATUS_SUCCESS;
}

NTSTATUS CameraService::SetState(uint64_t connection, ks::StreamState target,
                                 std::vector<uint8_t>& answer) {
  std::lock_guard lock(streamMutex_);
  if (owner_ != connection) return STATUS_INVALID_DEVICE_REQUEST;
  ks::PacketCapShortfall shortfall;
  const NTSTATUS status = MoveTo(target, &shortfall);
  // Indexed by the numeric value of the state, so the names must stay in the order of
  // ks::StreamState.
  static const char* const kNames[] = {"stop", "acquire", "pause", "run"};
  std::string text = "stream state " + std::string(kNames[static_cast<size_t>(target)]) + ": " +
                     StatusName(status);
  if (status == STATUS_BUFFER_TOO_SMALL) {
    ks::EncodePacketCapShortfall(shortfall, answer);
    text += " (packet cap " + std::to_string(shortfall.packetCap) + " is below the " +
            std::to_string(shortfall.smallestPacket) + " bytes this size needs)";
  }
  Tell(text);
  return status;
}

// Stop: no bandwidth. Acquire and pause: bandwidth, no capture. Run: capture.
NTSTATUS CameraService::MoveTo(ks::StreamState target, ks::PacketCapShortfall* shortfall) {
  const bool wantBandwidth = target != ks::StreamState::kStop;
  const bool wantCapture = target == ks::StreamState::kRun;
  if (capturing_ && !wantCapture) {
    Ignore(host_.StopCapture());
    capturing_ = false;
  }
  if (allocated_ && !wantBandwidth) {
    Ignore(host_.FreeBandwidth());
    allocated_ = false;
  }
  if (!allocated_ && wantBandwidth) {
    ks::PacketCapShortfall ignored;
    const NTSTATUS status =
        host_.AllocateBandwidth(formatIndex_, frameTime_, shortfall ? *shortfall : ignored);
    if (!NT_SUCCESS(status)) {
      state_ = ks::StreamState::kStop;
      return status;
    }
    allocated_ = true;
  }
  if (!capturing_ && wantCapture) {
    const StreamFormat& format = kStreamFormats[formatIndex_];
    clock_.Notify([&] {
      queue_.clear();
      dropped_ = 0;
      layout_ = {format.outputWidth, format.outputHeight};
    });
    filling_.clear();
    const NTSTATUS status =
        host_.StartCapture([this](std::span<const uint8_t> picture,
                                  uint64_t packetUs) { OnPicture(picture, packetUs); },
                           [this](size_t size) { return PictureBufferOf(size); });
    if (!NT_SUCCESS(status)) {
      Ignore(host_.StopCapture());
      state_ = ks::StreamState::kPause;
      return status;
    }
    capturing_ = true;
  }
  state_ = target;
  return STATUS_SUCCESS;
}

void CameraService::Tell(const std::string& text) {
  if (log) log(name_ + ": " + text);
}

void CameraService::CloseLocked() {
  if (owner_ == 0) return;
  Tell("client " + std::to_string(owner_) + " closed the stream");
  Ignore(MoveTo(ks::StreamState::kStop));
  owner_ = 0;
  lastRead_.reset();
  clock_.Notify([this] {
    ++generation_;
    queue_.clear();
    waiting_ = nullptr;  // its reader wakes to the closed stream
  });
}

void CameraService::CloseStream() {
  std::lock_guard lock(streamMutex_);
  CloseLocked();
}

void CameraService::Disconnected(uint64_t connection) {
  std::lock_guard lock(streamMutex_);
  if (owner_ == connection) {
    Tell("client " + std::to_string(connection) + " went away holding the stream");
    CloseLocked();
  }
}

std::span<uint8_t> CameraService::PictureBufferOf(size_t size) {
  if (filling_.size() != ks::kFrameHeaderSize + size) PrepareFilling(size);
  if (filling_.empty()) return {};  // the host's own buffer, and a copy after
  return std::span(filling_).subspan(ks::kFrameHeaderSize);
}

void CameraService::PrepareFilling(size_t size) {
  if (filling_.empty()) {
    // Nobody waits for a spare buffer to be taken: no reader is woken for it.
    clock_.NotifyIf([&] {
      if (!spare_.empty()) {
        filling_.swap(spare_.back());
        spare_.pop_back();
      }
      return false;
    });
  }
  // Room for the read answer's header in front: the read hands the buffer over
  // as its answer, without copying the picture again. Spares come back empty
  // from the answers they were, so this zeroes (and faults in) the buffer:
  // done after a picture is queued, not when the next one is to be written.
  try {
    filling_.resize(ks::kFrameHeaderSize + size);
  } catch (const std::bad_alloc&) {
    filling_.clear();
    filling_.shrink_to_fit();
  }
}

void CameraService::OnPicture(std::span<const uint8_t> picture, uint64_t packetUs) {
  std::vector<uint8_t> bytes;
  const bool inPlace =
      !filling_.empty() && picture.data() == filling_.data() + ks::kFrameHeaderSize;
  if (inPlace) {
    // Written in place: the buffer itself is queued.
    filling_.resize(ks::kFrameHeaderSize + picture.size());
    bytes.swap(filling_);
  } else {
    // A picture in the host's own buffer is copied.
    clock_.NotifyIf([&] {
      if (!spare_.empty()) {
        bytes.swap(spare_.back());
        spare_.pop_back();
      }
      return false;
    });
    // (Filled by insert, not resize, so the buffer is not zeroed first.)
    bytes.clear();
    bytes.reserve(ks::kFrameHeaderSize + picture.size());
    bytes.insert(bytes.end(), ks::kFrameHeaderSize, 0);
    bytes.insert(bytes.end(), picture.begin(), picture.end());
  }
  Picture ready{std::move(bytes), 0, clock_.NowMs(), packetUs, kernel::MonotonicUs()};
  WaitingRead* reader = nullptr;
  uint32_t dropped = 0;
  auto queue = [&] {
    if (queue_.size() >= kQueuedPictures) DropOneLocked();
    queue_.push_back(std::move(ready));
  };
  clock_.NotifyIf([&] {
    ready.sequence = ++sequence_;
    reader = TakeWaitingReadLocked();
    if (reader == nullptr) {
      queue();
      return true;
    }
    dropped = std::exchange(dropped_, 0);
    return false;  // its reader is woken once the answer is out
  });
  if (reader != nullptr) {
    // A read waits for this very picture: it goes out as the read's answer
    // from here, and the reading thread, woken after, finds it sent.
    WriteFrameHeader(ready, dropped);
    const uint64_t answeredUs = kernel::MonotonicUs();
    const bool sent = reader->early.Send(STATUS_SUCCESS, ready.bytes);
    clock_.Notify([&] {
      reader->sending = false;
      if (sent) {
        reader->sent = true;
        reader->picture = std::move(ready);
        reader->answeredUs = answeredUs;
      } else {
        // Not sent: the reader takes it from the queue, as any other.
        dropped_ += dropped;
        queue();
      }
    });
  }
  // The next picture's buffer, while no picture is on its way.
  if (inPlace) PrepareFilling(picture.size());
}

// A reader that falls behind loses the oldest picture, but never a press of
// the snapshot button: a marked picture stays (the application wants that very
// picture as its still) and the oldest unmarked one goes instead. When every
// queued picture is marked, the oldest goes and the next one, already marked,
// stands for both.
void CameraService::DropOneLocked() {
  auto victim = std::find_if(queue_.begin(), queue_.end(), [&](const Picture& p) {
    return !StillMarker(std::span(p.bytes).subspan(ks::kFrameHeaderSize), layout_);
  });
  if (victim == queue_.end()) victim = queue_.begin();
  spare_.push_back(std::move(victim->bytes));
  queue_.erase(victim);
  ++dropped_;
}

bool CameraService::Holds(uint64_t connection) {
  std::lock_guard lock(streamMutex_);
  return owner_ == connection;
}

bool CameraService::StreamHeld() {
  std::lock_guard lock(streamMutex_);
  return owner_ != 0;
}

CameraService::WaitingRead* CameraService::TakeWaitingReadLocked() {
  // Pictures already waiting go first; a read of a closed stream gets none.
  if (waiting_ == nullptr || !queue_.empty() || waiting_->generation != generation_) {
    return nullptr;
  }
  WaitingRead* reader = std::exchange(waiting_, nullptr);
  reader->sending = true;
  return reader;
}

void CameraService::WriteFrameHeader(Picture& picture, uint32_t dropped) {
  std::vector<uint8_t> header;
  ks::EncodeFrameHeader({picture.sequence, dropped, picture.timeMs}, header);
  std::copy(header.begin(), header.end(), picture.bytes.begin());
}

NTSTATUS CameraService::Read(uint64_t connection, std::span<const uint8_t> payload,
                             std::vector<uint8_t>& answer, ks::EarlyAnswer* early) {
  const auto timeout = ks::ParseReadFrame(payload);
  if (!timeout) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard lock(streamMutex_);
    if (owner_ != connection) return STATUS_INVALID_DEVICE_REQUEST;
    if (state_ != ks::StreamState::kRun) return STATUS_INVALID_DEVICE_STATE;
  }
  uint64_t generation = 0;
  // With an answer the picture thread can send, the read waits as the one
  // that thread answers (taken off again by every way out of the wait).
  std::optional<WaitingRead> waiting;
  if (early != nullptr) waiting.emplace(WaitingRead{*early, 0});
  clock_.NotifyIf([&] {
    generation = generation_;
    if (waiting && waiting_ == nullptr) {
      waiting->generation = generation_;
      waiting_ = &*waiting;
    }
    return false;  // nobody waits for a reader to come
  });
  auto leave = [&] {
    if (waiting && waiting_ == &*waiting) waiting_ = nullptr;
  };
  Picture picture;
  uint32_t dropped = 0;
  bool sent = false;
  bool closed = false;
  bool unplugged = false;
  bool got = clock_.WaitFor(
      [&] {
        // Once taken by the picture thread, the read waits for its answer to be out.
        if (waiting && (waiting->sending || waiting->sent)) return waiting->sent;
        return !queue_.empty() || generation_ != generation || host_.Unplugged();
      },
      [&] {
        leave();
        if (waiting && waiting->sent) {
          sent = true;
          return;
        }
        if (generation_ != generation) {
          closed = true;
          return;
        }
        if (queue_.empty()) {  // the camera left the bus
          unplugged = true;
          return;
        }
        picture = std::move(queue_.front());
        queue_.pop_front();
        dropped = std::exchange(dropped_, 0);
      },
      *timeout);
  if (!got && waiting) {
    // The time ran out, but the picture thread may have taken the read just
    // now: it sends without waiting, so its answer is out at once.
    clock_.WaitFor([&] { return !waiting->sending; }, [&] { leave(); }, kernel::kInfinite);
    got = sent = waiting->sent;
  }
  if (!got) return STATUS_TIMEOUT;
  uint64_t answeredUs = 0;
  if (sent) {
    // It went out from the picture's buffer, which is the answer now (what
    // the server finishes sending if the socket did not take it all).
    picture = std::move(waiting->picture);
    answeredUs = waiting->answeredUs;
    answer.clear();
    answer.swap(picture.bytes);
  } else {
    if (closed) return STATUS_INVALID_DEVICE_STATE;
    if (unplugged) {
      if (log) log(name_ + ": the camera was unplugged; the stream has ended");
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    WriteFrameHeader(picture, dropped);
    if (answer.empty()) {
      // The picture's buffer becomes the answer; the answer's old buffer, of a
      // picture's size from the last read, is the next spare.
      answer.swap(picture.bytes);
    } else {
      answer.insert(answer.end(), picture.bytes.begin(), picture.bytes.end());
    }
  }
  clock_.NotifyIf([&] {
    if (spare_.size() < kQueuedPictures) spare_.push_back(std::move(picture.bytes));
    return false;
  });
  if (!sent) answeredUs = kernel::MonotonicUs();
  std::lock_guard lock(streamMutex_);
  if (owner_ == connection) {
    lastRead_ = ks::PictureTiming{picture.sequence, picture.packetUs, picture.queuedUs, answeredUs};
  }
  return STATUS_SUCCESS;
}

NTSTATUS CameraService::Timing(uint64_t connection, std::vector<uint8_t>& answer) {
  std::lock_guard lock(streamMutex_);
  if (owner_ != connection) return STATUS_INVALID_DEVICE_REQUEST;
  if (!lastRead_) return STATUS_INVALID_DEVICE_STATE;
  ks::EncodePictureTiming(*lastRead_, answer);
  return STATUS_SUCCESS;
}

}  // namespace zkm37::daemon
