#include <gtest/gtest.h>

#include <string>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"

namespace {

using platform::device::ProfileConnection;
using platform::device::UnlockManager;
namespace keybag = platform::keybag;

class ProfileConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { center_ = platform::notify::useInProcess(); }
  void TearDown() override { platform::notify::setCenter(nullptr); }
  platform::testing::TemporaryDeviceRoot root_{"profile-connection"};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  ProfileConnection& profile_ = ProfileConnection::sharedConnection();
};

TEST_F(ProfileConnectionTest, SettingChangingAndRemovingThePasscodeFollowsTheKeyBagAndNeverStoresIt) {
  EXPECT_FALSE(profile_.isPasscodeSet());
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("").ok());
  ASSERT_TRUE(profile_.changePasscodeFrom("", "271828").ok());
  EXPECT_TRUE(profile_.isPasscodeSet());
  EXPECT_EQ(keybag::state().lockState, keybag::LockState::Unlocked);
  auto file = platform::files::readFile(platform::files::devicePath(platform::device::kProfileSettingsPhonePath));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(std::string(file->begin(), file->end()).find("271828"), std::string::npos);

  // A wrong passcode neither unlocks nor changes anything.
  ASSERT_TRUE(keybag::setLockState(keybag::LockState::Locked).ok());
  auto wrong = profile_.unlockDeviceWithPasscode("000000");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code(), platform::device::kErrorWrongPasscode);
  EXPECT_TRUE(keybag::isLocked());
  EXPECT_FALSE(profile_.changePasscodeFrom("000000", "1").ok());
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("271828").ok());
  EXPECT_FALSE(keybag::isLocked());

  ASSERT_TRUE(profile_.changePasscodeFrom("271828", "").ok());
  EXPECT_FALSE(profile_.isPasscodeSet());
  EXPECT_EQ(keybag::state().lockState, keybag::LockState::NoPasscode);
}

TEST_F(ProfileConnectionTest, PolicySettingsRefuseChangesAndADamagedFileOpensNothing) {
  ASSERT_TRUE(profile_.changePasscodeFrom("", "1123").ok());
  ProfileConnection::Settings settings;
  settings.passcodeModificationAllowed = false;
  ASSERT_TRUE(ProfileConnection::setSettings(settings).ok());
  auto refused = profile_.changePasscodeFrom("1123", "5813");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), platform::device::kErrorChangeNotAllowed);
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("1123").ok()) << "settings keep the passcode";

  ASSERT_TRUE(platform::files::writeAtomically(platform::files::devicePath(platform::device::kProfileSettingsPhonePath),
                                               platform::dataFromString("{\"digest\": 5}"),
                                               platform::files::DataProtection::None)
                  .ok());
  EXPECT_TRUE(profile_.isPasscodeSet());
  EXPECT_FALSE(profile_.unlockDeviceWithPasscode("").ok());
  EXPECT_FALSE(profile_.isPasscodeModificationAllowed());
}

TEST_F(ProfileConnectionTest, TheUnlockManagerEnablesOnlyWithTheCurrentPasscodeAndCanBeMadeToRefuse) {
  ASSERT_TRUE(profile_.changePasscodeFrom("", "3141").ok());
  auto enable = [](const std::string& passcode) {
    platform::dispatch::Semaphore done;
    std::optional<platform::Error> result;
    bool succeeded = false;
    UnlockManager::sharedInstance().enableUnlockWithDevice(passcode, [&](bool success, const auto& error) {
      succeeded = success;
      result = error;
      done.signal();
    });
    EXPECT_TRUE(done.wait(10));
    return succeeded ? std::optional<std::int64_t>() : std::optional<std::int64_t>(result ? result->code() : -1);
  };
  EXPECT_EQ(enable("2718"), platform::device::kUnlockErrorWrongPasscode);
  EXPECT_FALSE(UnlockManager::sharedInstance().isUnlockingEnabled());
  EXPECT_EQ(enable("3141"), std::nullopt);
  EXPECT_TRUE(UnlockManager::sharedInstance().isUnlockingEnabled());
  UnlockManager::sharedInstance().disableUnlockWithDevice();
  ASSERT_TRUE(UnlockManager::setRefuseEnable(true).ok());
  EXPECT_EQ(enable("3141"), platform::device::kUnlockErrorRefused);
  EXPECT_FALSE(UnlockManager::sharedInstance().isUnlockingEnabled());
  EXPECT_EQ(UnlockManager::record().enableCount, 3);
}

}  // namespace
