// Real processes on a private bus: quellind started on the state of an installation of the
// earlier single-device layout (its record of the one watch, the secure half of it, its one
// recovery manager and its unpair trigger file) imports the watch once: the watch is listed
// paired and active with its pairing date, its secure values come after the unlock, and a
// second start imports nothing again. A damaged earlier record is set aside and does not
// make the phone forget what its stores hold.
// quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "daemons/registry/core/history/ZRPreFlitoverImport.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "daemons/registry/recovery/ZRRecoveryManager.h"
#include "platform/base/Files.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"

namespace quellind_preflitover_import_test {
namespace {

namespace files = platform::files;
namespace msg = platform::messaging;
namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;
using quellind::testing::await;
using quellind::testing::eventually;
using quellind::testing::kSettledLine;

constexpr const char* kImportLine = "Data migrator ran with success=";
constexpr const char* kSerialNumber = "LM-20931";

class QuellindPreFlitoverImportTest : public ::testing::Test {
 protected:
  void TearDown() override { phone_.stop(); }

  std::filesystem::path state() const { return phone_.stateDirectory(); }
  std::string log() const {
    auto data = files::readFile(phone_.root() / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  void forgetLog() const {
    std::error_code ignored;
    std::filesystem::remove(phone_.root() / "var/log/quellind.log", ignored);
  }
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection() {
    auto answer = phone_.registry()->getDeviceCollection();
    return answer.ok() ? answer.value().collection : nullptr;
  }
  static void write(const std::filesystem::path& file, const platform::archive::Codable& root) {
    auto data = platform::archive::KeyedArchiver::archivedData(root);
    ASSERT_TRUE(data.ok());
    ASSERT_TRUE(files::writeAtomically(file, *data, files::DataProtection::None).ok());
  }

  // What the earlier layout left: the record of the one watch (paired, its date a bare
  // number, its serial number secure), the machine that paired it, the steps that undo the
  // pairing, and the trigger file in its earlier form.
  void writeTheEarlierInstallation() {
    std::filesystem::create_directories(state());
    auto watch = std::make_shared<quellind::ZRDaemonDevice>(std::make_shared<reg::ZRMutableDevice>(reg::ZRDeviceProperties{
        {reg::ZRDevicePropertyPairingID, Value(pairingID_)},
        {reg::ZRDevicePropertyBluetoothIdentifier, Value(bluetoothID_)},
        {reg::ZRDevicePropertyName, Value("Marten")},
        {reg::ZRDevicePropertyIsPaired, Value(true)},
        {reg::ZRDevicePropertyPairedDate, Value(pairedDate_.secondsSinceReferenceDate)},
        {reg::ZRDevicePropertySerialNumber, Value(kSerialNumber)}}));
    auto machine = quellind::pairing::ZRStateMachine::init();
    machine->adoptPairedDevice(Uuid::random());
    machine->record()->setDeviceID(std::nullopt);
    write(state() / "properties.bin",
          quellind::ZRDataFile(platform::Date::now(), machine, quellind::ZRLegacyDeviceMap{{bluetoothID_, watch}}, {},
                               std::string("17B80"), nullptr));
    write(state() / "secureProperties.bin",
          quellind::ZRSecureDataFile(platform::Date::now(), quellind::ZRLegacyDeviceMap{{bluetoothID_, watch}}, {}));
    auto manager = quellind::ZRRecoveryManager::getManagerWithStatePath(state() / "recoveryState.bin", {});
    manager->addRecoveryStep(quellind::ZRRecoverySteps::rvxUnpairStart());
    manager->addRecoveryStep(quellind::ZRRecoverySteps::deletePairingStore(pairingID_));
    const std::string trigger = "don't delete me unless you want to unpair\n";
    const auto triggerFile = phone_.root() / "var/mobile/Library/DeviceRegistry.dontBackUp/deleteMeToUnpair2";
    std::filesystem::create_directories(triggerFile.parent_path());
    ASSERT_TRUE(files::writeAtomically(triggerFile, platform::Data(trigger.begin(), trigger.end()),
                                       files::DataProtection::None)
                    .ok());
  }

  quellind::testing::QuellindPhone phone_{"quellind-earlier-layout"};
  Uuid pairingID_ = Uuid::random();
  Uuid bluetoothID_ = Uuid::random();
  platform::Date pairedDate_ = platform::Date::now().addingSeconds(-86400 * 40);
};

TEST_F(QuellindPreFlitoverImportTest, AnEarlierInstallationsWatchIsImportedOnceWithItsDateAndSecureValues) {
  writeTheEarlierInstallation();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(phone_.start());
  // The link service knew the watch before the upgrade.
  ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(bluetoothID_, done, nullptr); }));
  ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(bluetoothID_, done, nullptr); }));
  ASSERT_TRUE(collection()) << log();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > 0; })) << log();

  auto records = collection();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->count(), 1u);
  auto watch = (*records)[pairingID_];
  ASSERT_TRUE(watch) << records->description();
  EXPECT_TRUE(watch->isPaired());
  EXPECT_EQ(records->activeDeviceID(), pairingID_);
  EXPECT_EQ(watch->property(reg::ZRDevicePropertyName).valueOrNull(), Value("Marten"));
  EXPECT_EQ(watch->property(reg::ZRDevicePropertyPairedDate).valueOrNull(), Value(pairedDate_));
  EXPECT_FALSE(files::fileExists(state() / "properties.bin"));
  EXPECT_EQ(quellind::testing::stateMachineOnDisk(phone_.root()), "paired");
  EXPECT_TRUE(files::fileExists(state() / ("recoveryManager-" + pairingID_.string() + ".plist")));

  // The phone is unlocked: the secure half is imported, saved, and only then removed.
  ASSERT_TRUE(eventually([&] { return !files::fileExists(state() / "secureProperties.bin"); })) << log();
  watch = (*collection())[pairingID_];
  ASSERT_TRUE(watch);
  auto serial = phone_.registry()->resolvedProperty(*watch, reg::ZRDevicePropertySerialNumber);
  ASSERT_TRUE(serial.ok()) << serial.error().description();
  EXPECT_EQ(serial.value(), std::optional<Value>(Value(kSerialNumber)));
  EXPECT_EQ(phone_.logCount(kImportLine), 1u) << log();

  // A second start finds nothing of the earlier layout and keeps what the first imported.
  phone_.stop();
  forgetLog();
  ASSERT_TRUE(phone_.start());
  ASSERT_TRUE(collection()) << log();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > 0; })) << log();
  records = collection();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->count(), 1u);
  watch = (*records)[pairingID_];
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->isPaired());
  serial = phone_.registry()->resolvedProperty(*watch, reg::ZRDevicePropertySerialNumber);
  ASSERT_TRUE(serial.ok());
  EXPECT_EQ(serial.value(), std::optional<Value>(Value(kSerialNumber)));
  EXPECT_EQ(phone_.logCount(kImportLine), 0u) << log();
  EXPECT_EQ(phone_.logCount("Imported the earlier layout"), 0u) << log();
}

TEST_F(QuellindPreFlitoverImportTest, ADamagedEarlierRecordIsSetAsideAndNothingIsCleanedUpOnItsWord) {
  std::filesystem::create_directories(state());
  ASSERT_TRUE(files::writeAtomically(state() / "properties.bin", platform::Data{'b', 'a', 'd'}, files::DataProtection::None)
                  .ok());
  ASSERT_TRUE(phone_.start());
  ASSERT_TRUE(collection()) << log();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > 0; })) << log();
  EXPECT_TRUE(files::fileExists(state() / "properties.bin.damaged")) << log();
  EXPECT_FALSE(files::fileExists(state() / "properties.bin"));
  EXPECT_EQ(phone_.logCount("Not cleaning up paired stores: the device history could not be read"), 1u) << log();

  // Nor at the next start, while nothing has been paired since.
  phone_.stop();
  forgetLog();
  ASSERT_TRUE(phone_.start());
  ASSERT_TRUE(collection()) << log();
  ASSERT_TRUE(eventually([&] { return phone_.logCount(kSettledLine) > 0; })) << log();
  EXPECT_EQ(phone_.logCount("Not cleaning up paired stores: the device history could not be read"), 1u) << log();
}

}  // namespace
}  // namespace quellind_preflitover_import_test
