// Real processes on private buses: quellind killed with SIGKILL at each step of a
// migration, then started again on the same device root, rolls that migration back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/Files.h"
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

  // A phone whose user agreed to move here a wrist device paired with another phone: its
  // record archived, with consent, and its messaging identifier among the secure properties.
  void prepareConsentedWristDevice() {
    start();
    settle();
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
    auto applied = phone_.registry()->callPrivate(
        method::kApplyDiff, {encodeDiff(ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
                                {{pairingID_, ZRDeviceDiffType::set(std::move(properties))}}))});
    ASSERT_TRUE(applied.ok());
    ASSERT_TRUE(applied.value().empty()) << "the record was not saved";
    stop();
    // The secure properties as the daemon keeps them, read at its next start.
    auto data = platform::archive::KeyedArchiver::archivedData(secure);
    ASSERT_TRUE(data.ok());
    ASSERT_TRUE(files::writeAtomically(phone_.stateDirectory() / "historySecureProperties.plist", *data,
                                       files::DataProtection::None)
                    .ok());
    start();
    auto collection = settle();
    ASSERT_TRUE(collection && (*collection)[pairingID_]);
    before_ = (*collection)[pairingID_]->copy();
    stop();
  }

  fs::path archive() const { return phone_.stateDirectory() / "MigrationRoutingSlip.archive"; }

  quellind::testing::QuellindPhone phone_{"quellind-migration"};
  Uuid pairingID_ = Uuid::random();
  Uuid bluetoothID_ = Uuid::random();
  std::shared_ptr<ZRMutableDevice> before_;
};

// Where quellind is killed. The steps after the Bluetooth pairing need the wrist device on
// the radio; these are the ones a phone reaches with its records, links and helper alone.
TEST_F(QuellindMigrationTest, AKillAtEachStepIsRolledBackAtTheNextStart) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  const std::vector<std::string> killPoints = {
      "write:MigrationRoutingSlip.archive:renamed",
      "quellind:migration-step:startAdvertising",
      "quellind:migration-step:pairBluetooth",
  };
  prepareConsentedWristDevice();
  for (const auto& point : killPoints) {
    SCOPED_TRACE(point);
    const auto resumedBefore = phone_.logCount(kResumedLine);
    setenv(files::testing::kKillPointVariable, point.c_str(), 1);
    start();
    settle();
    auto begun = phone_.registry()->call(method::kBeginMigration, {Value(pairingID_)});
    (void)begun;  // quellind dies before it answers
    EXPECT_TRUE(eventually([&] { return phone_.quellindPid() == 0; })) << "the kill point was not reached";
    EXPECT_TRUE(files::fileExists(archive())) << "killed with no migration on disk";
    unsetenv(files::testing::kKillPointVariable);
    stop();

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
}

}  // namespace
