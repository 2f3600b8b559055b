// Real processes on private buses: the phone holds the archived, consented record of a wrist
// device that another phone is paired with, and the migration key its account brought.
// Nobody asks quellind to migrate: once the phone is usable its auto-trigger asks the
// device over the cloud service to advertise, finds it on the radio and migrates it.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "daemons/registry/migration/KXKeychain.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/crypto/Random.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/SecurePropertyStore.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"
#include "tools/wrist-sim/Identity.h"

namespace quellind_migration_autotrigger_test {
namespace {

using namespace platform::registry;
using platform::Date;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;
namespace keybag = platform::keybag;
using quellind::testing::eventually;
using quellind::testing::kSettledLine;
using quellind::testing::Wrist;

constexpr const char* kMigrationKeyCapability = "119C9267-C24D-4FC3-8FE9-2D394943F2E6";
constexpr const char* kMigrated = "Saga transaction completed execution without errors.";
constexpr const char* kMigrationStepAsks = "KXSagaTransactionRequestMigration: sending migration request";
constexpr const char* kLockedOut = "because of lockout time interval";
constexpr const char* kCloudListed = "service com.orvek.private.velmet.bluetoothregistry.cloud name";
constexpr const char* kTriggerDecided = "+migrationAutoTrigger";

// A wrist device of the user's account, paired with another phone, and the phone's record
// of it. Only a record with the migration key's capability and revision is migratable.
struct AccountWrist {
  AccountWrist() { wrist.bluetoothID = Uuid::random(); }
  Wrist wrist;
  Uuid pairingID = Uuid::random();
  bool migratable = true;

  std::string messagingIdentifier() const {
    wristsim::Identity identity;
    identity.bluetoothUUID = wrist.bluetoothID;
    return identity.uniqueIDOverride();
  }

  std::size_t requests() const {
    const auto status = wrist.command("migration status");
    const auto at = status.find("requests=");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 9));
  }
};

class QuellindMigrationAutoTriggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto* device : {&first_, &second_}) {
      if (device->wrist.process.running()) device->wrist.process.stop();
    }
    phone_.stop();
  }

  // Starts the wrist device, which holds the migration key; off the radio it plays the
  // device's Bluetooth UUID when it has one.
  void startWrist(AccountWrist& device, const char* name, bool radio) {
    std::vector<std::string> arguments = {WRIST_SIM_PATH, "--host-name", name, "--name", name};
    if (!radio) arguments.insert(arguments.end(), {"--no-radio", "--bluetooth-uuid", device.wrist.bluetoothID.string()});
    ASSERT_TRUE(device.wrist.process.start(arguments)) << device.wrist.process.readyLine();
    auto uuid = Uuid::parse(device.wrist.process.readyField("uuid"));
    ASSERT_TRUE(uuid);
    device.wrist.bluetoothID = *uuid;
    device.wrist.control = device.wrist.process.readyField("control");
    ASSERT_EQ(device.wrist.command("migration key " + platform::hexString(key_)).rfind("ok", 0), 0u);
  }

  // The records, their messaging identifiers and the key in the keychain, written while
  // quellind does not run; it reads them at its start.
  void writeRecords(std::initializer_list<const AccountWrist*> devices) {
    ZRSecureDevicePropertyStore secure;
    ZRDeviceDiffs diffs;
    for (const auto* device : devices) {
      auto reference = secure.storeSecureProperty(Value(device->messagingIdentifier()));
      ASSERT_TRUE(reference);
      ZRDevicePropertyDiffs properties = {
          {ZRDevicePropertyPairingID, ZRDevicePropertyDiffType::set(Value(device->pairingID))},
          {ZRDevicePropertyBluetoothIdentifier, ZRDevicePropertyDiffType::set(Value(device->wrist.bluetoothID))},
          {ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value("wrist on another phone"))},
          {ZRDevicePropertyIsArchived, ZRDevicePropertyDiffType::set(Value(true))},
          {ZRDevicePropertyLastInactiveDate, ZRDevicePropertyDiffType::set(Value(Date::now()))},
          {ZRDevicePropertyPairedDate, ZRDevicePropertyDiffType::set(Value(Date::now()))},
          {ZRDevicePropertyMigrationConsent, ZRDevicePropertyDiffType::set(Value(true))},
          {ZRDevicePropertyMigrationConsentDate, ZRDevicePropertyDiffType::set(Value(Date::now()))},
          {ZRDevicePropertyMigrationCount, ZRDevicePropertyDiffType::set(Value(1))},
          {ZRDevicePropertyMigrationRVXCloudIdentifier, ZRDevicePropertyDiffType::set(reference->value())},
      };
      if (device->migratable) {
        properties[ZRDevicePropertyCapabilities] =
            ZRDevicePropertyDiffType::set(Value(platform::Array{Value(*Uuid::parse(kMigrationKeyCapability))}));
        properties[ZRDevicePropertyMigrationKeyRevision] = ZRDevicePropertyDiffType::set(Value(1));
      }
      diffs[device->pairingID] = ZRDeviceDiffType::set(std::move(properties));
    }
    auto history = ZRDeviceCollectionHistory::create();
    history->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs)));
    std::filesystem::create_directories(phone_.stateDirectory());
    auto write = [&](const platform::archive::Codable& root, const char* name) {
      auto data = platform::archive::KeyedArchiver::archivedData(root);
      return data.ok() && files::writeAtomically(phone_.stateDirectory() / name, *data, files::DataProtection::None).ok();
    };
    ASSERT_TRUE(write(*history, "history.plist"));
    ASSERT_TRUE(write(secure, "historySecureProperties.plist"));
    ASSERT_TRUE(quellind::migration::KXKeychain::storeKeyWithData(key_, "migration"));
  }

  // quellind starts at the first request of a client. Right after a kill the bus may still
  // hand a request to the one that is gone; it is asked again.
  void startQuellind() {
    ASSERT_TRUE(eventually([&] { return phone_.registry()->getDeviceCollection().ok(); }));
  }

  void setLock(keybag::LockState state) {
    ASSERT_TRUE(keybag::setLockState(state).ok());
    platform::notify::post(keybag::kLockStatusNotification);
  }

  std::shared_ptr<ZRMutableDevice> record(const Uuid& pairingID) {
    auto collection = phone_.registry()->getDeviceCollection();
    return collection.ok() ? (*collection.value().collection)[pairingID] : nullptr;
  }

  std::string logTail() const {
    auto data = files::readFile(phone_.root() / "var/log/quellind.log");
    const std::string all = data.ok() ? std::string(data->begin(), data->end()) : std::string();
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }

  quellind::testing::QuellindPhone phone_{"quellind-autotrigger"};
  platform::Data key_ = platform::crypto::randomBytes(32).value();
  AccountWrist first_;
  AccountWrist second_;
};

// Locked, the phone starts nothing; the unlock asks the device, which comes on the air, and
// the migration it finds runs to its end with no client asking.
TEST_F(QuellindMigrationAutoTriggerTest, AnUnlockAsksTheWristToAdvertiseAndMigratesItWhenFound) {
  ASSERT_TRUE(phone_.start());
  startWrist(first_, "wrist", true);
  ASSERT_EQ(first_.wrist.command("advertise off").rfind("ok", 0), 0u);
  writeRecords({&first_});
  ASSERT_TRUE(keybag::setState({keybag::LockState::Locked, true}).ok());
  startQuellind();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kCloudListed) > 0; }))
      << "quellind's cloud service never listed the wrist device\n" << logTail();
  // The trigger is made once the launch has settled; its first decision, taken while locked,
  // holds its transaction.
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kTriggerDecided) > 0; }))
      << "the auto-trigger never looked at the migratable device\n" << logTail();
  // The registry queue has run the trigger's reaction to the list by the time it answers.
  ASSERT_TRUE(record(first_.pairingID));
  EXPECT_EQ(first_.requests(), 0u) << "asked while locked";
  EXPECT_NE(first_.wrist.command("status").find("advertising=no"), std::string::npos);

  setLock(keybag::LockState::Unlocked);
  // The device comes on the air at once and the migration's first step asks it again, which
  // can follow the first request within a few milliseconds.
  ASSERT_TRUE(eventually([&] { return first_.requests() >= 1; })) << logTail();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kMigrated) == 1; }, 120.0)) << logTail();

  auto device = record(first_.pairingID);
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->property(ZRDevicePropertyIsPaired).valueOrNull().boolValue());
  EXPECT_FALSE(device->property(ZRDevicePropertyIsArchived).valueOrNull().boolValue());
  EXPECT_EQ(device->property(ZRDevicePropertyMigrationCount).valueOrNull().int64Value(0), 2);
  EXPECT_TRUE(eventually([&] { return quellind::testing::stateMachineOnDisk(phone_.root()) == "paired"; }));
  const auto status = first_.wrist.command("migration status");
  EXPECT_NE(status.find("challenge=verified"), std::string::npos) << status;
  EXPECT_NE(status.find("former-phone=forgotten"), std::string::npos) << status;
  EXPECT_NE(status.find("completion=0"), std::string::npos) << status;
  // The device's answer forces another attempt while the migration runs: it starts none
  // and asks nothing. The migration's own first step asks the device once more.
  EXPECT_EQ(phone_.logCount(kMigrated), 1u);
  EXPECT_EQ(phone_.logCount(kMigrationStepAsks), 1u);
  EXPECT_EQ(first_.requests(), 2u);
}

// Nothing on the radio answers, so no migration starts. The device that answered is not
// asked again within the day, not by the attempt its answer forces nor by a quellind
// started afresh; a device whose record is not migratable is never asked at all.
TEST_F(QuellindMigrationAutoTriggerTest, AnAnsweredDeviceIsNotAskedAgainWithinTheDayAndAnUnmigratableOneNever) {
  ASSERT_TRUE(phone_.start());
  startWrist(first_, "first", false);
  second_.migratable = false;
  startWrist(second_, "second", false);
  writeRecords({&first_, &second_});
  startQuellind();

  ASSERT_TRUE(eventually([&] { return first_.requests() == 1; })) << logTail();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kLockedOut) > 0; }))
      << "the answer forced no further attempt\n" << logTail();
  EXPECT_EQ(first_.requests(), 1u);

  const pid_t before = phone_.quellindPid();
  ASSERT_GT(before, 0);
  // Killed, as the system may stop it at any time: the stored answers are all it keeps.
  ASSERT_EQ(::kill(before, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return phone_.quellindPid() != before; }));
  const auto lockedOutBefore = phone_.logCount(kLockedOut);
  startQuellind();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kLockedOut) > lockedOutBefore; }))
      << "the new quellind made no attempt\n" << logTail();
  EXPECT_EQ(first_.requests(), 1u);
  EXPECT_EQ(second_.requests(), 0u);
  EXPECT_EQ(phone_.logCount(second_.messagingIdentifier() + " because"), 0u);
  EXPECT_EQ(phone_.logCount(kMigrated), 0u);
}

// A device that comes online only after quellind has made its attempt: the change of the
// cloud service's device list alone forces the next one, which asks it.
TEST_F(QuellindMigrationAutoTriggerTest, AWristDeviceThatComesOnlineLaterIsAskedAtOnce) {
  ASSERT_TRUE(phone_.start());
  writeRecords({&first_});
  startQuellind();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > 0; })) << logTail();
  startWrist(first_, "late", false);
  ASSERT_TRUE(eventually([&] { return first_.requests() == 1; })) << logTail();
}

// A trigger armed for a migratable device keeps quellind up for as long as the device is
// there, which may be for ever: a SIGTERM still ends it (nothing here kills it after a grace
// period), and its next start finds the record as it was.
TEST_F(QuellindMigrationAutoTriggerTest, ASigtermEndsQuellindWhileItsTriggerWatchesForTheDevice) {
  ASSERT_TRUE(phone_.start());
  writeRecords({&first_});
  ASSERT_TRUE(keybag::setState({keybag::LockState::Locked, true}).ok());
  startQuellind();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kTriggerDecided) > 0; }))
      << "the auto-trigger never looked at the migratable device\n" << logTail();
  const pid_t pid = phone_.quellindPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // Another client may start a new quellind on the bus at once: only the one signalled counts.
  EXPECT_TRUE(eventually([&] { return phone_.quellindPid() != pid; }))
      << "the armed trigger held the SIGTERM back\n" << logTail();
  startQuellind();
  auto device = record(first_.pairingID);
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->property(ZRDevicePropertyIsArchived).valueOrNull().boolValue());
  EXPECT_TRUE(device->property(ZRDevicePropertyMigrationConsent).valueOrNull().boolValue());
}

}  // namespace
}  // namespace quellind_migration_autotrigger_test
