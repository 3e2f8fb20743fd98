#include "emulator/usbredir/listen_address.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zkm37::emulator {
namespace {

TEST(ListenAddress, OnlyLoopbackAddressesAreLocal) {
  struct Case {
    const char* text;
    bool valid;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:0", true, true},        {"localhost:4000", true, true},
      {"127.1.2.3:4000", true, true},     {"0.0.0.0:4000", true, false},
      {"192.168.1.5:4000", true, false},  {"unix:/tmp/cam.sock", true, false},
      {"127.0.0.1", false, false},        {"127.0.0.1:", false, false},
      {"127.0.0.1:70000", false, false},  {"127.0.0.1:12x", false, false},
      {"example.com:4000", false, false}, {"unix:", false, false},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto a = ParseListenAddress(c.text, &why);
    EXPECT_EQ(a.has_value(), c.valid) << c.text;
    if (a) {
      EXPECT_EQ(a->loopback, c.loopback) << c.text;
    } else {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
}

TEST(ListenAddress, AUnixSocketIsItsOwnersAloneWhateverTheUmask) {
  char folder[] = "/tmp/zkm37-listen-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/cam.sock";
  std::string why, shown;
  const auto address = ParseListenAddress("unix:" + path, &why);
  ASSERT_TRUE(address) << why;
  const mode_t old = umask(0);
  const int fd = ListenOn(*address, &shown, &why);
  umask(old);
  ASSERT_GE(fd, 0) << why;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(umask(old), old);  // the process's own umask is as it was
  close(fd);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zkm37::emulator
