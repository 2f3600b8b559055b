#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/homescreen/DMSStatusBarOverrides.h"
#include "platform/homescreen/HomeScreenServices.h"

namespace platform::homescreen {
namespace {

void Policy(const std::string& value) {
  (void)UserDefaults::shared().setAppValue("StatusBarOverride", Value(value), kHomeScreenSettingsDomain);
  (void)UserDefaults::shared().synchronize(kHomeScreenSettingsDomain);
}

std::string Published() {
  (void)UserDefaults::shared().synchronize(kHomeScreenSettingsDomain);
  return UserDefaults::shared().getAppStringValue("StatusBarText", kHomeScreenSettingsDomain);
}

TEST(DMSStatusBarOverrides, AGrantedAssertionShowsItsTextUntilItIsInvalidated) {
  testing::TemporaryDeviceRoot root("statusbar");
  DMSStatusBarStyleOverridesAssertion a(4, 4242, true, false);
  a.setStatusString("Recording 0:00");
  std::vector<bool> answers;
  a.acquireWithHandler([&](bool ok) { answers.push_back(ok); }, {});
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(currentStatusBarText(), "Recording 0:00");
  a.setStatusString("Recording 0:03");
  EXPECT_EQ(Published(), "Recording 0:03");
  // Exclusive: a second one is refused while the first is held.
  DMSStatusBarStyleOverridesAssertion b(4, 4343, true, false);
  b.acquireWithHandler([&](bool ok) { answers.push_back(ok); }, {});
  EXPECT_EQ(answers.back(), false);
  a.invalidate();
  EXPECT_EQ(currentStatusBarText(), "");
  EXPECT_EQ(Published(), "");
}

TEST(DMSStatusBarOverrides, TheSettingDeniesOrInvalidatesIt) {
  testing::TemporaryDeviceRoot root("statusbar");
  Policy("deny");
  DMSStatusBarStyleOverridesAssertion a(4, 1, true, false);
  bool granted = true;
  a.acquireWithHandler([&](bool ok) { granted = ok; }, {});
  EXPECT_FALSE(granted);
  EXPECT_FALSE(a.isValid());
  Policy("invalidate");
  int invalidations = 0;
  a.acquireWithHandler([&](bool ok) { granted = ok; }, [&] { ++invalidations; });
  EXPECT_TRUE(granted);
  a.setStatusString("Recording 0:01");
  a.setStatusString("Recording 0:02");
  EXPECT_EQ(invalidations, 1);
  EXPECT_FALSE(a.isValid());
  EXPECT_EQ(currentStatusBarText(), "");
}

TEST(DMSStatusBarOverrides, TheSecureScreenConnectsWithTheLockAndTellsItsObservers) {
  testing::TemporaryDeviceRoot root("statusbar");
  std::vector<bool> heard;
  const int token = addSecureScreenObserver([&](bool c) { heard.push_back(c); });
  connectSecureScreen();
  connectSecureScreen();
  EXPECT_TRUE(isScreenLocked());
  disconnectSecureScreen();
  EXPECT_FALSE(isScreenLocked());
  removeSecureScreenObserver(token);
  connectSecureScreen();
  disconnectSecureScreen();
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace platform::homescreen
