// Suspending only the application in front, and locking.
#include <gtest/gtest.h>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/homescreen/HomeScreenControl.h"
#include "platform/homescreen/HomeScreenServices.h"

namespace platform::homescreen {
namespace {

TEST(HomeScreenControlTest, OnlyTheNamedApplicationInFrontIsSuspendedAndTheLockFollows) {
  platform::testing::TemporaryDeviceRoot root("homescreen-control");
  setFrontmostApplication("com.orvek.notes");
  EXPECT_FALSE(suspendApplicationIfFrontmost("com.orvek.camera"));
  EXPECT_EQ(frontmostApplicationIdentifier(), "com.orvek.notes");
  setFrontmostApplication("com.orvek.camera");
  EXPECT_TRUE(suspendApplicationIfFrontmost("com.orvek.camera"));
  EXPECT_EQ(frontmostApplicationIdentifier(), "");
  EXPECT_FALSE(suspendApplicationIfFrontmost(""));
  lockDevice();
  EXPECT_TRUE(isScreenLocked());
  unlockDevice();
  EXPECT_FALSE(isScreenLocked());
}

}  // namespace
}  // namespace platform::homescreen
