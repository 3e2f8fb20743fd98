// The owners free what they hold: the sanitizers' leak check fails this
// program when a device list is left behind (a context stays reachable from
// libusb's own list of contexts, so its leak would not show).
#include "platform/usb/libusb_owners.h"

#include <gtest/gtest.h>

#include <utility>

namespace zkm37::usb {
namespace {

TEST(LibusbOwners, AContextAndItsListsEndWithTheirOwners) {
  int rc = 0;
  LibusbContext context = MakeLibusbContext(rc);
  if (!context) GTEST_SKIP() << "libusb cannot start here (" << rc << ")";
  EXPECT_EQ(rc, 0);
  for (int i = 0; i < 100; ++i) {  // many: one stray pointer on the stack hides one leak
    const LibusbDeviceList list(context.get());
    EXPECT_TRUE(list.ok()) << list.error();
  }
  // Moved, the context is the new owner's alone and still lists the bus.
  LibusbContext moved = std::move(context);
  EXPECT_EQ(context, nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(LibusbDeviceList(moved.get()).ok());
  moved.reset();
  EXPECT_EQ(moved, nullptr);
}

}  // namespace
}  // namespace zkm37::usb
