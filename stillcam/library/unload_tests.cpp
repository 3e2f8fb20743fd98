// The shared library loaded and unloaded by an application (dlopen, dlclose)
// with a camera still open: its threads must be gone before its code is, and
// it must give back what it took (descriptors, threads) at every unload.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zkm37api.h"

namespace {

namespace fs = std::filesystem;

size_t Entries(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

class UnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zkm37-unload-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "cam0" / "internal");
    std::ofstream(root_ / "cam0" / "internal" / "PICT0001.JPG", std::ios::binary)
        << std::string(3000, 'x');
    setenv("ZKM37_STILL_EMULATOR", root_.c_str(), 1);
    setenv("ZKM37_VIRTUAL_TIME", "1", 1);
    setenv("ZKM37_REGISTRY", (root_ / "registry.db").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Loads the library, opens camera 0, lists its first storage and unloads
  // the library with the camera still open.
  void Round() {
    void* library = dlopen(ZKM37API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto open = reinterpret_cast<decltype(&DCX_CameraOpen)>(dlsym(library, "DCX_CameraOpen"));
    auto count = reinterpret_cast<decltype(&DCX_CameraGetTotalItemCount)>(
        dlsym(library, "DCX_CameraGetTotalItemCount"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(count, nullptr);
    DCX_CAMERA camera = nullptr;
    ASSERT_EQ(open(&camera, 0), DCX_S_OK);
    int32_t items = 0;
    EXPECT_EQ(count(camera, 1, &items), DCX_S_OK);
    EXPECT_EQ(items, 1);
    EXPECT_EQ(dlclose(library), 0);
  }

  fs::path root_;
};

TEST_F(UnloadTest, UnloadingWithACameraOpenStopsItsThreadsAndGivesEverythingBack) {
  Round();
  const size_t descriptors = Entries("/proc/self/fd");
  const size_t threads = Entries("/proc/self/task");
  for (int round = 0; round < 30; ++round) Round();
  // A thread left running in the unloaded code would have crashed us by now.
  EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(Entries("/proc/self/task"), threads);
}

}  // namespace
