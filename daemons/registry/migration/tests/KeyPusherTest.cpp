// The migration key pusher on the virtual clock, with the real keymaster, keychain and
// keychain-sync manager in a fresh device root, a registry collection, and a key channel,
// a tagger and a backup that record what they are asked.
#include "daemons/registry/migration/KXMigrationKeyPusher.h"

#include <gtest/gtest.h>

#include "daemons/registry/migration/KXKeychain.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/keychain/Circle.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::migration {
namespace {

using platform::Data;
using platform::Uuid;
using platform::Value;
using platform::keybag::LockState;
namespace reg = platform::registry;

constexpr const char* kKeyName = "com.orvek.veskregistry.migration";
const Uuid kWatch = *Uuid::parse("6A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
const Uuid kWatchBluetooth = *Uuid::parse("0F1E2D3C-4B5A-4968-8776-655443322110");
const Uuid kOtherWatch = *Uuid::parse("7B2C3D4E-5F60-4182-93A4-B5C6D7E8F90A");

class Channel final : public KXMigrationKeyChannel {
 public:
  bool defaultPairedDeviceIsConnected() const override { return connected; }
  void sendSetKey(const Uuid& bluetoothID, const Data& key, std::int32_t revision,
                  std::function<void(bool)> done) override {
    sent.push_back({bluetoothID, key, revision});
    if (answers) {
      done(accepts);
    } else {
      pending.push_back(std::move(done));
    }
  }
  struct Sent {
    Uuid bluetoothID;
    Data key;
    std::int32_t revision;
  };
  bool connected = true;
  bool answers = true;
  bool accepts = true;  // the device's answer carries no error code
  std::vector<Sent> sent;
  std::vector<std::function<void(bool)>> pending;
};

class KeyPusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    ASSERT_TRUE(platform::keybag::setLockState(LockState::Unlocked).ok());
    platform::keychain::CircleState circle;
    circle.primaryAccountPersonID = "person-1";
    circle.circleStatus = platform::keychain::kCircleInCircle;
    ASSERT_TRUE(platform::keychain::writeCircleState(circle).ok());
    ASSERT_TRUE(KXKeychain::storeKeyWithData(key_, kKeyName));
    addWatch(kWatch, kWatchBluetooth, true);
    syncManager_ = ZRKeychainSyncStatusManager::initWithQueue(queue_);
    unlockManager_ = KXUnlockAssertionManager::initWithQueue(queue_);
    keymaster_ = KXKeymaster::initWithKeyName(kKeyName, false, unlockManager_, nullptr, queue_);
    clock_.runUntilIdle();
  }
  void TearDown() override {
    pusher_.reset();
    keymaster_.reset();
    unlockManager_.reset();
    syncManager_.reset();
    clock_.runUntilIdle();
    platform::notify::setCenter(nullptr);
  }

  void addWatch(const Uuid& pairingID, const Uuid& bluetoothID, bool active, bool capable = true) {
    auto properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::now());
    properties.merge(reg::ZRMutableDevice::diffsToActivate(active, platform::Date::now()));
    properties[reg::ZRDevicePropertyBluetoothIdentifier] = reg::ZRDevicePropertyDiffType::set(Value(bluetoothID));
    if (capable) {
      properties[reg::ZRDevicePropertyCapabilities] =
          reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(*Uuid::parse(kKXMigrationKeyCapability))}));
    }
    change(pairingID, std::move(properties));
  }
  void change(const Uuid& pairingID, reg::ZRDevicePropertyDiffs properties) {
    collection_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    clock_.runUntilIdle();
  }
  void set(const Uuid& pairingID, const char* key, Value value) {
    change(pairingID, {{key, reg::ZRDevicePropertyDiffType::set(std::move(value))}});
  }
  void start() {
    queue_->async([this] {
      pusher_ = KXMigrationKeyPusher::initWithDeviceCollection(
          collection_, keymaster_, syncManager_, queue_,
          {[this](const std::vector<Uuid>& ids, std::function<void()> done) {
             tagged_.insert(tagged_.end(), ids.begin(), ids.end());
             done();
           },
           [this] {
             ++backups_;
             return platform::ok();
           }});
      pusher_->setKeyChannel(channel_);
    });
    clock_.runUntilIdle();
  }
  void lock(LockState state) {
    ASSERT_TRUE(platform::keybag::setLockState(state).ok());
    platform::notify::post(platform::keybag::kLockStatusNotification);
    clock_.runUntilIdle();
  }
  void uiLock(bool locked) {
    auto token = platform::notify::registerCheck(kKXHomeScreenLockStateNotification).token;
    platform::notify::setState(token, locked ? 1 : 0);
    platform::notify::cancel(token);
    platform::notify::post(kKXHomeScreenLockStateNotification);
    clock_.runUntilIdle();
  }
  bool holdsNothing() const {
    return !pusher_->holdsTransaction() && !pusher_->holdsKey() && !pusher_->registeredForNotifications();
  }

  platform::testing::TemporaryDeviceRoot root_{"key-pusher"};
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.registry");
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  const Data key_ = Data(32, 0x3A);
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection_ = reg::ZRMutableDeviceCollection::create();
  std::shared_ptr<ZRKeychainSyncStatusManager> syncManager_;
  std::shared_ptr<KXUnlockAssertionManager> unlockManager_;
  std::shared_ptr<KXKeymaster> keymaster_;
  std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
  std::shared_ptr<KXMigrationKeyPusher> pusher_;
  std::vector<Uuid> tagged_;
  int backups_ = 0;
};

TEST_F(KeyPusherTest, TheKeyGoesToTheActiveDeviceThenItIsTaggedAndTheBackupFollowsFiveSecondsLater) {
  start();
  ASSERT_EQ(channel_->sent.size(), 1u);
  EXPECT_EQ(channel_->sent[0].bluetoothID, kWatchBluetooth);
  EXPECT_EQ(channel_->sent[0].key, key_);
  EXPECT_EQ(channel_->sent[0].revision, kKXPushedMigrationKeyRevision);
  EXPECT_EQ(tagged_, std::vector<Uuid>{kWatchBluetooth});
  EXPECT_FALSE(pusher_->holdsKey()) << "released once the send completed";
  EXPECT_TRUE(pusher_->holdsBackupTransaction());
  clock_.advance(4.9);
  EXPECT_EQ(backups_, 0);
  clock_.advance(0.2);
  EXPECT_EQ(backups_, 1);
  EXPECT_FALSE(pusher_->holdsBackupTransaction());

  // The device accepted the key: it is recorded as holding it, and the pusher goes dormant.
  EXPECT_EQ((*(*collection_)[kWatch])[reg::ZRDevicePropertyMigrationKeyRevision].valueOrNull().asInt64(), 1);
  EXPECT_TRUE(holdsNothing());
  lock(LockState::Locked);
  lock(LockState::Unlocked);
  set(kWatch, reg::ZRDevicePropertyCapabilities,
      Value(platform::Array{Value(*Uuid::parse(kKXMigrationKeyCapability)), Value(Uuid::random())}));
  EXPECT_EQ(channel_->sent.size(), 1u);
}

enum class Missing { Revision1Recorded, NotPaired, NoCapability, KeychainSyncOff };

class MissingCondition : public KeyPusherTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(MissingCondition, NothingIsSentAndNothingHeld) {
  switch (GetParam()) {
    case Missing::Revision1Recorded: set(kWatch, reg::ZRDevicePropertyMigrationKeyRevision, Value(std::int64_t{1})); break;
    case Missing::NotPaired: set(kWatch, reg::ZRDevicePropertyIsPaired, Value(false)); break;
    case Missing::NoCapability: set(kWatch, reg::ZRDevicePropertyCapabilities, Value(platform::Array{})); break;
    case Missing::KeychainSyncOff: {
      platform::keychain::CircleState circle;
      circle.primaryAccountPersonID = "person-1";
      circle.circleStatus = platform::keychain::kCircleRequestPending;
      ASSERT_TRUE(platform::keychain::writeCircleState(circle).ok());
      clock_.runUntilIdle();
      break;
    }
  }
  start();
  EXPECT_TRUE(channel_->sent.empty());
  EXPECT_TRUE(holdsNothing());
  lock(LockState::Locked);
  lock(LockState::Unlocked);
  EXPECT_TRUE(channel_->sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Pusher, MissingCondition,
                         ::testing::Values(Missing::Revision1Recorded, Missing::NotPaired, Missing::NoCapability,
                                           Missing::KeychainSyncOff));

// Until the device accepts the key, every unlock is a reason to send it again.
TEST_F(KeyPusherTest, UnlockingIsAReasonToPushAgain) {
  channel_->accepts = false;
  start();
  ASSERT_EQ(channel_->sent.size(), 1u);
  EXPECT_FALSE((*(*collection_)[kWatch])[reg::ZRDevicePropertyMigrationKeyRevision].hasValue());
  // With a passcode: the key bag unlocking.
  lock(LockState::Locked);
  EXPECT_EQ(channel_->sent.size(), 1u);
  lock(LockState::Unlocked);
  EXPECT_EQ(channel_->sent.size(), 2u);
  // Without one: the user interface unlocking.
  lock(LockState::NoPasscode);
  uiLock(true);
  EXPECT_EQ(channel_->sent.size(), 2u);
  uiLock(false);
  EXPECT_EQ(channel_->sent.size(), 3u);
}

TEST_F(KeyPusherTest, AnOutstandingSendIsNotRepeated) {
  channel_->answers = false;
  start();
  ASSERT_EQ(channel_->sent.size(), 1u);
  EXPECT_TRUE(pusher_->sendingTheKey());
  set(kWatch, reg::ZRDevicePropertyCapabilities,
      Value(platform::Array{Value(*Uuid::parse(kKXMigrationKeyCapability)), Value(Uuid::random())}));
  EXPECT_EQ(channel_->sent.size(), 1u);
  channel_->pending.front()(false);
  clock_.runUntilIdle();
  EXPECT_FALSE(pusher_->sendingTheKey());
  EXPECT_FALSE(pusher_->holdsKey());
}

TEST_F(KeyPusherTest, WithoutAConnectedChannelTheKeyIsReleasedAndTheNextChangeTriesAgain) {
  channel_->connected = false;
  start();
  EXPECT_TRUE(channel_->sent.empty());
  EXPECT_FALSE(pusher_->holdsKey());
  EXPECT_TRUE(pusher_->holdsTransaction()) << "still armed";
  EXPECT_TRUE(tagged_.empty());
  channel_->connected = true;
  // Another device becomes the active one: a push check for it.
  addWatch(kOtherWatch, *Uuid::parse("1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D"), true);
  set(kWatch, reg::ZRDevicePropertyIsActive, Value(false));
  ASSERT_FALSE(channel_->sent.empty());
  EXPECT_EQ(collection_->activeDeviceID(), kOtherWatch);
  EXPECT_EQ(channel_->sent.back().bluetoothID, *Uuid::parse("1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D"));
}

// A switch changes the active flag of both records, so the record of the device switched
// to is in the change.
TEST_F(KeyPusherTest, SwitchingToADevicePairedEarlierSendsItTheKey) {
  const Uuid otherBluetooth = *Uuid::parse("2B3C4D5E-6F70-4B1C-8D2E-3F4A5B6C7D8E");
  addWatch(kOtherWatch, otherBluetooth, false);
  set(kWatch, reg::ZRDevicePropertyMigrationKeyRevision, Value(std::int64_t{1}));
  start();
  ASSERT_TRUE(channel_->sent.empty());
  ASSERT_TRUE(holdsNothing());

  collection_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{kWatch, reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToActivate(false, platform::Date::now()))},
       {kOtherWatch, reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now()))}}));
  clock_.runUntilIdle();
  ASSERT_EQ(collection_->activeDeviceID(), kOtherWatch);
  ASSERT_EQ(channel_->sent.size(), 1u);
  EXPECT_EQ(channel_->sent[0].bluetoothID, otherBluetooth);
}

TEST_F(KeyPusherTest, ABackupAlreadyRunningIsNotStartedTwice) {
  std::vector<std::function<void()>> held;
  int started = 0;
  queue_->async([&] {
    pusher_ = KXMigrationKeyPusher::initWithDeviceCollection(
        collection_, keymaster_, syncManager_, queue_,
        {[](const std::vector<Uuid>&, std::function<void()> done) { done(); },
         [&] {
           ++started;
           return platform::ok();
         }});
    pusher_->forceSecureBackup();
    pusher_->forceSecureBackup();
  });
  clock_.runUntilIdle();
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace quellind::migration
