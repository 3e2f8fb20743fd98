// Downloads through the still library against a plain loop of the bulk
// transport's calls, from an emulated camera whose busy times are zero, and
// the whole save of a raw picture (download, conversion, bitmap file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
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

void Library(benchmark::State& state, emulator::StillEntry entry, size_t bytes) {
  Stand stand(std::move(entry));
  DCX_CAMERA camera = nullptr;
  if (DCX_CameraOpen(&camera, 0) != DCX_S_OK) {
    state.SkipWithError("open failed");
    return;
  }
  // A fresh open each time: a closed item downloads again.
  const auto save = [&] {
    DCX_ITEM item = nullptr;
    const bool ok = DCX_ItemOpen(camera, 1, 0, &item) == DCX_S_OK &&
                    DCX_ItemSaveToDisk(camera, item, kOut.c_str(), 0, nullptr, 0) == DCX_S_OK;
    (void)DCX_ItemClose(camera, item);
    return ok;
  };
  if (!save()) state.SkipWithError("save failed");  // the listing and the selection
  for (auto _ : state) {
    if (!save()) {
      state.SkipWithError("save failed");
      break;
    }
  }
  (void)DCX_CameraClose(camera);
  unlink(kOut.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The same bytes with the transport's own calls: select, prepare, start the
// transfer, read the pipe in 4096-byte pieces, write the file. A transfer read
// to its end needs no stop (the library sends none either). The plain loop
// writes the file in place; with `safeWrite` it writes it as the library must
// (a temporary file flushed and renamed over the target), which shows how much
// of the library's time is the safe write rather than its own work.
void Transport(benchmark::State& state, emulator::StillEntry entry, size_t bytes,
               bool safeWrite = false) {
  Stand stand(std::move(entry));
  auto bulk = stillcam::BULK_Open(0);
  uint8_t answer = 0;
  if (!bulk || FAILED(stillcam::BULK_SelectStorage(bulk.get(), 0, &answer)) ||
      !stillcam::BULK_PrepareStorage(bulk.get())) {
    state.SkipWithError("camera not ready");
    return;
  }
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    const uint32_t length = stillcam::BULK_StartGetImage(bulk.get(), 0);
    buffer.assign((length + 511) & ~511u, 0);
    for (uint32_t done = 0; done < buffer.size();) {
      uint32_t got = 0;
      const uint32_t piece = std::min<uint32_t>(4096, static_cast<uint32_t>(buffer.size()) - done);
      if (!stillcam::BULK_ReadPipe(bulk.get(), buffer.data() + done, piece, &got) || got == 0) {
        state.SkipWithError("read failed");
        return;
      }
      done += got;
    }
    if (safeWrite) {
      if (!files::WriteFile(kOut, {buffer.data(), length})) {
        state.SkipWithError("write failed");
        return;
      }
    } else {
      FILE* f = std::fopen(kOut.c_str(), "wb");
      std::fwrite(buffer.data(), 1, length, f);
      std::fclose(f);
    }
  }
  (void)stillcam::BULK_ReleaseStorage(bulk.get(), 0);
  stillcam::BULK_Close(std::move(bulk));
  unlink(kOut.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

constexpr size_t kRawBytes = 1536 * 1024;
constexpr size_t kClipBytes = 4 * 1024 * 1024;

void BM_Library_Raw1_5MB(benchmark::State& s) {
  // Stored as a plain file so that only the download is measured.
  Library(s, emulator::FileEntry("RAW00001.DAT", Bytes(kRawBytes)), kRawBytes);
}
void BM_Transport_Raw1_5MB(benchmark::State& s) {
  Transport(s, emulator::FileEntry("RAW00001.DAT", Bytes(kRawBytes)), kRawBytes);
}
void BM_TransportSafeWrite_Raw1_5MB(benchmark::State& s) {
  Transport(s, emulator::FileEntry("RAW00001.DAT", Bytes(kRawBytes)), kRawBytes, true);
}
void BM_Library_Clip4MB(benchmark::State& s) {
  Library(s, emulator::FileEntry("MOVI0001.AVI", Bytes(kClipBytes)), kClipBytes);
}
void BM_Transport_Clip4MB(benchmark::State& s) {
  Transport(s, emulator::FileEntry("MOVI0001.AVI", Bytes(kClipBytes)), kClipBytes);
}
void BM_TransportSafeWrite_Clip4MB(benchmark::State& s) {
  Transport(s, emulator::FileEntry("MOVI0001.AVI", Bytes(kClipBytes)), kClipBytes, true);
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
BENCHMARK(BM_Library_RawPictureSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
