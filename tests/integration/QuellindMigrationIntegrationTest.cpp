// Real processes on private buses: quellind killed with SIGKILL at each step of a
// migration, then started again on the same device root, rolls that migration back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/registry/migration/KXKeychain.h"
#include "platform/base/Files.h"
#include "platform/crypto/Random.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/SecurePropertyStore.h"
#include "tests/integration/IntegrationHelpers.h"

namespace {

using namespace platform::registry;
using platform::Date;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;
namespace fs = std::filesystem;
using quellind::testing::eventually;
using quellind::testing::Wrist;

constexpr const char* kSettledLine = "Settled: handing the history to the badger";
constexpr const char* kResumedLine = "Resuming migration saga routing slip (rollback)";
constexpr const char* kMessagingIdentifier = "token:wrist-on-another-phone";

class QuellindMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv(files::testing::kKillPointVariable); }
  void TearDown() override { unsetenv(files::testing::kKillPointVariable); }

  void start() { ASSERT_TRUE(phone_.start()); }
  void stop() { phone_.stop(); }
  std::shared_ptr<ZRMutableDeviceCollection> settle() {
    const auto before = phone_.logCount(kSettledLine);
    auto collection = phone_.registry()->getDeviceCollection();
    EXPECT_TRUE(collection.ok()) << collection.error().description();
    EXPECT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > before; })) << "quellind never settled";
    return collection.ok() ? collection.value().collection : nullptr;
  }

  // The state files of a phone whose user agreed to move here a wrist device paired with
  // another phone: its record archived, with consent, its messaging identifier among the
  // secure properties and, when the test has one, the migration key in the keychain as the
  // user's account brought it. Written while quellind does not run; it reads them at start.
  void writeConsentedWristDevice() {
    ZRSecureDevicePropertyStore secure;
    auto reference = secure.storeSecureProperty(Value(kMessagingIdentifier));
    ASSERT_TRUE(reference);
    ZRDevicePropertyDiffs properties = {
        {ZRDevicePropertyPairingID, ZRDevicePropertyDiffType::set(Value(pairingID_))},
        {ZRDevicePropertyBluetoothIdentifier, ZRDevicePropertyDiffType::set(Value(bluetoothID_))},
        {ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value("wrist on another phone"))},
        {ZRDevicePropertyIsArchived, ZRDevicePropertyDiffType::set(Value(true))},
        {ZRDevicePropertyMigrationConsent, ZRDevicePropertyDiffType::set(Value(true))},
        {ZRDevicePropertyMigrationConsentDate, ZRDevicePropertyDiffType::set(Value(Date::now()))},
        {ZRDevicePropertyMigrationCount, ZRDevicePropertyDiffType::set(Value(1))},
        {ZRDevicePropertyMigrationRVXCloudIdentifier, ZRDevicePropertyDiffType::set(reference->value())},
    };
    auto history = ZRDeviceCollectionHistory::create();
    history->applyDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{pairingID_, ZRDeviceDiffType::set(std::move(properties))}}));
    before_ = (*history->deviceCollection())[pairingID_]->copy();
    fs::create_directories(phone_.stateDirectory());
    auto write = [&](const platform::archive::Codable& root, const char* name) {
      auto data = platform::archive::KeyedArchiver::archivedData(root);
      return data.ok() && files::writeAtomically(phone_.stateDirectory() / name, *data, files::DataProtection::None).ok();
    };
    ASSERT_TRUE(write(*history, "history.plist"));
    ASSERT_TRUE(write(secure, "historySecureProperties.plist"));
    if (key_) {
      setenv("DEVICE_ROOT", phone_.root().c_str(), 1);
      bool stored = quellind::migration::KXKeychain::storeKeyWithData(*key_, "migration");
      unsetenv("DEVICE_ROOT");
      ASSERT_TRUE(stored);
    }
  }

  // quellind, started with a kill point set, begins the migration and dies at the point.
  void beginAndExpectKill() {
    settle();
    auto begun = phone_.registry()->call(method::kBeginMigration, {Value(pairingID_)});
    (void)begun;  // quellind dies before it answers
    EXPECT_TRUE(eventually([&] { return phone_.quellindPid() == 0; }, 60.0)) << "the kill point was not reached";
    EXPECT_TRUE(files::fileExists(archive())) << "killed with no migration on disk";
  }

  // quellind starts again and rolls the migration back: no archive, the record as it was.
  void restartAndExpectRollback() {
    const auto resumedBefore = phone_.logCount(kResumedLine);
    start();
    settle();
    EXPECT_TRUE(eventually([&] { return phone_.logCount(kResumedLine) > resumedBefore; })) << "no rollback at the start";
    EXPECT_TRUE(eventually([&] { return !files::fileExists(archive()); })) << "the rollback did not finish";
    auto collection = phone_.registry()->getDeviceCollection();
    ASSERT_TRUE(collection.ok());
    auto device = (*collection.value().collection)[pairingID_];
    ASSERT_TRUE(device);
    // The switch to the device before the migration may stay; what the migration changed is undone.
    for (const char* key : {ZRDevicePropertyIsPaired, ZRDevicePropertyIsArchived, ZRDevicePropertyBluetoothIdentifier,
                            ZRDevicePropertyMigrationCount, ZRDevicePropertyMigrationConsent}) {
      EXPECT_EQ(device->property(key).valueOrNull(), before_->property(key).valueOrNull()) << key;
    }
    stop();
  }

  fs::path archive() const { return phone_.stateDirectory() / "MigrationRoutingSlip.archive"; }

  quellind::testing::QuellindPhone phone_{"quellind-migration"};
  std::optional<platform::Data> key_;
  Uuid pairingID_ = Uuid::random();
  Uuid bluetoothID_ = Uuid::random();
  std::shared_ptr<ZRMutableDevice> before_;
};

// The steps a phone reaches with its records, links and helper alone, before the wrist
// device on the radio is needed.
TEST_F(QuellindMigrationTest, AKillBeforeTheBluetoothPairingIsRolledBackAtTheNextStart) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  const std::vector<std::string> killPoints = {
      "write:MigrationRoutingSlip.archive:renamed",
      "quellind:migration-step:startAdvertising",
      "quellind:migration-step:pairBluetooth",
  };
  writeConsentedWristDevice();
  for (const auto& point : killPoints) {
    SCOPED_TRACE(point);
    setenv(files::testing::kKillPointVariable, point.c_str(), 1);
    start();
    beginAndExpectKill();
    unsetenv(files::testing::kKillPointVariable);
    stop();
    restartAndExpectRollback();
  }
}

// The steps after the Bluetooth pairing, with a wrist device on the radio that consents.
class QuellindMigrationWithWristTest : public QuellindMigrationTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    if (wrist_.process.running()) wrist_.process.stop();
    QuellindMigrationTest::TearDown();
  }
  Wrist wrist_;
};

TEST_P(QuellindMigrationWithWristTest, AKillAtTheStepIsRolledBackAtTheNextStart) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  // Set before the bus starts, so that quellind is started with it.
  setenv(files::testing::kKillPointVariable, (std::string("quellind:migration-step:") + GetParam()).c_str(), 1);
  start();
  ASSERT_TRUE(wrist_.process.start({WRIST_SIM_PATH, "--host-name", "wrist", "--name", "Test Watch"}));
  auto uuid = Uuid::parse(wrist_.process.readyField("uuid"));
  ASSERT_TRUE(uuid);
  bluetoothID_ = *uuid;
  wrist_.control = wrist_.process.readyField("control");
  key_ = platform::crypto::randomBytes(32).value();
  ASSERT_EQ(wrist_.command("migration key " + platform::hexString(*key_)).rfind("ok", 0), 0u);
  writeConsentedWristDevice();
  beginAndExpectKill();
  unsetenv(files::testing::kKillPointVariable);
  // The Bluetooth pairing ran with the challenge, and the wrist device let its former phone go.
  const auto status = wrist_.command("migration status");
  EXPECT_NE(status.find("challenge=verified"), std::string::npos) << status;
  EXPECT_NE(status.find("former-phone=forgotten"), std::string::npos) << status;
  wrist_.process.stop();
  stop();
  restartAndExpectRollback();
  EXPECT_EQ(phone_.logCount("was not able to unpair"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Steps, QuellindMigrationWithWristTest,
                         ::testing::Values("checkIfVeskRegistryIsBusy", "disableDaemons", "switchToCheckState",
                                           "quarantine", "createUpdateDiff", "updateDevice", "pairRVX"));

}  // namespace
