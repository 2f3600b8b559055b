// The device-management policy read from the device's settings: the boolean answers, fixed
// values, locked features refusing the user's choice, and a posted change reaching the
// observers on the main queue after the settings are read again.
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
  void profileConnectionDidReceiveEffectiveSettingsChangedNotification(MCProfileConnection& c) override {
    ++changes;
    pairedWatch = c.effectiveBoolValueForSetting(MCFeaturePairedWatchAllowed);
  }
  int changes = 0;
  int pairedWatch = -1;
};

TEST_F(ProfileConnectionTest, EffectiveAnswersFollowTheInstalledProfileAndItsChangesReachTheObservers) {
  auto observer = std::make_shared<Counting>();
  connection().addObserver(observer);
  install(MCFeaturePairedWatchAllowed, Value(std::int64_t{MCBoolNo}));
  install(MCFeatureAppInstallationAllowed, Value(std::int64_t{MCBoolYes}));
  EXPECT_EQ(observer->changes, 2);
  EXPECT_EQ(observer->pairedWatch, MCBoolNo) << "read again before the observers hear";
  struct Case {
    const char* feature;
    int expected;
  } cases[] = {{MCFeaturePairedWatchAllowed, MCBoolNo},
               {MCFeatureAppInstallationAllowed, MCBoolYes},
               {MCFeatureAssistantAllowed, MCBoolUnset}};
  for (const Case& c : cases) EXPECT_EQ(connection().effectiveBoolValueForSetting(c.feature), c.expected) << c.feature;

  install(MCFeatureMinimumPasscodeLength, Value(std::int64_t{6}));
  EXPECT_EQ(connection().effectiveValueForSetting(MCFeatureMinimumPasscodeLength), std::optional<std::int64_t>(6));
  EXPECT_EQ(connection().effectiveValueForSetting(MCFeaturePasscodeRequired), std::nullopt);

  // A dropped observer hears nothing more.
  connection().removeObserver(observer.get());
  install(MCFeaturePairedWatchAllowed, Value());
  EXPECT_EQ(observer->changes, 3);
  EXPECT_EQ(connection().effectiveBoolValueForSetting(MCFeaturePairedWatchAllowed), MCBoolUnset);
}

TEST_F(ProfileConnectionTest, AFeatureARestrictionFixesRefusesTheUsersChoice) {
  install("LockedSettings", Value(Array{Value(MCFeatureDiagnosticsSubmissionAllowed)}));
  EXPECT_TRUE(connection().isSettingLockedDownByRestrictions(MCFeatureDiagnosticsSubmissionAllowed));
  EXPECT_FALSE(connection().setBoolValue(true, MCFeatureDiagnosticsSubmissionAllowed).ok());
  EXPECT_EQ(connection().effectiveBoolValueForSetting(MCFeatureDiagnosticsSubmissionAllowed), MCBoolUnset);
  EXPECT_TRUE(connection().setBoolValue(false, MCFeatureAssistantAllowed).ok());
  EXPECT_EQ(connection().effectiveBoolValueForSetting(MCFeatureAssistantAllowed), MCBoolNo);
  // A damaged entry reads as unset, not as a choice.
  install(MCFeaturePairedWatchAllowed, Value("no"));
  EXPECT_EQ(connection().effectiveBoolValueForSetting(MCFeaturePairedWatchAllowed), MCBoolUnset);
}

}  // namespace
}  // namespace platform::policy
