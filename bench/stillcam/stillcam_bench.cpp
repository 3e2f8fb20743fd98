// Downloads through the still library against a plain loop of the bulk
// transport's calls (and against the same loop writing its file safely, as the
// library must), from an emulated camera whose busy times are zero, each on
// its own and all three in turns; and the whole save of a raw picture
// (download, conversion, bitmap file).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulator/still/emulated_driver.h"
#include "emulator/still/still_camera.h"
#include "platform/files/safe_file.h"
#include "platform/kernel/clock.h"
#include "rawconv/raw_encoder.h"
#include "stillcam/bulk_transport.h"
#include "stillcam/still_environment.h"
#include "zkm37api.h"

namespace {

using namespace zkm37;

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return v;
}

// One emulated camera holding the item, without busy times, on the real clock
// as applications run the library (a virtual clock would add the test clock's
// own bookkeeping to every wait). The protocol's poll intervals are real
// sleeps then, so both loops take their first selection before timing.
struct Stand {
  explicit Stand(emulator::StillEntry entry) : env(driver, clock) {
    emulator::StillCameraConfig config;
    config.timings = {0, 0, 0, 0, 0, 0, 0};
    config.storages[0].entries.push_back(std::move(entry));
    driver.AddCamera("bench", std::move(config));
  }
  kernel::Clock& clock = kernel::SystemClock();
  stilldrv::EmulatedStillDriver driver{clock};
  stillcam::ScopedStillEnvironment env;
};

const std::string kOut = "/dev/shm/zkm37-stillcam-bench.out";
const std::string kPlainOut = "/dev/shm/zkm37-stillcam-bench.plain.out";
const std::string kSafeOut = "/dev/shm/zkm37-stillcam-bench.safe.out";

// Saves through the library: item 0 of the internal memory, opened afresh
// each time (a closed item downloads again).
class LibrarySaves {
 public:
  LibrarySaves() { opened_ = DCX_CameraOpen(&camera_, 0) == DCX_S_OK; }
  ~LibrarySaves() {
    if (opened_) (void)DCX_CameraClose(camera_);
    unlink(kOut.c_str());
  }
  LibrarySaves(const LibrarySaves&) = delete;
  LibrarySaves& operator=(const LibrarySaves&) = delete;

  bool Save() {
    DCX_ITEM item = nullptr;
    const bool ok = opened_ && DCX_ItemOpen(camera_, 1, 0, &item) == DCX_S_OK &&
                    DCX_ItemSaveToDisk(camera_, item, kOut.c_str(), 0, nullptr, 0) == DCX_S_OK;
    if (item) (void)DCX_ItemClose(camera_, item);
    return ok;
  }

 private:
  DCX_CAMERA camera_ = nullptr;
  bool opened_ = false;
};

// The same bytes with the transport's own calls: select, prepare, start the
// transfer, read the pipe in 4096-byte pieces, write the file. A transfer read
// to its end needs no stop (the library sends none either). The plain loop
// writes the file in place; with `safeWrite` it writes it as the library must
// (a temporary file flushed and renamed over the target), which shows how much
// of the library's time is the safe write rather than its own work.
class TransportLoop {
 public:
  TransportLoop(std::string out, bool safeWrite) : out_(std::move(out)), safeWrite_(safeWrite) {
    bulk_ = stillcam::BULK_Open(0);
    uint8_t answer = 0;
    ready_ = bulk_ && SUCCEEDED(stillcam::BULK_SelectStorage(bulk_.get(), 0, &answer)) &&
             stillcam::BULK_PrepareStorage(bulk_.get());
  }
  ~TransportLoop() {
    if (ready_) (void)stillcam::BULK_ReleaseStorage(bulk_.get(), 0);
    stillcam::BULK_Close(std::move(bulk_));
    unlink(out_.c_str());
  }
  TransportLoop(const TransportLoop&) = delete;
  TransportLoop& operator=(const TransportLoop&) = delete;

  bool ready() const { return ready_; }

  bool Save() {
    const uint32_t length = stillcam::BULK_StartGetImage(bulk_.get(), 0);
    buffer_.assign((length + 511) & ~511u, 0);
    for (uint32_t done = 0; done < buffer_.size();) {
      uint32_t got = 0;
      const uint32_t piece = std::min<uint32_t>(4096, static_cast<uint32_t>(buffer_.size()) - done);
      if (!stillcam::BULK_ReadPipe(bulk_.get(), buffer_.data() + done, piece, &got) || got == 0) {
        return false;
      }
      done += got;
    }
    if (safeWrite_) return static_cast<bool>(files::WriteFile(out_, {buffer_.data(), length}));
    FILE* f = std::fopen(out_.c_str(), "wb");
    if (!f) return false;
    std::fwrite(buffer_.data(), 1, length, f);
    std::fclose(f);
    return true;
  }

 private:
  std::string out_;
  bool safeWrite_;
  std::unique_ptr<stillcam::BulkConnection> bulk_;
  bool ready_ = false;
  std::vector<uint8_t> buffer_;
};

void Library(benchmark::State& state, emulator::StillEntry entry, size_t bytes) {
  Stand stand(std::move(entry));
  LibrarySaves library;
  if (!library.Save()) state.SkipWithError("save failed");  // the listing and the selection
  for (auto _ : state) {
    if (!library.Save()) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Transport(benchmark::State& state, emulator::StillEntry entry, size_t bytes,
               bool safeWrite = false) {
  Stand stand(std::move(entry));
  TransportLoop plain(kOut, safeWrite);
  if (!plain.ready()) state.SkipWithError("camera not ready");
  for (auto _ : state) {
    if (!plain.Save()) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The library, the plain loop and the loop with the safe write in turns on one
// camera, each save timed on its own, so that all three meet the same load of
// the machine. The ratios of the library's times (wall and this thread's CPU)
// to each loop's are reported as counters: `wall_ratio` and `cpu_ratio`
// against the plain loop, `safe_wall_ratio` and `safe_cpu_ratio` against the
// loop that writes as the library must. The order rotates, so that none
// always follows another's file work.
struct Times {
  double wall = 0;
  double cpu = 0;
};

Times Now() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  const auto wall = std::chrono::steady_clock::now().time_since_epoch();
  return {std::chrono::duration<double>(wall).count(),
          static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9};
}

template <typename Saver>
bool TimedSave(Saver& saver, Times& total) {
  const Times start = Now();
  const bool ok = saver.Save();
  const Times end = Now();
  total.wall += end.wall - start.wall;
  total.cpu += end.cpu - start.cpu;
  return ok;
}

void InTurns(benchmark::State& state, emulator::StillEntry entry, size_t bytes) {
  Stand stand(std::move(entry));
  LibrarySaves library;
  TransportLoop plain(kPlainOut, /*safeWrite=*/false);
  TransportLoop safe(kSafeOut, /*safeWrite=*/true);
  if (!library.Save() || !plain.ready() || !plain.Save() || !safe.ready() || !safe.Save()) {
    state.SkipWithError("camera not ready");
  }
  Times libraryTime;
  Times plainTime;
  Times safeTime;
  const auto save = [&](int which) {
    switch (which) {
      case 0:
        return TimedSave(library, libraryTime);
      case 1:
        return TimedSave(plain, plainTime);
      default:
        return TimedSave(safe, safeTime);
    }
  };
  int first = 0;
  for (auto _ : state) {
    if (!save(first) || !save((first + 1) % 3) || !save((first + 2) % 3)) {
      state.SkipWithError("save failed");
      break;
    }
    first = (first + 1) % 3;
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && plainTime.cpu > 0 && safeTime.cpu > 0) {
    state.counters["library_ms"] = libraryTime.wall / n * 1e3;
    state.counters["plain_ms"] = plainTime.wall / n * 1e3;
    state.counters["safe_ms"] = safeTime.wall / n * 1e3;
    state.counters["wall_ratio"] = libraryTime.wall / plainTime.wall;
    state.counters["cpu_ratio"] = libraryTime.cpu / plainTime.cpu;
    state.counters["safe_wall_ratio"] = libraryTime.wall / safeTime.wall;
    state.counters["safe_cpu_ratio"] = libraryTime.cpu / safeTime.cpu;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 3));
}

constexpr size_t kRawBytes = 1536 * 1024;
constexpr size_t kClipBytes = 4 * 1024 * 1024;

// Stored as plain files so that only the download is measured.
emulator::StillEntry RawEntry() {
  return emulator::FileEntry("RAW00001.DAT", Bytes(kRawBytes));
}
emulator::StillEntry ClipEntry() {
  return emulator::FileEntry("MOVI0001.AVI", Bytes(kClipBytes));
}

void BM_Library_Raw1_5MB(benchmark::State& s) {
  Library(s, RawEntry(), kRawBytes);
}
void BM_Transport_Raw1_5MB(benchmark::State& s) {
  Transport(s, RawEntry(), kRawBytes);
}
void BM_TransportSafeWrite_Raw1_5MB(benchmark::State& s) {
  Transport(s, RawEntry(), kRawBytes, /*safeWrite=*/true);
}
void BM_InTurns_Raw1_5MB(benchmark::State& s) {
  InTurns(s, RawEntry(), kRawBytes);
}
void BM_Library_Clip4MB(benchmark::State& s) {
  Library(s, ClipEntry(), kClipBytes);
}
void BM_Transport_Clip4MB(benchmark::State& s) {
  Transport(s, ClipEntry(), kClipBytes);
}
void BM_TransportSafeWrite_Clip4MB(benchmark::State& s) {
  Transport(s, ClipEntry(), kClipBytes, /*safeWrite=*/true);
}
void BM_InTurns_Clip4MB(benchmark::State& s) {
  InTurns(s, ClipEntry(), kClipBytes);
}

// The whole save of a raw picture: download, conversion to 1280 x 960, bitmap.
void BM_Library_RawPictureSave(benchmark::State& s) {
  const std::vector<uint16_t> grey(1024 * 768, 300);
  auto raw = rawconv::MakeLongRawImage({}, grey, /*eightBit=*/false);
  const size_t bytes = raw.size();
  Library(s, emulator::FileEntry("RAW00001.BAY", std::move(raw)), bytes);
}

BENCHMARK(BM_Library_Raw1_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transport_Raw1_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransportSafeWrite_Raw1_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_Clip4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transport_Clip4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransportSafeWrite_Clip4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InTurns_Raw1_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InTurns_Clip4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_RawPictureSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
