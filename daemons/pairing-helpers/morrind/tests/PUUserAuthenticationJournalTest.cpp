#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "daemons/pairing-helpers/morrind/lockout/PUDeviceWipe.h"
#include "daemons/pairing-helpers/morrind/lockout/PUUserAuthenticationJournal.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/device/ProfileConnection.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace {

using namespace morrind;
using platform::Value;
using platform::device::ProfileConnection;

class PUUserAuthenticationJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Date::setNowSource([this] { return now_; });
  }
  void TearDown() override {
    platform::Date::setNowSource({});
    platform::settings::ZPSSetActiveDeviceProvider({});
  }

  std::shared_ptr<PUUserAuthenticationJournal> open() const {
    return std::make_shared<PUUserAuthenticationJournal>(platform::files::devicePath(kPULockoutJournalPhonePath),
                                                         platform::files::devicePath(kPULegacyLockoutJournalPhonePath),
                                                         delegateQueue_);
  }
  static void fail(PUUserAuthenticationJournal& journal, int times) {
    for (int i = 0; i < times; ++i) {
      journal.notePasscodeEntryBegan();
      journal.notePasscodeUnlockFailed();
    }
  }
  static void loseDefaults() {
    ASSERT_TRUE(platform::UserDefaults::shared().removeAllKeys(kPUSecurityDefaultsDomain).ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize(kPUSecurityDefaultsDomain).ok());
  }
  double secondsBlocked(const PUUserAuthenticationJournal& journal) const {
    return journal.timeUntilUnblockedSinceReferenceDate() - platform::Date::fromUnixTime(now_).secondsSinceReferenceDate;
  }
  static void writePlist(const char* phonePath, const platform::Dictionary& values) {
    auto path = platform::files::devicePath(phonePath);
    ASSERT_TRUE(platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create).ok());
    auto bytes = platform::plist::encode(Value(values), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None).ok());
  }

  platform::testing::TemporaryDeviceRoot root_{"lockout-journal"};
  double now_ = 1.8e9;
  std::shared_ptr<platform::dispatch::Queue> delegateQueue_ = platform::dispatch::Queue::serial("journal-delegate");
};

// What an owner of the journal heard.
class Owner : public PUUserAuthenticationModelDelegate {
 public:
  void deviceLockStateMayHaveChangedForModel(PUUserAuthenticationJournal&) override { ++changes; }
  void deviceLockModelRequestsDeviceWipe(PUUserAuthenticationJournal&) override { ++wipes; }
  std::atomic<int> changes{0};
  std::atomic<int> wipes{0};
};

TEST_F(PUUserAuthenticationJournalTest, FailuresBackOffBlockOrWipeAsThePolicyAndTheEraseSwitchSay) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> maximum;
    bool eraseSwitch;
    bool policyForbidsErase;
    int failures;
    double blockSeconds;  // 0: none, -1: permanent
    bool wipe;
  } cases[] = {
      {"five never block", std::nullopt, false, false, 5, 0, false},
      {"the sixth blocks a minute", std::nullopt, false, false, 6, 60, false},
      {"the seventh five minutes", std::nullopt, false, false, 7, 300, false},
      {"the eighth a quarter hour", std::nullopt, false, false, 8, 900, false},
      {"the tenth an hour", std::nullopt, false, false, 10, 3600, false},
      {"the eleventh for good", std::nullopt, false, false, 11, -1, false},
      {"the erase switch wipes at ten", std::nullopt, true, false, 10, 0, true},
      {"the policy maximum wipes at four", 4, false, false, 4, 0, true},
      {"a policy forbidding erase keeps the eleventh a block", std::nullopt, true, true, 11, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TemporaryDeviceRoot root("lockout-case");
    ProfileConnection::Settings settings;
    settings.maximumFailedAttempts = c.maximum;
    settings.eraseAllContent = c.policyForbidsErase ? platform::device::kEraseExplicitNo : 0;
    ASSERT_TRUE(ProfileConnection::setSettings(settings).ok());
    // The pane's write: the active wrist device's synced copy. The phone's own domain of
    // the same name says the opposite, and is not what counts.
    platform::settings::ZPSDevice device{platform::Uuid::random(), (root.path() / "pairing").string()};
    platform::settings::ZPSSetActiveDeviceProvider([device] { return std::optional(device); });
    platform::settings::ZPSDomainAccessor synced(PUDeviceLockSettingsDomain, device);
    ASSERT_TRUE(synced.setBool(PUDeviceLockEraseDataEnabledKey, c.eraseSwitch).ok());
    ASSERT_TRUE(synced.synchronize().ok());
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(PUDeviceLockEraseDataEnabledKey, Value(!c.eraseSwitch), PUDeviceLockSettingsDomain)
                    .ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize(PUDeviceLockSettingsDomain).ok());
    loseDefaults();
    auto journal = open();
    fail(*journal, c.failures);
    EXPECT_EQ(journal->numberOfFailedPasscodeAttempts(), c.failures);
    EXPECT_EQ(journal->isWipePending(), c.wipe);
    EXPECT_EQ(journal->isPermanentlyBlocked(), c.blockSeconds < 0);
    if (c.blockSeconds > 0) {
      EXPECT_DOUBLE_EQ(secondsBlocked(*journal), c.blockSeconds);
      EXPECT_TRUE(journal->isTemporarilyBlocked());
    } else if (!c.wipe) {
      // A wipe leaves the block of the attempt before it in force.
      EXPECT_FALSE(journal->isTemporarilyBlocked());
    }
  }
}

TEST_F(PUUserAuthenticationJournalTest, SpeculativeChargesAreTakenBackOnlyByCancelOrSuccess) {
  auto journal = open();
  const auto generation = journal->generation();
  journal->notePasscodeEntryBegan();
  journal->notePasscodeEntryBegan();
  EXPECT_EQ(journal->numberOfFailedPasscodeAttempts(), 1) << "a second begin charges nothing";
  journal->notePasscodeEntryCancelled();
  EXPECT_EQ(journal->numberOfFailedPasscodeAttempts(), 0);
  EXPECT_EQ(journal->generation(), generation + 2);

  journal->notePasscodeUnlockFailed();
  EXPECT_EQ(journal->numberOfFailedPasscodeAttempts(), 1) << "a failure without a begin is charged";
  fail(*journal, 6);
  EXPECT_TRUE(journal->isTemporarilyBlocked());
  journal->notePasscodeEntryBegan();
  journal->notePasscodeUnlockSucceeded();
  EXPECT_EQ(journal->numberOfFailedPasscodeAttempts(), 0);
  EXPECT_FALSE(journal->isTemporarilyBlocked());
}

TEST_F(PUUserAuthenticationJournalTest, ALostDefaultsFileNeverRevivesOldFailuresAndARestartNeverExtendsABlock) {
  {
    auto journal = open();
    fail(*journal, 8);
    EXPECT_DOUBLE_EQ(secondsBlocked(*journal), 900);
  }
  now_ += 100;
  {
    auto journal = open();
    EXPECT_DOUBLE_EQ(secondsBlocked(*journal), 800) << "the block keeps its end across the restart";
    journal->notePasscodeEntryBegan();
    journal->notePasscodeUnlockSucceeded();
  }
  ASSERT_NO_FATAL_FAILURE(loseDefaults());
  auto journal = open();
  EXPECT_EQ(journal->numberOfFailedPasscodeAttempts(), 0) << "the journal holds the success";
  EXPECT_FALSE(journal->isTemporarilyBlocked());
  EXPECT_FALSE(journal->isPermanentlyBlocked());

  // The journal wins only when it is newer, and a wrong-typed one not at all.
  fail(*journal, 3);
  writePlist(kPULockoutJournalPhonePath, platform::Dictionary{{PUDefaultKeyNumberOfFailedPasscodeAttempts, Value("many")},
                                                              {PUDefaultKeyDeviceLockBlockStateGeneration, Value(std::int64_t{999})}});
  EXPECT_EQ(open()->numberOfFailedPasscodeAttempts(), 3);
  writePlist(kPULockoutJournalPhonePath, platform::Dictionary{{PUDefaultKeyNumberOfFailedPasscodeAttempts, Value(std::int64_t{1})},
                                                              {PUDefaultKeyDeviceLockBlockStateGeneration, Value(std::int64_t{1})}});
  EXPECT_EQ(open()->numberOfFailedPasscodeAttempts(), 3);
}

TEST_F(PUUserAuthenticationJournalTest, TheLegacyJournalIsImportedOnce) {
  writePlist(kPULegacyLockoutJournalPhonePath, platform::Dictionary{{"WNLDeviceLockFailedAttempts", Value(std::int64_t{4})},
                                                                    {"WNLDeviceLockInLockout", Value(std::int64_t{0})}});
  auto journal = open();
  EXPECT_EQ(journal->numberOfFailedPasscodeAttempts(), 4);
  journal->notePasscodeEntryBegan();
  journal->notePasscodeUnlockSucceeded();
  journal.reset();
  EXPECT_EQ(open()->numberOfFailedPasscodeAttempts(), 0);
}

TEST_F(PUUserAuthenticationJournalTest, ADueWipeIsAskedOfTheOwnerUntilTheDeviceLayerCarriesItOut) {
  ProfileConnection::Settings policy;
  policy.maximumFailedAttempts = 4;
  ASSERT_TRUE(ProfileConnection::setSettings(policy).ok());
  auto journal = open();
  auto owner = std::make_shared<Owner>();
  journal->setDelegate(owner);
  fail(*journal, 3);
  delegateQueue_->sync([] {});
  EXPECT_EQ(owner->changes, 3);
  EXPECT_EQ(owner->wipes, 0);
  // The fourth failure makes the wipe due: asked once, and again at the next failure.
  fail(*journal, 1);
  delegateQueue_->sync([] {});
  EXPECT_TRUE(journal->isWipePending());
  EXPECT_EQ(owner->wipes, 1);
  journal->setDelegate(owner);
  delegateQueue_->sync([] {});
  EXPECT_EQ(owner->wipes, 1) << "the same owner again asks nothing";
  // Clearing the lockout keeps the wipe due.
  ASSERT_TRUE(journal->clearBlockedState().ok());
  EXPECT_EQ(owner->changes, 5);
  EXPECT_TRUE(journal->isWipePending());

  // The daemon's owner erases through the device layer; a refused erase leaves the wipe due
  // for the next owner, across a restart too.
  policy.failErase = true;
  ASSERT_TRUE(ProfileConnection::setSettings(policy).ok());
  auto wipe = std::make_shared<PUDeviceWipe>();
  journal->setDelegate(wipe);
  delegateQueue_->sync([] {});
  EXPECT_EQ(ProfileConnection::eraseCount(), 0);
  policy.failErase = false;
  ASSERT_TRUE(ProfileConnection::setSettings(policy).ok());
  journal.reset();
  journal = open();
  EXPECT_TRUE(journal->isWipePending());
  journal->setDelegate(wipe);
  delegateQueue_->sync([] {});
  EXPECT_EQ(ProfileConnection::eraseCount(), 1);
}

}  // namespace
