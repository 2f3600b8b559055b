// Real processes on a private bus: quellind, the messaging link service and a simulated
// wrist device paired and active. The phone is locked; its migration key is made only
// once the key bag is unlocked, reaches the wrist device over the class-A link, is
// recorded as held once the device accepts it and is then not sent again, and never
// shows in quellind's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "daemons/registry/migration/KXKeychain.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/crypto/Digest.h"
#include "platform/keychain/Circle.h"
#include "platform/keychain/Keychain.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind_migration_key_test {
namespace {

using namespace platform::registry;
using platform::Data;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;
using quellind::migration::KXBase64Encode;
using quellind::migration::KXKeychain;
using quellind::testing::eventually;
using quellind::testing::pairedRecord;
using quellind::testing::Wrist;

constexpr const char* kMigrationKeyCapability = "119C9267-C24D-4FC3-8FE9-2D394943F2E6";
constexpr const char* kKeyName = "migration";
constexpr const char* kWaitingForUnlock = "KXMigrationKeyPusher: Haven't gotten the unlock assertion yet";
constexpr const char* kPushReason = "KXMigrationKeyPusher: Pushing migration key because";
constexpr const char* kLinksReady = "RVX account and device found";

class QuellindMigrationKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone_.start());
    // Locked (unlocked once since boot, so the registry's own files are open), with
    // keychain sync on for the user's account.
    ASSERT_TRUE(platform::keybag::setState({platform::keybag::LockState::Locked, true}).ok());
    platform::keychain::CircleState circle;
    circle.primaryAccountPersonID = "person-tovel";
    circle.circleStatus = platform::keychain::kCircleInCircle;
    ASSERT_TRUE(platform::keychain::writeCircleState(circle).ok());

    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "vessa", "--name", "Vessa"}))
        << "ready: " << wrist_.process.readyLine();
    auto record = pairedRecord(wrist_.pairingID, wrist_.bluetoothID, "Vessa");
    auto capable = ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID,
          ZRDeviceDiffType::set({{ZRDevicePropertyCapabilities,
                                  ZRDevicePropertyDiffType::set(Value(platform::Array{
                                      Value(*Uuid::parse(kMigrationKeyCapability))}))}})}});
    for (const auto& diff : {record, capable}) {
      auto applied = quellind::testing::applyDiff(registry(), diff);
      ASSERT_TRUE(applied.ok()) << applied.error().description();
    }
    auto switched = quellind::testing::switchActiveDevice(registry(), wrist_.pairingID);
    ASSERT_FALSE(switched) << switched->description();
    ASSERT_TRUE(eventually([&] { return phone_.logCount(kLinksReady) > 0; })) << "the messaging links never came up";
  }
  void TearDown() override {
    if (wrist_.process.running()) wrist_.process.stop();
    phone_.stop();
  }

  ZRPairedDeviceRegistry& registry() { return *phone_.registry(); }
  void setLock(platform::keybag::LockState state) {
    ASSERT_TRUE(platform::keybag::setLockState(state).ok());
    platform::notify::post(platform::keybag::kLockStatusNotification);
  }
  std::optional<std::int64_t> recordedRevision() {
    auto collection = registry().getDeviceCollection();
    if (!collection.ok()) return std::nullopt;
    auto device = (*collection.value().collection)[wrist_.pairingID];
    return device ? device->property(ZRDevicePropertyMigrationKeyRevision).valueOrNull().asInt64() : std::nullopt;
  }
  // What the wrist device holds, as its status line shows it ("none" or a digest).
  std::string wristKey() const {
    auto status = wrist_.command("migration status");
    auto at = status.find("key=");
    return at == std::string::npos ? status : status.substr(at + 4, status.find(' ', at) - at - 4);
  }
  static std::string shortHexDigest(const Data& key) {
    auto digest = platform::crypto::sha256(key);
    return platform::hexString(Data(digest.begin(), digest.begin() + 3));
  }
  std::string log() const {
    auto data = files::readFile(phone_.root() / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }

  quellind::testing::QuellindPhone phone_{"quellind-migration-key"};
  Wrist wrist_;
};

TEST_F(QuellindMigrationKeyTest, TheKeyIsMadeAfterUnlockReachesTheWristDeviceOnceAndIsNeverLogged) {
  // Locked: the pusher asks for the key, and none is made.
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kWaitingForUnlock) > 0; })) << log();
  EXPECT_FALSE(files::fileExists(files::devicePath(platform::keychain::kSyncStorePhonePath)));
  EXPECT_EQ(phone_.logCount("KXKeychain: newKeyWithName created key"), 0u);
  EXPECT_EQ(wristKey(), "none");

  setLock(platform::keybag::LockState::Unlocked);
  std::optional<Data> key;
  ASSERT_TRUE(eventually([&] {
    key = KXKeychain::retrieveKeyWithName(kKeyName);
    return key && wristKey() == shortHexDigest(*key);
  })) << "wrist holds " << wristKey() << "\n" << log();
  EXPECT_EQ(key->size(), 32u);

  // The device accepted it and is recorded as holding it: neither an unlock nor a
  // registry change sends it again.
  ASSERT_TRUE(eventually([&] { return recordedRevision() == 1; })) << log();
  ASSERT_EQ(wrist_.command("migration key none").rfind("ok", 0), 0u);
  const auto reasonsBefore = phone_.logCount(kPushReason);
  setLock(platform::keybag::LockState::Locked);
  setLock(platform::keybag::LockState::Unlocked);
  auto renamed = ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{wrist_.pairingID,
        ZRDeviceDiffType::set({{ZRDevicePropertyCapabilities,
                                ZRDevicePropertyDiffType::set(Value(platform::Array{
                                    Value(*Uuid::parse(kMigrationKeyCapability)), Value(Uuid::random())}))}})}});
  ASSERT_TRUE(quellind::testing::applyDiff(registry(), renamed).ok());
  // Two more requests: the collection's observers, queued behind the change, have run.
  ASSERT_TRUE(registry().getDeviceCollection().ok());
  ASSERT_TRUE(registry().getDeviceCollection().ok());
  EXPECT_EQ(phone_.logCount(kPushReason), reasonsBefore) << log();
  EXPECT_EQ(wristKey(), "none");

  // The key's bytes, in any form a log line could carry them, are nowhere in the log.
  const std::string all = log();
  std::string hex = platform::hexString(*key);
  std::string upperHex = hex;
  std::transform(upperHex.begin(), upperHex.end(), upperHex.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const std::string& form : {hex, upperHex, KXBase64Encode(*key), std::string(key->begin(), key->end())}) {
    EXPECT_EQ(all.find(form), std::string::npos) << form;
  }
  EXPECT_EQ(phone_.logCount("KXMigrationKeyPusher: sendKeyWithRemoteObject sending key data digest"), 1u);
}

// Until the device accepts the key, each unlock sends it again.
TEST_F(QuellindMigrationKeyTest, AKeyTheDeviceRefusedIsNotRecordedAndTheNextUnlockSendsItAgain) {
  ASSERT_EQ(wrist_.command("set-key-error 7").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kWaitingForUnlock) > 0; })) << log();
  setLock(platform::keybag::LockState::Unlocked);
  // The backup follows the refused answer (and the tagging) five seconds later.
  ASSERT_TRUE(eventually([&] { return phone_.logCount("Forcing secure backup") > 0; })) << log();
  EXPECT_EQ(recordedRevision(), std::nullopt);
  EXPECT_EQ(wristKey(), "none");

  ASSERT_EQ(wrist_.command("set-key-error 0").rfind("ok", 0), 0u);
  // The pusher reads the lock state when it hears of a change: it must have seen the
  // phone locked for the unlock to be one.
  const auto waiting = phone_.logCount(kWaitingForUnlock);
  setLock(platform::keybag::LockState::Locked);
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kWaitingForUnlock) > waiting; })) << log();
  setLock(platform::keybag::LockState::Unlocked);
  ASSERT_TRUE(eventually([&] { return recordedRevision() == 1; })) << log();
  auto key = KXKeychain::retrieveKeyWithName(kKeyName);
  ASSERT_TRUE(key);
  EXPECT_EQ(wristKey(), shortHexDigest(*key));
  EXPECT_EQ(phone_.logCount("KXMigrationKeyPusher: Sending the key"), 2u);
}

}  // namespace
}  // namespace quellind_migration_key_test
