// The device-management policy read from the device's settings: the three effective
// boolean answers, fixed values, locked features refusing the user's choice, and a posted
// change reaching the observers on the main queue after the settings are read again.
#include <gtest/gtest.h>

#include <memory>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/policy/MCProfileConnection.h"

namespace platform::policy {
namespace {

class ProfileConnectionTest : public ipc::testing::PrivateBusTest {
 protected:
  // The connection is process-wide and follows the centre it first met: one for the program.
  static void SetUpTestSuite() { center() = notify::useInProcess(); }
  static void TearDownTestSuite() {
    notify::setCenter(nullptr);
    center().reset();
  }
  static std::shared_ptr<notify::InProcessCenter>& center() {
    static std::shared_ptr<notify::InProcessCenter> c;
    return c;
  }
  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    clock_ = std::make_unique<dispatch::testing::ManualClock>();
    // The profile installer writes through its own store, as another process would.
    writer_ = std::make_unique<UserDefaults>();
    settle();
  }
  void TearDown() override {
    clock_.reset();
    PrivateBusTest::TearDown();
  }
  void install(const char* key, Value value) {
    ASSERT_TRUE(writer_->setAppValue(key, std::move(value), kMCSettingsDomain).ok());
    ASSERT_EQ(notify::post(kMCEffectiveSettingsChangedNotification), notify::StatusCode::Ok);
    settle();
  }
  void settle() { clock_->runUntilIdle(); }
  static MCProfileConnection& connection() { return MCProfileConnection::sharedConnection(); }

  std::unique_ptr<dispatch::testing::ManualClock> clock_;
  std::unique_ptr<UserDefaults> writer_;
};

struct Counting : MCProfileConnectionObserver {
  void profileConnectionDidReceiveEffectiveSettingsChangedNotification(MCProfileConnection& c, const Dictionary&) override {
    ++changes;
    pairedWatch = c.effectiveBoolValueForSetting(MCFeaturePairedWatchAllowed);
  }
  int changes = 0;
  int pairedWatch = -1;
};

TEST_F(ProfileConnectionTest, EffectiveAnswersFollowTheInstalledProfileAndItsChangesReachTheObservers) {
  auto observer = std::make_shared<Counting>();
  connection().addObserver(observer);
  install("EffectiveBoolSettings", Value(Dictionary{{MCFeaturePairedWatchAllowed, Value(false)},
                                                    {MCFeatureAppInstallationAllowed, Value(true)}}));
  EXPECT_EQ(observer->changes, 1);
  EXPECT_EQ(observer->pairedWatch, MCRestrictedBoolExplicitNo) << "read again before the observers hear";
  struct Case {
    const char* feature;
    int expected;
  } cases[] = {{MCFeaturePairedWatchAllowed, MCRestrictedBoolExplicitNo},
               {MCFeatureAppInstallationAllowed, MCRestrictedBoolExplicitYes},
               {MCFeatureAssistantAllowed, MCRestrictedBoolUnset}};
  for (const Case& c : cases) EXPECT_EQ(connection().effectiveBoolValueForSetting(c.feature), c.expected) << c.feature;

  install("EffectiveValueSettings", Value(Dictionary{{MCFeaturePasscodeMinimumLength, Value(std::int64_t{6})}}));
  EXPECT_EQ(connection().effectiveValueForSetting(MCFeaturePasscodeMinimumLength).int64Value(), 6);
  EXPECT_TRUE(connection().effectiveValueForSetting(MCFeaturePasscodeRequired).isNull());

  // A dropped observer hears nothing more; the others still do.
  connection().removeObserver(observer.get());
  install("EffectiveBoolSettings", Value(Dictionary{}));
  EXPECT_EQ(observer->changes, 2);
  EXPECT_EQ(connection().effectiveBoolValueForSetting(MCFeaturePairedWatchAllowed), MCRestrictedBoolUnset);
}

TEST_F(ProfileConnectionTest, AFeatureARestrictionFixesRefusesTheUsersChoice) {
  install("LockedSettings", Value(Array{Value(MCFeatureDiagnosticsSubmissionAllowed)}));
  EXPECT_TRUE(connection().isSettingLockedDownByRestrictions(MCFeatureDiagnosticsSubmissionAllowed));
  EXPECT_FALSE(connection().setBoolValue(MCFeatureDiagnosticsSubmissionAllowed, true));
  EXPECT_EQ(connection().userBoolValueForSetting(MCFeatureDiagnosticsSubmissionAllowed), std::nullopt);
  EXPECT_TRUE(connection().setBoolValue(MCFeatureAssistantAllowed, false));
  EXPECT_EQ(connection().userBoolValueForSetting(MCFeatureAssistantAllowed), std::optional<bool>(false));
  // A damaged entry reads as unset, not as a choice.
  install("EffectiveBoolSettings", Value(Dictionary{{MCFeaturePairedWatchAllowed, Value("no")}}));
  EXPECT_EQ(connection().effectiveBoolValueForSetting(MCFeaturePairedWatchAllowed), MCRestrictedBoolUnset);
}

}  // namespace
}  // namespace platform::policy
