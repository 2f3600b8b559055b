// Real processes on private buses: a migration of a wrist device paired with another phone
// runs to its end against wrist-sim, and quellind killed with SIGKILL at each step of a
// migration, then started again on the same device root, rolls that migration back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/migration/KXKeychain.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Random.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/SecurePropertyStore.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"
#include "tools/wrist-sim/Identity.h"

namespace quellind_migration_test {
namespace {

using namespace platform::registry;
using platform::Date;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;
namespace fs = std::filesystem;
using quellind::testing::eventually;
using quellind::testing::kSettledLine;
using quellind::testing::Wrist;

constexpr const char* kResumedLine = "Resuming migration saga routing slip (rollback)";
constexpr const char* kMachineReleasedLine = "State machine started up: the stored state was released with";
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
    auto reference = secure.storeSecureProperty(Value(messagingIdentifier_));
    ASSERT_TRUE(reference);
    ZRDevicePropertyDiffs properties = {
        {ZRDevicePropertyPairingID, ZRDevicePropertyDiffType::set(Value(pairingID_))},
        {ZRDevicePropertyBluetoothIdentifier, ZRDevicePropertyDiffType::set(Value(bluetoothID_))},
        {ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value("wrist on another phone"))},
        {ZRDevicePropertyIsArchived, ZRDevicePropertyDiffType::set(Value(true))},
        // Archived now, as a restore archives it: not stale, so quellind does not unpair it.
        {ZRDevicePropertyLastInactiveDate, ZRDevicePropertyDiffType::set(Value(Date::now()))},
        {ZRDevicePropertyMigrationConsent, ZRDevicePropertyDiffType::set(Value(true))},
        {ZRDevicePropertyMigrationConsentDate, ZRDevicePropertyDiffType::set(Value(Date::now()))},
        {ZRDevicePropertyMigrationCount, ZRDevicePropertyDiffType::set(Value(1))},
        {ZRDevicePropertyMigrationRVXCloudIdentifier, ZRDevicePropertyDiffType::set(reference->value())},
    };
    if (!consentInRecord_) {
      properties.erase(ZRDevicePropertyMigrationConsent);
      properties.erase(ZRDevicePropertyMigrationConsentDate);
      // Movable: it holds the account's migration key, as a restore brings it.
      properties[ZRDevicePropertyCapabilities] =
          ZRDevicePropertyDiffType::set(Value(platform::Array{Value(*Uuid::parse(ZRDeviceCapabilityMigrationKey))}));
      properties[ZRDevicePropertyMigrationKeyRevision] = ZRDevicePropertyDiffType::set(Value(1));
    }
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
  // The bus may start it again at once for another of its clients: the one that was
  // started with the kill point is gone, and a migration was on disk when it died.
  void beginAndExpectKill() {
    settle();
    const pid_t killed = phone_.quellindPid();
    resumedBeforeKill_ = phone_.logCount(kResumedLine);
    auto begun = phone_.registry()->service().call(ZRPublicService::kBeginMigration, std::optional<Uuid>(pairingID_));
    (void)begun;  // quellind dies before it answers
    EXPECT_TRUE(eventually([&] { return phone_.quellindPid() != killed; }, 60.0)) << "the kill point was not reached";
    EXPECT_TRUE(files::fileExists(archive()) || phone_.logCount(kResumedLine) > resumedBeforeKill_)
        << "killed with no migration on disk";
  }

  // quellind starts again and rolls the migration back: no archive, the record as it was.
  // A held pairing machine resumes only after the rollback's end (the archive's removal), so
  // quellind is stopped once it did, not in between.
  void restartAndExpectRollback(bool machineHeld = false) {
    start();
    settle();
    EXPECT_TRUE(eventually([&] { return phone_.logCount(kResumedLine) > resumedBeforeKill_; }))
        << "no rollback at the start";
    EXPECT_TRUE(eventually([&] { return !files::fileExists(archive()); })) << "the rollback did not finish";
    if (machineHeld) {
      EXPECT_TRUE(eventually([&] { return phone_.logCount(kMachineReleasedLine) > 0; }))
          << "the held machine did not resume with the rollback's release";
    }
    expectTheRecordAsBefore();
    stop();
  }

  // The switch to the device before the migration may stay; what the migration changed is undone.
  void expectTheRecordAsBefore() {
    auto collection = phone_.registry()->getDeviceCollection();
    ASSERT_TRUE(collection.ok());
    auto device = (*collection.value().collection)[pairingID_];
    ASSERT_TRUE(device);
    for (const char* key : {ZRDevicePropertyIsPaired, ZRDevicePropertyIsArchived, ZRDevicePropertyBluetoothIdentifier,
                            ZRDevicePropertyMigrationCount, ZRDevicePropertyMigrationConsent}) {
      EXPECT_EQ(device->property(key).valueOrNull(), before_->property(key).valueOrNull()) << key;
    }
  }

  fs::path archive() const { return phone_.stateDirectory() / "MigrationRoutingSlip.archive"; }

  quellind::testing::QuellindPhone phone_{"quellind-migration"};
  std::optional<platform::Data> key_;
  std::size_t resumedBeforeKill_ = 0;
  // Whether the user agreed to the move before the restore; otherwise the record is
  // movable and waits for the user's word here.
  bool consentInRecord_ = true;
  // Where the cloud messaging service finds the wrist device.
  std::string messagingIdentifier_ = kMessagingIdentifier;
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

// A wrist device on the radio that consents, holding the migration key the phone's
// keychain holds.
class QuellindMigrationWithWristTest : public QuellindMigrationTest {
 protected:
  void TearDown() override {
    if (wrist_.process.running()) wrist_.process.stop();
    QuellindMigrationTest::TearDown();
  }

  // Starts the bus (and so quellind, with the environment of the moment) and the wrist
  // device, and writes the phone's record of it.
  void startWithWrist() {
    start();
    ASSERT_TRUE(wrist_.process.start({WRIST_SIM_PATH, "--host-name", "wrist", "--name", "Test Watch"}));
    auto uuid = Uuid::parse(wrist_.process.readyField("uuid"));
    ASSERT_TRUE(uuid);
    bluetoothID_ = *uuid;
    wristsim::Identity identity;
    identity.bluetoothUUID = *uuid;
    messagingIdentifier_ = identity.uniqueIDOverride();
    wrist_.control = wrist_.process.readyField("control");
    key_ = platform::crypto::randomBytes(32).value();
    ASSERT_EQ(wrist_.command("migration key " + platform::hexString(*key_)).rfind("ok", 0), 0u);
    writeConsentedWristDevice();
  }

  // The Bluetooth pairing ran with the challenge, and the wrist device let its former phone go.
  void expectWristMigratedHere() {
    const auto status = wrist_.command("migration status");
    EXPECT_NE(status.find("challenge=verified"), std::string::npos) << status;
    EXPECT_NE(status.find("former-phone=forgotten"), std::string::npos) << status;
  }

  // The device the state machine of quellind's active slot belongs to, as last written.
  std::optional<Uuid> activeMachineDeviceID() const {
    auto data = files::readFile(phone_.stateDirectory() / "activeStateMachine.plist");
    if (!data.ok()) return std::nullopt;
    auto machine = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<quellind::pairing::ZRStateMachine>(*data);
    return machine.ok() && *machine ? (*machine)->deviceID() : std::nullopt;
  }

  // The steps whose forward run or rollback ended, in the order they ended.
  std::vector<std::string> completedSteps() const {
    constexpr std::string_view kLine = "Call to transactionDidComplete from ";
    const std::string all = logText();
    std::vector<std::string> steps;
    for (auto at = all.find(kLine); at != std::string::npos; at = all.find(kLine, at + 1)) {
      const auto begin = at + kLine.size();
      steps.push_back(all.substr(begin, all.find_first_of(" \n", begin) - begin));
    }
    return steps;
  }

  std::string logText() const {
    auto data = files::readFile(phone_.root() / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::string logTail() const {
    const std::string all = logText();
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }

  Wrist wrist_;
};

TEST_F(QuellindMigrationWithWristTest, AMigrationRunsToTheEndAndLeavesTheDevicePairedHere) {
  startWithWrist();
  settle();
  // The answer comes when the whole slip has run; a client of its own waits for it.
  auto client = ZRPairedDeviceRegistry::create(std::chrono::seconds(100));
  auto answer = client->service().call(ZRPublicService::kBeginMigration, std::optional<Uuid>(pairingID_));
  ASSERT_TRUE(answer.ok()) << answer.error().description() << "\n" << logTail();

  EXPECT_FALSE(files::fileExists(archive()));
  EXPECT_EQ(phone_.logCount("Saga transaction completed execution without errors."), 1u);
  auto collection = phone_.registry()->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto device = (*collection.value().collection)[pairingID_];
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->property(ZRDevicePropertyIsPaired).valueOrNull().boolValue());
  EXPECT_TRUE(device->property(ZRDevicePropertyIsActive).valueOrNull().boolValue());
  EXPECT_FALSE(device->property(ZRDevicePropertyIsArchived).valueOrNull().boolValue());
  EXPECT_EQ(device->property(ZRDevicePropertyBluetoothIdentifier).valueOrNull(), Value(bluetoothID_));
  EXPECT_EQ(device->property(ZRDevicePropertyMigrationCount).valueOrNull().int64Value(0), 2);
  EXPECT_TRUE(eventually([&] { return quellind::testing::stateMachineOnDisk(phone_.root()) == "paired"; }))
      << quellind::testing::stateMachineOnDisk(phone_.root()) << "\n" << logTail();
  EXPECT_EQ(activeMachineDeviceID(), pairingID_);

  // The device reported its side done. (The link service has no cloud path to a device it
  // has not paired, so the request to advertise never reaches it; it advertises anyway.)
  expectWristMigratedHere();
  const auto status = wrist_.command("migration status");
  EXPECT_NE(status.find("completion=0"), std::string::npos) << status;
  EXPECT_EQ(phone_.logCount("Switch before migration ended with"), 0u);

  // The record keeps its consent; a request that comes once the device is paired here (another
  // client's, sent as the first one ended) starts no second migration over it.
  auto late = client->service().call(ZRPublicService::kBeginMigration, std::optional<Uuid>(pairingID_));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().code(), 1100) << late.error().description();
  EXPECT_EQ(phone_.logCount("KXPhoneMigrator: beginning migration of"), 1u);
  EXPECT_EQ(quellind::testing::stateMachineOnDisk(phone_.root()), "paired");
}

// The wrist device reports that its side failed: every step before the wait is rolled
// back, newest first, and the phone is left as it was.
TEST_F(QuellindMigrationWithWristTest, AFailureReportedByTheWristRollsTheStepsBackNewestFirst) {
  startWithWrist();
  ASSERT_EQ(wrist_.command("migration fail completion").rfind("ok", 0), 0u);
  settle();
  auto client = ZRPairedDeviceRegistry::create(std::chrono::seconds(100));
  auto answer = client->service().call(ZRPublicService::kBeginMigration, std::optional<Uuid>(pairingID_));
  ASSERT_FALSE(answer.ok()) << logTail();
  // The slip's error, not the transport's: the request was served and its migration failed.
  const auto& error = answer.error();
  EXPECT_EQ(error.domain(), "com.orvek.veskregistry.saga.KXSagaTransactionWaitForWatchCompletionErrorDomain");
  EXPECT_EQ(error.code(), 1);

  const std::vector<std::string> forward = {
      "KXSagaTransactionRequestMigration",
      "KXSagaTransactionPairing",
      "KXSagaTransactionCheckIfVeskRegistryIsBusy",
      "KXSagaTransactionSetDaemonsEnabled",
      "KXSagaTransactionSwitchToCheckState",
      "KXSagaTransactionQuarantineFiles",
      "KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice",
      "KXSagaTransactionApplyDiff",
      "KXSagaTransactionPairRVXDevice",
      "KXSagaTransactionSwitchToCheckState",
  };
  std::vector<std::string> expected = forward;
  expected.push_back("KXSagaTransactionWaitForWatchCompletion");
  expected.insert(expected.end(), forward.rbegin(), forward.rend());
  EXPECT_EQ(completedSteps(), expected);
  EXPECT_EQ(phone_.logCount("Saga transaction encountered errors during execution and was rolled back!"), 1u);

  EXPECT_FALSE(files::fileExists(archive()));
  expectTheRecordAsBefore();
  EXPECT_EQ(phone_.logCount("was not able to unpair"), 0u);
  EXPECT_NE(wrist_.command("migration status").find("completion=1"), std::string::npos);
}

// The phone takes the other side of the Bluetooth pairing: it advertises under the
// migration name and offers its out-of-band key sealed with the migration key; wrist-sim,
// as the central, opens it, pairs, and the migration runs to its end.
TEST_F(QuellindMigrationWithWristTest, WithThePhoneAdvertisingTheWristPairsWithItAndTheMigrationEnds) {
  setenv("DEVICE_ROOT", phone_.root().c_str(), 1);
  auto& defaults = platform::UserDefaults::shared();
  const bool set = defaults.setAppValue("MigrationPhoneAdvertises", Value(true), "com.orvek.quellind").ok() &&
                   defaults.setAppValue("RVXAdvertiseMigrationWithNameEnabled", Value(true), "com.orvek.quellind").ok();
  unsetenv("DEVICE_ROOT");
  ASSERT_TRUE(set);
  startWithWrist();
  ASSERT_EQ(wrist_.command("migration pair-phone migration").rfind("ok", 0), 0u);
  settle();
  auto client = ZRPairedDeviceRegistry::create(std::chrono::seconds(100));
  auto answer = client->service().call(ZRPublicService::kBeginMigration, std::optional<Uuid>(pairingID_));
  ASSERT_TRUE(answer.ok()) << answer.error().description() << "\n" << wrist_.command("migration status") << "\n"
                           << logTail();
  EXPECT_EQ(phone_.logCount("Saga transaction completed execution without errors."), 1u);
  const auto status = wrist_.command("migration status");
  EXPECT_NE(status.find("central=paired"), std::string::npos) << status;
  EXPECT_NE(status.find("former-phone=forgotten"), std::string::npos) << status;
  EXPECT_NE(status.find("reads=0"), std::string::npos) << "the phone read the wrist's record: " << status;
  auto collection = phone_.registry()->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto device = (*collection.value().collection)[pairingID_];
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->property(ZRDevicePropertyIsPaired).valueOrNull().boolValue());
  EXPECT_FALSE(device->property(ZRDevicePropertyIsArchived).valueOrNull().boolValue());
  EXPECT_TRUE(eventually([&] { return quellind::testing::stateMachineOnDisk(phone_.root()) == "paired"; }))
      << quellind::testing::stateMachineOnDisk(phone_.root()) << "\n" << logTail();
}

// A watch is paired and active here when the user agrees to move a second one, a watch of
// the account still paired with another phone: quellind moves the second one here at the
// user's word (no retry, no wait for a later attempt), and the first stays paired.
TEST_F(QuellindMigrationWithWristTest, AConsentGivenWhileAnotherWatchIsPairedMovesTheWatchHere) {
  consentInRecord_ = false;
  startWithWrist();
  settle();
  // The watch paired here, in the link service of this phone's device root.
  Wrist paired;
  setenv("DEVICE_ROOT", phone_.root().c_str(), 1);
  const bool started = paired.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "alder", "--name", "Alder"});
  auto record = quellind::testing::pairedRecord(paired.pairingID, paired.bluetoothID, "Alder", true, true);
  unsetenv("DEVICE_ROOT");
  ASSERT_TRUE(started) << paired.process.readyLine();
  auto applied = quellind::testing::applyDiff(*phone_.registry(), record);
  ASSERT_TRUE(applied.ok()) << applied.error().description();
  auto activeIs = [&](const Uuid& pairingID) {
    auto collection = phone_.registry()->getDeviceCollection();
    if (!collection.ok()) return false;
    auto device = (*collection.value().collection)[pairingID];
    return device && device->property(ZRDevicePropertyIsPaired).valueOrNull().boolValue() &&
           device->property(ZRDevicePropertyIsActive).valueOrNull().boolValue() &&
           !device->property(ZRDevicePropertyIsArchived).valueOrNull().boolValue();
  };
  ASSERT_TRUE(eventually([&] { return activeIs(paired.pairingID); })) << logTail();
  EXPECT_EQ(phone_.logCount("KXPhoneMigrator: beginning migration of"), 0u) << "moved before the user's word";

  auto consented = phone_.registry()->privateService().call(ZRPrivateService::kSetMigrationConsented, true,
                                                     std::optional<Uuid>(pairingID_));
  ASSERT_TRUE(consented.ok()) << consented.error().description();
  // The whole move, well short of the messaging pairing's own limit, after which the
  // slip would roll back and a later attempt find the registry busy.
  ASSERT_TRUE(eventually([&] { return phone_.logCount("Migration completed: ") > 0; }, 150.0)) << logTail();
  EXPECT_EQ(phone_.logCount("Saga transaction completed execution without errors."), 1u) << logTail();
  EXPECT_EQ(phone_.logCount("VeskRegistry is busy"), 0u) << logTail();
  EXPECT_TRUE(eventually([&] { return activeIs(pairingID_); })) << logTail();
  expectWristMigratedHere();
  auto collection = phone_.registry()->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto first = (*collection.value().collection)[paired.pairingID];
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->property(ZRDevicePropertyIsPaired).valueOrNull().boolValue()) << "the first watch was let go";
  paired.process.stop();
}

// Killed at each step after the Bluetooth pairing, quellind rolls the migration back at
// its next start and leaves the phone as a failed migration does. Once the pairing state
// machine has been held in its migration state, the machine is restored in that state; the
// rollback hands it back, so its restart is not taken for a broken pairing: the device's
// record here is left as it was before the migration, not unpaired and removed.
struct KillStep {
  const char* step;
  bool machineHeld;
};

void PrintTo(const KillStep& step, std::ostream* out) { *out << step.step; }

class QuellindMigrationKillAtStepTest : public QuellindMigrationWithWristTest,
                                        public ::testing::WithParamInterface<KillStep> {};

TEST_P(QuellindMigrationKillAtStepTest, AKillAtTheStepIsRolledBackAtTheNextStart) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  // Set before the bus starts, so that quellind is started with it.
  setenv(files::testing::kKillPointVariable, (std::string("quellind:migration-step:") + GetParam().step).c_str(), 1);
  startWithWrist();
  beginAndExpectKill();
  unsetenv(files::testing::kKillPointVariable);
  expectWristMigratedHere();
  wrist_.process.stop();
  stop();
  restartAndExpectRollback(GetParam().machineHeld);
  EXPECT_GE(phone_.logCount("Saga transaction encountered errors during execution and was rolled back!"), 1u);
  EXPECT_EQ(phone_.logCount("was not able to unpair"), 0u);
  EXPECT_EQ(phone_.logCount("starting enhanced recovery"), 0u) << "the rolled-back migration was recovered as a pairing";
  if (GetParam().machineHeld) {
    EXPECT_EQ(phone_.logCount(kMachineReleasedLine), 1u)
        << "the rollback did not hand the held machine back\n" << logTail();
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, QuellindMigrationKillAtStepTest,
                         ::testing::Values(KillStep{"checkIfVeskRegistryIsBusy", false}, KillStep{"disableDaemons", false},
                                           KillStep{"switchToCheckState", false}, KillStep{"quarantine", true},
                                           KillStep{"createUpdateDiff", true}, KillStep{"updateDevice", true},
                                           KillStep{"pairRVX", true}, KillStep{"switchToConfigureState", true},
                                           KillStep{"wait4Watch2Pair", true}, KillStep{"pair", true},
                                           KillStep{"updateUnpairTrigger", true}, KillStep{"enableDaemons", true},
                                           KillStep{"migrateRecoveryManager", true}, KillStep{"delete", true},
                                           KillStep{"updatePairedsync", true}),
                         [](const ::testing::TestParamInfo<KillStep>& info) { return std::string(info.param.step); });

}  // namespace

namespace {

// The rollback at the start hands the held pairing machine back before the machine resumes.
// A quellind killed in that window (here at its end, the rollback done, as the machine is
// about to resume) leaves the release on disk: the next one resumes the machine by it, so
// the device's record stays as it was before the migration and no recovery runs.
TEST_F(QuellindMigrationWithWristTest, AKillRightAfterTheRollbacksReleaseLosesNoRelease) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "this build has no kill points (release build)";
  setenv(files::testing::kKillPointVariable, "quellind:migration-step:pair", 1);
  startWithWrist();
  beginAndExpectKill();
  unsetenv(files::testing::kKillPointVariable);
  expectWristMigratedHere();
  wrist_.process.stop();
  stop();

  // Only the first quellind of the next bus dies there; the one the next request starts runs on.
  const fs::path marker = phone_.root() / "released-kill-point";
  const auto settledBefore = phone_.logCount(kSettledLine);
  setenv(files::testing::kKillPointVariable, quellind::pairing::kReleasedBeforeResumeKillPoint, 1);
  setenv(files::testing::kKillPointOnceVariable, marker.c_str(), 1);
  start();
  unsetenv(files::testing::kKillPointVariable);
  unsetenv(files::testing::kKillPointOnceVariable);
  (void)phone_.registry()->getDeviceCollection();
  ASSERT_TRUE(eventually([&] { return files::fileExists(marker); }, 60.0))
      << "no quellind reached the resume with the release\n" << logTail();
  std::shared_ptr<ZRMutableDeviceCollection> collection;
  ASSERT_TRUE(eventually(
      [&] {
        auto now = ZRPairedDeviceRegistry::create()->getDeviceCollection();
        if (now.ok()) collection = now.value().collection;
        return collection != nullptr;
      },
      60.0))
      << "no quellind answered after the kill";
  EXPECT_TRUE(eventually([&] { return !files::fileExists(archive()); })) << "the rollback did not finish";
  // The machine resumes in the next quellind (the killed one logged nothing of it), which settles.
  EXPECT_TRUE(eventually([&] {
    return phone_.logCount("State machine started up: the stored state was released with") >= 1;
  })) << "the release written before the kill was not found\n" << logTail();
  EXPECT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > settledBefore; })) << "quellind never settled";
  expectTheRecordAsBefore();
  EXPECT_EQ(phone_.logCount("State machine started up: the stored state was released with"), 1u);
  EXPECT_EQ(phone_.logCount("starting enhanced recovery"), 0u) << "the rolled-back migration was recovered as a pairing";
  EXPECT_EQ(phone_.logCount("was not able to unpair"), 0u);
  stop();
}

}  // namespace
}  // namespace quellind_migration_test
