// Frame assembly against hand-built packet streams and a stand-in decoder that
// paints each picture with its frame's id.
#include "capture/frame_assembly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "capture/settings_store.h"
#include "capture/testing/packet_source.h"
#include "capture/testing/synthetic_camera.h"
#include "capture/testing/test_driver.h"
#include "common/byte_io.h"
#include "common/i420.h"

namespace zkm37::capture {
namespace {

using testing::PacketSource;
using testing::SyntheticCamera;

constexpr uint32_t kPacketSize = 384;
constexpr uint32_t kPacketsPerFrame = 10;
constexpr int64_t kThirtyFps = 333333;
const StreamFormat& kFormat = kStreamFormats[0];  // 160 x 120
constexpr uint16_t kCollectedId = 2;  // frame 0 falls into the warm-up, frame 1 is collected

struct Picture {
  uint16_t id;
  bool still;
};

// The camera's control endpoint is the recording stand-in; its packets come
// from a synthetic camera.
class FrameAssemblyTest : public ::testing::Test, protected testing::RecordingDevice {
 protected:
  FrameAssemblyTest() { ClearFrameState(ctx); }

  // Sets up a stream as bandwidth allocation and capture start do.
  void StartStream(int64_t averageFrameTime = kThirtyFps, uint32_t framesPerSecond = 30,
                   uint32_t packetsPerFrame = kPacketsPerFrame) {
    ASSERT_TRUE(AllocateSubstituteFrame(ctx));
    ctx.settings[kRowMsToSkipPackets] = 33;
    PrepareFrameBuilder(ctx, kFormat, kPacketSize, averageFrameTime);
    ResetLinkState(ctx);
    synthetic_ = std::make_unique<SyntheticCamera>(kPacketSize, packetsPerFrame, framesPerSecond);
    source_ = std::make_unique<PacketSource>(ctx);
    source_->onPicture = [this](std::span<const uint8_t> picture) {
      const I420Layout layout{kFormat.outputWidth, kFormat.outputHeight};
      pictures_.push_back(
          {SyntheticCamera::PictureId(picture, kFormat), StillMarker(picture, layout)});
    };
  }

  void Run(uint64_t ms) {
    usb::IsoPacket packet;
    for (uint64_t i = 0; i < ms; ++i) {
      synthetic_->Next(packet);
      source_->Feed(packet.status, packet.bytes);
    }
  }

  std::vector<uint16_t> Ids() const {
    std::vector<uint16_t> ids;
    for (const Picture& p : pictures_) ids.push_back(p.id);
    return ids;
  }

  static std::vector<uint16_t> Consecutive(uint16_t first, uint16_t last) {
    std::vector<uint16_t> ids;
    for (uint16_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  }

  std::unique_ptr<SyntheticCamera> synthetic_;
  std::unique_ptr<PacketSource> source_;
  std::vector<Picture> pictures_;
};

TEST_F(FrameAssemblyTest, CleanStreamDeliversEveryFrameAfterTheCollectedOne) {
  StartStream();
  Run(1000);  // frames 0..29 start at 0, 33, 66, 100, ... 966 ms
  // Frame 0 (id 1) falls into the 33 ms warm-up; frame 1 (id 2) is collected;
  // frame 2's header ends the collection and, meeting no period boundary yet,
  // is held back by the gate; from frame 3 on every frame passes. The last
  // header (frame 29) completes frame 28.
  EXPECT_EQ(Ids(), Consecutive(4, 29));
  EXPECT_EQ(ctx.frames.substituteLength, kPacketsPerFrame * (kPacketSize - 1));
  const FrameCounters& c = ctx.counters;
  EXPECT_EQ(c.framesDelivered.get(), 26u);
  EXPECT_EQ(c.rawFrames.get(), 26u);  // the empty raw frame at the start is not one
  EXPECT_EQ(c.framesStarted.get(), 28u);
  EXPECT_EQ(c.badFrames.get(), 0u);
  EXPECT_EQ(c.packetErrors.get(), 0u);
  EXPECT_FALSE(ctx.packetErrorRecord.holdsError());
  EXPECT_FALSE(ctx.frameErrorRecord.holdsError());
  EXPECT_EQ(source_->overflows, 0u);
  EXPECT_EQ(ctx.frames.packetClock.get(), 1000u);
  // Each frame reached the decoder compacted, stamped with its budget and the
  // quality type.
  EXPECT_EQ(decoder.lastRawSize, kPacketsPerFrame * (kPacketSize - 1));
  EXPECT_EQ(decoder.lastBudget, kPacketsPerFrame * (kPacketSize - 1));
  EXPECT_EQ(decoder.lastQuality, 3);
  for (const Picture& p : pictures_) EXPECT_FALSE(p.still);
}

TEST_F(FrameAssemblyTest, GateThinsA30FpsCameraToTheRequestedRate) {
  const struct {
    int64_t averageFrameTime;
    size_t low, high;  // pictures in 10 s of a 30 fps camera
  } cases[] = {{333333, 296, 296}, {666666, 148, 151}, {10000000, 9, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.averageFrameTime);
    pictures_.clear();
    ClearFrameState(ctx);
    StartStream(c.averageFrameTime);
    Run(10000);
    EXPECT_GE(pictures_.size(), c.low);
    EXPECT_LE(pictures_.size(), c.high);
    // Thinning drops whole frames: every picture is a whole, good frame.
    EXPECT_EQ(ctx.counters.badFrames.get(), 0u);
    EXPECT_EQ(ctx.counters.framesDelivered.get(), pictures_.size());
    for (size_t i = 1; i < pictures_.size(); ++i) EXPECT_GT(pictures_[i].id, pictures_[i - 1].id);
  }
}

// A fault in data packet 3 of frame 6 (id 7): the frame is replaced by the
// substitute (the collected frame, since no copy has been kept yet).
struct PacketFaultCase {
  const char* name;
  std::function<void(usb::IsoPacket&)> apply;
  uint32_t packetErrors;
  uint32_t recordCode;
  uint32_t recordValue;
};

class PacketFaultTest : public FrameAssemblyTest,
                        public ::testing::WithParamInterface<PacketFaultCase> {};

TEST_P(PacketFaultTest, SpoilsTheFrameWhichIsReplacedByTheSubstitute) {
  const PacketFaultCase& fault = GetParam();
  StartStream();
  synthetic_->fault = [&](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
    if (frame == 6 && index == 3) fault.apply(packet);
  };
  Run(410);  // frame 12's header at 400 ms completes id 12
  // Ids 4, 5, 6 good; id 7 spoiled and shown as the collected frame; then on.
  std::vector<uint16_t> expected = {4, 5, 6, kCollectedId};
  for (uint16_t id = 8; id <= 12; ++id) expected.push_back(id);
  EXPECT_EQ(Ids(), expected);
  const FrameCounters& c = ctx.counters;
  EXPECT_EQ(c.packetErrors.get(), fault.packetErrors);
  EXPECT_EQ(ctx.packetErrorRecord.code(), fault.recordCode);
  EXPECT_EQ(ctx.packetErrorRecord.value(), fault.recordValue);
  EXPECT_EQ(ctx.frameErrorRecord.code(), kErrorFrameSubstituted);
  EXPECT_EQ(c.badFrames.get(), 1u);
  EXPECT_EQ(c.framesDelivered.get(), pictures_.size() - 1);  // the substitute is shown, not counted
  EXPECT_EQ(ctx.frames.ferMode.get(), FerRecover);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PacketFaultTest,
    ::testing::Values(PacketFaultCase{"FailedStatus",
                                      [](usb::IsoPacket& p) { p.status = usb::UsbStatus::kError; },
                                      1, kErrorPacketStatus,
                                      static_cast<uint32_t>(usb::UsbStatus::kError)},
                      PacketFaultCase{"CutShort",
                                      [](usb::IsoPacket& p) { p.bytes.resize(kPacketSize - 1); }, 1,
                                      kErrorPacketLength, kPacketSize - 1},
                      PacketFaultCase{"OneByte", [](usb::IsoPacket& p) { p.bytes.resize(1); }, 1,
                                      kErrorPacketLength, 1},
                      // A lost packet arrives empty: the next one is out of sequence.
                      PacketFaultCase{"Dropped", [](usb::IsoPacket& p) { p.bytes.clear(); }, 0,
                                      kErrorPacketSequence, 2 * 65536 + 3},
                      PacketFaultCase{"Repeated", [](usb::IsoPacket& p) { p.bytes[0] = 1; }, 0,
                                      kErrorPacketSequence, 2 * 65536 + 1},
                      PacketFaultCase{"Skipped", [](usb::IsoPacket& p) { p.bytes[0] = 3; }, 0,
                                      kErrorPacketSequence, 2 * 65536 + 3},
                      PacketFaultCase{"NotAMarker", [](usb::IsoPacket& p) { p.bytes[0] = 0x80; }, 0,
                                      kErrorPacketSequence, 2 * 65536 + 0x80}),
    [](const ::testing::TestParamInfo<PacketFaultCase>& row) { return row.param.name; });

TEST_F(FrameAssemblyTest, LaterBadFramesShowTheLastGoodFrameAndRecordsKeepTheFirstError) {
  StartStream();
  synthetic_->fault = [&](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
    if (frame == 6 && index == 3) packet.status = usb::UsbStatus::kStall;
    if (frame == 9 && index == 5) packet.bytes.resize(7);
  };
  Run(410);  // frame 12's header at 400 ms completes id 12
  // After the first bad frame every good frame is kept as the substitute, so
  // id 10 (frame 9) is replaced by id 9.
  EXPECT_EQ(Ids(), (std::vector<uint16_t>{4, 5, 6, kCollectedId, 8, 9, 9, 11, 12}));
  EXPECT_EQ(ctx.counters.packetErrors.get(), 2u);
  EXPECT_EQ(ctx.counters.badFrames.get(), 2u);
  EXPECT_EQ(ctx.packetErrorRecord.Take(),
            std::make_pair(kErrorPacketStatus, static_cast<uint32_t>(usb::UsbStatus::kStall)));
  EXPECT_FALSE(ctx.packetErrorRecord.holdsError());
}

TEST_F(FrameAssemblyTest, EmptyPacketsAddNothingAndSpoilNothing) {
  StartStream();
  // Empty packets in place of fillers, between and inside frames' gaps.
  synthetic_->fault = [&](uint64_t tick, uint32_t, int32_t index, usb::IsoPacket& packet) {
    if (index < 0 && tick % 2 == 0) packet.bytes.clear();
  };
  Run(410);  // frame 12's header at 400 ms completes id 12
  EXPECT_EQ(Ids(), Consecutive(4, 12));
  EXPECT_EQ(ctx.counters.badFrames.get(), 0u);
  EXPECT_EQ(decoder.lastRawSize, kPacketsPerFrame * (kPacketSize - 1));
}

TEST_F(FrameAssemblyTest, BlankHeadersStopTakingPacketsAndRaiseTheStillMarker) {
  StartStream();
  std::vector<LinkState> linkAfterHeader;
  synthetic_->fault = [&](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
    if (index == 0 && (frame == 6 || frame == 7)) {
      packet.bytes[kLinkIndicatorOffset] = 0;
      packet.bytes[kLinkIndicatorOffset + 1] = 0;
    }
  };
  usb::IsoPacket packet;
  for (int i = 0; i < 400; ++i) {
    synthetic_->Next(packet);
    const size_t before = pictures_.size();
    const uint32_t acceptedBefore = ctx.counters.packetsAccepted.get();
    source_->Feed(packet.status, packet.bytes);
    if (!packet.bytes.empty() && packet.bytes[0] == kMarkerHeader) {
      linkAfterHeader.push_back(ctx.frames.linkState.get());
    }
    if (ctx.frames.linkState.get() != LinkNormal) {
      EXPECT_EQ(pictures_.size(), before);
      EXPECT_EQ(ctx.counters.packetsAccepted.get(), acceptedBefore);
    }
  }
  ASSERT_GE(linkAfterHeader.size(), 9u);
  EXPECT_EQ(linkAfterHeader[5], LinkNormal);
  EXPECT_EQ(linkAfterHeader[6], LinkBlank);
  EXPECT_EQ(linkAfterHeader[7], LinkBlankAgain);
  EXPECT_EQ(linkAfterHeader[8], LinkNormal);
  // The first blank header asked for a still marker: exactly the first good
  // picture delivered after it carries it (frame 5, completed by frame 8's
  // header, whose id is 6).
  std::vector<uint16_t> marked;
  for (const Picture& p : pictures_) {
    if (p.still) marked.push_back(p.id);
  }
  EXPECT_EQ(marked, std::vector<uint16_t>{6});
  EXPECT_EQ(ctx.counters.badFrames.get(), 0u);
}

TEST_F(FrameAssemblyTest, StillMarkerSkipsSubstitutedPicturesAndIsSetOnce) {
  StartStream();
  synthetic_->fault = [&](uint64_t tick, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
    if (tick == 170) ctx.frames.stillPending.set(true);  // id 5 was delivered at 166
    if (frame == 5 && index == 2) packet.bytes[0] = 9;   // spoils id 6
  };
  Run(410);  // frame 12's header at 400 ms completes id 12
  ASSERT_EQ(Ids(), (std::vector<uint16_t>{4, 5, kCollectedId, 7, 8, 9, 10, 11, 12}));
  std::vector<uint16_t> marked;
  for (const Picture& p : pictures_) {
    if (p.still) marked.push_back(p.id);
  }
  EXPECT_EQ(marked, std::vector<uint16_t>{7});
  EXPECT_FALSE(ctx.frames.stillPending.get());
}

TEST_F(FrameAssemblyTest, RestartDiscardsTheFrameInProgress) {
  StartStream();
  synthetic_->fault = [&](uint64_t tick, uint32_t, int32_t, usb::IsoPacket&) {
    if (tick == 205) ctx.frames.resyncSeen.set(false);  // inside frame 6 (id 7)
  };
  Run(410);  // frame 12's header at 400 ms completes id 12
  EXPECT_EQ(Ids(), (std::vector<uint16_t>{4, 5, 6, kCollectedId, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(ctx.frames.resyncSeen.get());
  EXPECT_EQ(ctx.counters.packetErrors.get(), 0u);
}

TEST_F(FrameAssemblyTest, FramesTooBigForTheRawBufferAreSpoiledNeverOverflowed) {
  // 10 fps, 80 packets a frame: 30640 bytes, more than the 20878-byte raw
  // buffer of a 160 x 120 stream. The collected frame is as big, so it cannot
  // stand in either: nothing is shown, nothing is written out of bounds.
  StartStream(1000000, 10, 80);
  Run(1000);
  EXPECT_EQ(source_->overflows, 0u);
  EXPECT_TRUE(pictures_.empty());
  EXPECT_GT(ctx.counters.rawFrames.get(), 5u);
  EXPECT_EQ(ctx.counters.badFrames.get(), 2 * ctx.counters.rawFrames.get());
  EXPECT_EQ(decoder.calls, 0u);
  EXPECT_EQ(ctx.frameErrorRecord.code(), kErrorFrameSubstituted);
}

TEST_F(FrameAssemblyTest, ProbationCopiesUntilTheClockPassesItsLength) {
  // Ids 4, 5, 6, 7 are completed at packet clock start + 134, 167, 201, 234.
  // Frames completed while the clock is at most the probation length are
  // copied; the first one past it switches FER off uncopied. Id 11 is then
  // spoiled and the last copy stands in (the collected frame if none).
  const struct {
    uint32_t startClock;
    uint32_t probationLength;
    uint16_t standIn;
  } cases[] = {{1000, 1210, 6}, {1048577, 1048576, kCollectedId}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startClock);
    pictures_.clear();
    ClearFrameState(ctx);
    ctx.frames.packetClock.set(c.startClock);
    ctx.frames.ferProbationLength = c.probationLength;
    StartStream();
    ASSERT_EQ(ctx.frames.ferMode.get(), FerProbation);
    synthetic_->fault = [&](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& packet) {
      if (frame == 10 && index == 2) packet.status = usb::UsbStatus::kError;
    };
    Run(410);
    EXPECT_EQ(Ids(), (std::vector<uint16_t>{4, 5, 6, 7, 8, 9, 10, c.standIn, 12}));
    EXPECT_EQ(ctx.frames.ferMode.get(), FerRecover);
  }
}

TEST_F(FrameAssemblyTest, PacketClockIsSettledByTheFerMode) {
  const struct {
    FerMode mode;
    uint32_t clockAfter;
  } cases[] = {{FerOff, 0}, {FerRecover, 1}, {FerProbation, 5000}};
  for (const auto& c : cases) {
    ctx.frames.packetClock.set(5000);
    ctx.frames.ferMode.set(c.mode);
    SettlePacketClock(ctx);
    EXPECT_EQ(ctx.frames.packetClock.get(), c.clockAfter) << c.mode;
  }
}

TEST_F(FrameAssemblyTest, FerProbationCarriesAcrossRunsByTheStoredClock) {
  registry::Registry& reg = registry.get();
  ASSERT_EQ(WriteSetting(reg, SettingsKey::kSettings, kRowFerProbationLength, 8192),
            STATUS_SUCCESS);
  ASSERT_EQ(WriteSetting(reg, SettingsKey::kSettings, kRowMsToSkipPackets, 33), STATUS_SUCCESS);
  auto runStream = [&](uint64_t ms, std::function<void(uint32_t, int32_t, usb::IsoPacket&)> fault) {
    LoadSettings(ctx);
    const FerMode modeAtStart = FerMode(ctx.frames.packetClock.get() != 0 ? FerProbation : FerOff);
    StartStream();
    EXPECT_EQ(ctx.frames.ferMode.get(), modeAtStart);
    synthetic_->fault = [&](uint64_t, uint32_t frame, int32_t index, usb::IsoPacket& p) {
      if (fault) fault(frame, index, p);
    };
    Run(ms);
    SettlePacketClock(ctx);
    EXPECT_EQ(SaveSettings(ctx), STATUS_SUCCESS);
    return ReadProductValue(reg, kCurrentMsClockValue);
  };

  // A clean first run stores a clock of 0: no probation next time.
  EXPECT_EQ(runStream(300, nullptr), 0u);
  // A run with a bad frame stores 1.
  EXPECT_EQ(runStream(300,
                      [](uint32_t frame, int32_t index, usb::IsoPacket& p) {
                        if (frame == 6 && index == 1) p.status = usb::UsbStatus::kError;
                      }),
            1u);
  // The next run starts on probation at 1 and stores its clock while the
  // probation lasts...
  EXPECT_EQ(runStream(5000, nullptr), 5001u);
  // ...and the run that passes 8192 ticks turns FER off and stores 0.
  EXPECT_EQ(runStream(5000, nullptr), 0u);
}

// Raw frames handed over directly.
class RawFrameTest : public FrameAssemblyTest {
 protected:
  RawFrameTest() {
    EXPECT_TRUE(AllocateSubstituteFrame(ctx));
    PrepareFrameBuilder(ctx, kFormat, kPacketSize, kThirtyFps);
    raw_.assign(ctx.stream.rawFrameCapacity, 0);
    output_.assign(kFormat.imageSize, 0xFF);
  }

  // Packet i holds marker i and payload bytes (i * 7 + j).
  void FillPackets(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* p = raw_.data() + i * kPacketSize;
      p[0] = i == 0 ? kMarkerHeader : static_cast<uint8_t>(i - 1);
      for (uint32_t j = 1; j < kPacketSize; ++j) p[j] = static_cast<uint8_t>(i * 7 + j);
    }
  }

  uint32_t Process(uint32_t packets) {
    return ProcessRawVideoFrame(ctx, frame_, output_, raw_, packets);
  }

  std::vector<uint8_t> raw_;
  std::vector<uint8_t> output_;
  FrameContext frame_{1};
};

TEST_F(RawFrameTest, GoodFrameIsCompactedInPlaceAndDecodedFromItsOwnBytes) {
  FillPackets(3);
  EXPECT_EQ(Process(3), kFormat.imageSize);
  const uint32_t length = 3 * (kPacketSize - 1);
  EXPECT_EQ(decoder.lastRawSize, length);
  EXPECT_EQ(LoadLe32(raw_.data() + 1), length);
  EXPECT_EQ(raw_[7], 3);
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 1; j < kPacketSize; ++j) {
      const size_t at = i * (kPacketSize - 1) + j - 1;
      if (at == 1 || at == 2 || at == 3 || at == 4 || at == 7) continue;  // stamped
      ASSERT_EQ(raw_[at], static_cast<uint8_t>(i * 7 + j)) << at;
    }
  }
  EXPECT_EQ(ctx.counters.framesDelivered.get(), 1u);
}

TEST_F(RawFrameTest, SubstituteDecodesWithItsOwnLengthAsBudget) {
  ctx.frames.substituteLength = 1000;
  std::memset(ctx.frames.substituteFrame.get(), 0x44, 1000);
  FillPackets(2);
  frame_.good = 0;
  EXPECT_EQ(Process(2), kFormat.imageSize);
  EXPECT_EQ(decoder.lastRawSize, 1000u);
  EXPECT_EQ(decoder.lastBudget, 1000u);
  EXPECT_EQ(output_[0], 0x44);
  EXPECT_EQ(frame_.good, 1);
  EXPECT_EQ(ctx.counters.framesDelivered.get(), 0u);
  EXPECT_EQ(ctx.counters.badFrames.get(), 1u);
}

TEST_F(RawFrameTest, EmptyRawFrameIsNotAFrame) {
  ctx.frames.ferMode.set(FerRecover);
  ctx.frames.substituteLength = 500;
  EXPECT_EQ(Process(0), 0u);
  frame_.good = 0;
  EXPECT_EQ(Process(0), 0u);
  EXPECT_EQ(ctx.frames.substituteLength, 500u);
  EXPECT_EQ(ctx.counters.rawFrames.get(), 0u);
  EXPECT_EQ(ctx.counters.badFrames.get(), 0u);
  EXPECT_EQ(decoder.calls, 0u);
}

TEST_F(RawFrameTest, SubstituteLongerThanTheRawBufferDropsTheFrame) {
  ctx.frames.substituteLength = static_cast<uint32_t>(raw_.size() + 1);
  FillPackets(2);
  frame_.good = 0;
  ctx.frames.stillPending.set(true);
  EXPECT_EQ(Process(2), 0u);
  EXPECT_EQ(decoder.calls, 0u);
  EXPECT_EQ(ctx.counters.badFrames.get(), 2u);  // spoiled, then not decoded
  EXPECT_EQ(ctx.frameErrorRecord.code(), kErrorFrameSubstituted);
  EXPECT_TRUE(ctx.frames.stillPending.get());
}

TEST_F(RawFrameTest, RejectedFrameIsDroppedCountedAndKeepsTheStillRequest) {
  decoder.reject = [](std::span<const uint8_t>) { return true; };
  FillPackets(2);
  ctx.frames.stillPending.set(true);
  output_.back() = 0;
  output_[kFormat.outputWidth * kFormat.outputHeight - 1] = 0x37;
  EXPECT_EQ(Process(2), 0u);
  EXPECT_EQ(ctx.counters.badFrames.get(), 1u);
  EXPECT_EQ(ctx.frameErrorRecord.code(), kErrorDecodeFailed);
  EXPECT_EQ(frame_.good, 0);
  EXPECT_TRUE(ctx.frames.stillPending.get());
  EXPECT_EQ(output_[kFormat.outputWidth * kFormat.outputHeight - 1], 0x36);  // bit 0 cleared
}

TEST_F(RawFrameTest, ClaimsBeyondTheBuffersAreCutToWhatIsThere) {
  FillPackets(3);
  // More packets than the buffer holds: only whole packets inside it count.
  const uint32_t fit = static_cast<uint32_t>(raw_.size() / kPacketSize);
  EXPECT_EQ(Process(fit + 5), kFormat.imageSize);
  EXPECT_EQ(decoder.lastRawSize, fit * (kPacketSize - 1));
  // An output buffer too small for the picture gets nothing.
  std::vector<uint8_t> small(kFormat.imageSize - 1);
  FillPackets(3);
  EXPECT_EQ(ProcessRawVideoFrame(ctx, frame_, small, raw_, 3), 0u);
}

}  // namespace
}  // namespace zkm37::capture
