#include <gtest/gtest.h>

#include <optional>

#include "daemons/pairing-helpers/morrind/keys/PUKeyStore.h"
#include "daemons/pairing-helpers/morrind/state/PUPasscodeState.h"
#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/device/DeviceProperties.h"
#include "platform/device/ProfileConnection.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/pairedunlock/PUDefinitions.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace {

using namespace morrind;
using platform::device::ProfileConnection;
namespace pu = platform::pairedunlock;

class PUPasscodeStateTest : public ::testing::Test {
 protected:
  void SetUp() override { center_ = platform::notify::useInProcess(); }
  void TearDown() override { platform::notify::setCenter(nullptr); }

  static std::optional<std::int64_t> setDisabled(bool disabled) {
    std::optional<std::int64_t> code;
    bool called = false;
    PUPasscodeState::setWristDetectionDisabled(disabled, [&](const std::optional<platform::Error>& error) {
      called = true;
      if (error) code = error->code();
    });
    EXPECT_TRUE(called);
    return code;
  }
  // The keyed syncs of the setting asked for since the journal was last cleared.
  static std::size_t settingSyncs() {
    PUPasscodeState::waitForSettingSyncs();
    std::size_t n = 0;
    for (const auto& entry : platform::settings::ZPSSyncJournal::shared().entries()) {
      n += entry.kind == platform::settings::ZPSJournalEntry::Kind::SyncRequest && entry.domain == kPUWristDetectionDomain &&
           entry.keys == std::vector<std::string>{kPUDisableWristDetectionKey} &&
           entry.source == platform::settings::ZPSJournalEntry::Source::PhoneDefaults;
    }
    return n;
  }
  static void setPasscode(const std::string& passcode) {
    ASSERT_TRUE(ProfileConnection::sharedConnection().changePasscodeFrom("", passcode).ok());
  }
  static void setUnlockOnly(bool unlockOnly, bool required = false) {
    ProfileConnection::Settings settings;
    settings.unlockScreenType = unlockOnly ? 2 : 0;
    settings.wristDetectRequired = required;
    ASSERT_TRUE(ProfileConnection::setSettings(settings).ok());
  }

  platform::testing::TemporaryDeviceRoot root_{"passcode-state"};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
};

TEST_F(PUPasscodeStateTest, APhoneWithoutAPasscodeReportsNeitherUnlockOnlyNorWristDetection) {
  ASSERT_NO_FATAL_FAILURE(setUnlockOnly(true));
  auto record = PUPasscodeState::toProtobuf();
  EXPECT_FALSE(record->hasPasscode);
  EXPECT_FALSE(record->isUnlockOnly);
  ASSERT_TRUE(record->isWristDetectionEnabled.has());
  EXPECT_FALSE(record->isWristDetectionEnabled.value());

  ASSERT_NO_FATAL_FAILURE(setPasscode("4711"));
  record = PUPasscodeState::toProtobuf();
  EXPECT_TRUE(record->hasPasscode);
  EXPECT_TRUE(record->isUnlockOnly);
  EXPECT_TRUE(record->isWristDetectionEnabled.value());
}

TEST_F(PUPasscodeStateTest, WristDetectionChangesAreRefusedInOrderAndLeaveTheSettingAlone) {
  ASSERT_NO_FATAL_FAILURE(setPasscode("4711"));
  struct Case {
    const char* name;
    bool locked, unlockOnly, required, disable;
    std::optional<std::int64_t> code;
  } cases[] = {
      {"locked, enabling", true, false, false, false, pu::kPUErrorWristDetectLocked},
      {"locked before unlock-only", true, true, true, true, pu::kPUErrorWristDetectLocked},
      {"unlock-only before the policy", false, true, true, true, pu::kPUErrorWristDetectUnlockOnly},
      {"the policy requires it", false, false, true, true, pu::kPUErrorWristDetectRequired},
      {"unlock-only may enable", false, true, true, false, std::nullopt},
      {"plain disable", false, false, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kPUDisableWristDetectionKey, platform::Value(!c.disable), kPUWristDetectionDomain)
                    .ok());
    ASSERT_NO_FATAL_FAILURE(setUnlockOnly(c.unlockOnly, c.required));
    ASSERT_TRUE(platform::keybag::setLockState(c.locked ? platform::keybag::LockState::Locked
                                                        : platform::keybag::LockState::Unlocked)
                    .ok());
    platform::settings::ZPSSyncJournal::shared().clear();
    EXPECT_EQ(setDisabled(c.disable), c.code);
    EXPECT_EQ(PUPasscodeState::isWristDetectionDisabled(), c.code ? !c.disable : c.disable);
    // A change made goes to the wrist device; a refused one sends nothing.
    EXPECT_EQ(settingSyncs(), c.code ? 0u : 1u);
  }
}

TEST_F(PUPasscodeStateTest, WithASecureEnclaveThePhoneRefusesAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(setPasscode("4711"));
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyHasSEP, true).ok());
  platform::settings::ZPSSyncJournal::shared().clear();
  EXPECT_EQ(setDisabled(true), pu::kPUErrorOnlyOnWatch);
  EXPECT_FALSE(PUPasscodeState::isWristDetectionDisabled());
  EXPECT_EQ(settingSyncs(), 0u);
}

TEST_F(PUPasscodeStateTest, PasscodeBlobsReplaceOneAnotherAndAreOutOfReachWhileLocked) {
  PUKeyStore keys;
  ASSERT_TRUE(keys.storePasscodeBlob(platform::Data{1, 2, 3}, kPUPasscodeLabel));
  ASSERT_TRUE(keys.storePasscodeBlob(platform::Data{4, 5}, kPUPasscodeLabel));
  EXPECT_EQ(keys.getPasscodeBlobWithLabel(kPUPasscodeLabel), (platform::Data{4, 5}));
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  EXPECT_EQ(keys.getPasscodeBlobWithLabel(kPUPasscodeLabel), std::nullopt);
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  keys.deletePasscodeBlobWithLabel(kPUPasscodeLabel);
  EXPECT_EQ(keys.getPasscodeBlobWithLabel(kPUPasscodeLabel), std::nullopt);
}

TEST_F(PUPasscodeStateTest, KeyPairsReplaceOneAnotherAndEncryptOnlyWhatFits) {
  PUKeyStore keys;
  auto first = keys.newKeyWithLabel("peer", false);
  auto second = keys.newKeyWithLabel("peer", false);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(keys.getEncryptionKeyWithLabel("peer"), second);

  const platform::Data secret{7, 7, 7, 1, 2, 3};
  auto sealed = keys.encryptBlob(secret, "peer");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 256u);
  EXPECT_EQ(keys.decryptBlob(*sealed, "peer"), secret);
  EXPECT_EQ(keys.encryptBlob(platform::Data(257, 1), "peer"), std::nullopt);
  EXPECT_EQ(keys.encryptBlob(secret, "nobody"), std::nullopt);

  // Out of reach while locked, unless access while locked was allowed.
  ASSERT_TRUE(keys.newKeyWithLabel("always", true));
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  EXPECT_FALSE(keys.hasKeyWithLabel("peer", false));
  EXPECT_TRUE(keys.hasKeyWithLabel("always", false));
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());

  keys.deleteKeyWithLabel("peer");
  EXPECT_FALSE(keys.hasKeyWithLabel("peer", true));
  EXPECT_FALSE(keys.hasKeyWithLabel("peer", false));
  EXPECT_FALSE(keys.storeEncryptionKey(platform::Data{1, 2, 3}, "peer", false)) << "not a public key";
  EXPECT_TRUE(keys.storeEncryptionKey(*second, "peer", false));
  EXPECT_TRUE(keys.hasKeyWithLabel("peer", true));
}

}  // namespace
