#include "platform/files/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace zkm37::files {
namespace {

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

int NewFd() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesWhenItGoesAndWhenReset) {
  int raw = NewFd();
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(fd.get(), raw);
  }
  EXPECT_FALSE(IsOpen(raw));

  const int first = NewFd();
  UniqueFd fd(first);
  const int second = NewFd();
  fd.reset(second);  // the first closes, the second is held
  EXPECT_FALSE(IsOpen(first));
  EXPECT_TRUE(IsOpen(second));
  fd.reset();
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(UniqueFd().valid());
}

TEST(UniqueFd, MovesHandTheDescriptorOverAndCloseOnce) {
  const int raw = NewFd();
  UniqueFd a(raw);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(b.get(), raw);

  // Assignment closes what the target held.
  const int other = NewFd();
  UniqueFd c(other);
  c = std::move(b);
  EXPECT_FALSE(IsOpen(other));
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(IsOpen(raw));

  // Self-assignment keeps it.
  UniqueFd& self = c;
  c = std::move(self);
  EXPECT_TRUE(IsOpen(raw));

  // Released: no longer closed by the owner.
  EXPECT_EQ(c.release(), raw);
  EXPECT_FALSE(c.valid());
  EXPECT_TRUE(IsOpen(raw));
  close(raw);
}

}  // namespace
}  // namespace zkm37::files
