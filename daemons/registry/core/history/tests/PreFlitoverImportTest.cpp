// The import of the earlier single-device layout: the record of the one wrist device at
// start-up, its secure half after the first unlock, and the records it must not lose.
#include "daemons/registry/core/history/ZRPreFlitoverImport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemons/registry/core/history/ZRHistoryStore.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "daemons/registry/pairing/ZRStateMachineSlotStore.h"
#include "daemons/registry/recovery/ZRRecoveryManager.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {
namespace preflitover_import_test {
namespace {

namespace files = platform::files;
namespace reg = platform::registry;
namespace steps = ZRRecoverySteps;
using platform::Uuid;
using platform::Value;
using std::filesystem::path;

// Kept as a bare number and compared unchanged after the import, which shows that the date is
// copied and not converted.
constexpr double kPairedSecondsSinceReferenceDate = 600'000'000;  // a day in 2020

// Public: the table's cases arrange the fixture through a reference to it.
class PreFlitoverImportTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(files::createDirectory(state_, files::Intermediates::Create).ok());
    // The earlier record names its machine by class; the daemon registers the class before
    // it imports.
    platform::archive::ClassSet::of<pairing::ZRStateMachine>();
    // The slot store opens recovery managers through this function. The import asks it for the
    // earlier manager by path, so the tests get real managers backed by files.
    store_ = pairing::ZRStateMachineSlotStore([](const path& file) -> std::shared_ptr<ZRSlotRecoveryManager> {
      return ZRRecoveryManager::getManagerWithStatePath(file, ZRRecoveryServices{});
    });
  }

  static std::shared_ptr<ZRDaemonDevice> legacyDevice(reg::ZRDeviceProperties properties) {
    return std::make_shared<ZRDaemonDevice>(std::make_shared<reg::ZRMutableDevice>(std::move(properties)));
  }
  // The watch as the earlier layout kept it: paired, its pairing date a bare number, and a
  // serial number the secure half holds too.
  reg::ZRDeviceProperties watch(const char* name) const {
    // The record's maps are keyed by Bluetooth identifier while the history is keyed by pairing
    // ID, so the device has to carry both. The serial number is the one secure property here: the
    // start-up import must drop it and the secure import must bring it.
    return {{reg::ZRDevicePropertyPairingID, Value(pairingID_)},
            {reg::ZRDevicePropertyBluetoothIdentifier, Value(bluetoothID_)},
            {reg::ZRDevicePropertyName, Value(name)},
            {reg::ZRDevicePropertyIsPaired, Value(true)},
            {reg::ZRDevicePropertyPairedDate, Value(kPairedSecondsSinceReferenceDate)},
            {reg::ZRDevicePropertySerialNumber, Value("QX-4417")}};
  }
  // The earlier machine: paired, naming no device (there was only one).
  static std::shared_ptr<pairing::ZRStateMachine> legacyMachine() {
    auto machine = pairing::ZRStateMachine::init();
    // Adopting a random device puts the machine in the paired state, and clearing the ID then
    // leaves it nameless. A pairing ID found on it later can therefore only come from the import.
    machine->adoptPairedDevice(Uuid::random());
    machine->record()->setDeviceID(std::nullopt);
    return machine;
  }
  // Writes a whole plain record with a paired machine inside. The paired map is optional, as in
  // the record itself, and the discovered map is empty unless given.
  void writeRecord(std::optional<ZRLegacyDeviceMap> paired, ZRLegacyDeviceMap discovered = {}) {
    ZRDataFile record(platform::Date::now(), legacyMachine(), std::move(paired), std::move(discovered),
                      std::string("17B80"), nullptr);
    write(ZRPreFlitoverImport::propertiesFile(state_), record);
  }
  static void write(const path& file, const platform::archive::Codable& root) {
    auto data = platform::archive::KeyedArchiver::archivedData(root);
    // A fatal assertion returns from this helper alone and not from the test that called it, so a
    // caller that must stop has to check for the failure itself.
    ASSERT_TRUE(data.ok());
    ASSERT_TRUE(files::writeAtomically(file, *data, files::DataProtection::None).ok());
  }
  // The earlier layout's one recovery manager, with the steps that undo the pairing.
  void writeRecoveryManager() {
    auto manager = ZRRecoveryManager::getManagerWithStatePath(ZRDataFilePaths::_pathToRecoveryStateFile(), {});
    // This step is made without a Bluetooth identifier, so the one found on it after the import
    // shows that the migration filled it in.
    manager->addRecoveryStep(steps::rvxUnpairStart());
    manager->addRecoveryStep(steps::deletePairingStore(pairingID_));
    ASSERT_TRUE(manager->containsSteps());
  }
  std::shared_ptr<reg::ZRDeviceCollectionHistory> savedHistory() const {
    // Loads through a new store, so the answer comes from disk. Any outcome other than Loaded
    // gives null, which means a missing history and an unreadable one look alike here.
    auto load = ZRHistoryStore(state_).load();
    return load.outcome == ZRHistoryLoadOutcome::Loaded ? load.history : nullptr;
  }

  // Must stay above state_: members are built in the order of declaration, and the state path is
  // to be worked out once the temporary root is in place.
  platform::testing::TemporaryDeviceRoot root_{"preflitover"};
  path state_ = ZRDataFilePaths::pathToVeskRegistryStateDirectory();
  std::shared_ptr<ZRSlotStore> store_;
  Uuid pairingID_ = Uuid::random();
  Uuid bluetoothID_ = Uuid::random();
};

// With no files at all, both passes succeed quietly. The index of 0 at the end shows that the
// secure pass applied no diff.
TEST_F(PreFlitoverImportTest, AnInstallationWithoutTheEarlierFilesImportsNothing) {
  auto result = ZRPreFlitoverImport::migrateFromPreFlitover(state_, store_.get());
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.pairingID);
  EXPECT_FALSE(ZRPreFlitoverImport::isWaitingForSecureMigration(state_));
  auto history = reg::ZRDeviceCollectionHistory::create();
  reg::ZRSecureDevicePropertyStore secure;
  EXPECT_EQ(ZRPreFlitoverImport::migrateFromPreFlitoverSecure(state_, *history, secure),
            ZRSecureImportOutcome::NothingToImport);
  EXPECT_FALSE(files::fileExists(ZRHistoryStore(state_).historyPath())) << "nothing to replace, nothing written";
  EXPECT_EQ(history->nextIndex(), 0u);
}

TEST_F(PreFlitoverImportTest, TheEarlierWatchBecomesTheActiveRecordWithItsMachineStepsAndThenItsSecureValues) {
  // The discovered device has a name but no pairing ID. If it were chosen over the paired one, the
  // history would come out empty, so the count of 1 below also checks the order of the search.
  writeRecord(ZRLegacyDeviceMap{{bluetoothID_, legacyDevice(watch("Sorrel"))}},
              ZRLegacyDeviceMap{{Uuid::random(), legacyDevice({{reg::ZRDevicePropertyName, Value("Nearby")}})}});
  writeRecoveryManager();

  auto result = ZRPreFlitoverImport::migrateFromPreFlitover(state_, store_.get());
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.pairingID, pairingID_);
  // The record is removed after the history is saved, so its absence together with a loadable
  // history shows that the pass ran to its end.
  EXPECT_FALSE(files::fileExists(ZRPreFlitoverImport::propertiesFile(state_))) << "the earlier record stayed";

  auto history = savedHistory();
  ASSERT_TRUE(history);
  auto collection = history->deviceCollection();
  ASSERT_EQ(collection->count(), 1u) << "only the paired device is imported";
  auto device = (*collection)[pairingID_];
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->isActive());
  EXPECT_TRUE(device->isPaired());
  EXPECT_EQ(device->property(reg::ZRDevicePropertyName).valueOrNull(), Value("Sorrel"));
  EXPECT_EQ(device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid(), bluetoothID_);
  EXPECT_EQ(device->property(reg::ZRDevicePropertyPairedDate).valueOrNull(), Value(kPairedSecondsSinceReferenceDate));
  // The start-up pass is given no secure store, so the serial number is dropped and not even a
  // reference is recorded.
  EXPECT_FALSE(device->property(reg::ZRDevicePropertySerialNumber).hasValue()) << "a secure value before the unlock";

  // The machine names the pairing in both slot files, so the launch loads it as the active slot.
  for (const std::optional<Uuid>& slot : {std::optional<Uuid>(pairingID_), std::optional<Uuid>()}) {
    auto machine = store_->unarchiveStateMachine(slot);
    ASSERT_TRUE(machine.loaded()) << (slot ? slot->string() : "active");
    EXPECT_EQ(machine.object->deviceID(), pairingID_);
    EXPECT_TRUE(machine.object->isPaired());
  }
  // The steps that undo the pairing went with it, given the watch's Bluetooth identity.
  EXPECT_FALSE(files::fileExists(ZRDataFilePaths::_pathToRecoveryStateFile()));
  auto manager = ZRRecoveryManager::getManagerWithStatePath(
      ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairingID_), {});
  EXPECT_EQ(manager->deviceID(), pairingID_);
  std::vector<std::string> pending;
  for (const auto& step : manager->pendingSteps()) pending.push_back(step->className());
  // Order matters as much as content, since the steps have to stay in the sequence in which they
  // were added.
  EXPECT_EQ(pending, (std::vector<std::string>{steps::kRVXUnpairStartQS, steps::kDeletePairingStore}));
  ASSERT_FALSE(manager->pendingSteps().empty());
  EXPECT_EQ(manager->pendingSteps()[0]->arguments()[steps::kPairedBluetoothDeviceIDKey].asUuid(), bluetoothID_);

  // After the first unlock: the secure half brings the serial number, and only that (its
  // name is an older one than the record's).
  ZRSecureDataFile secureRecord(platform::Date::now(), ZRLegacyDeviceMap{{bluetoothID_, legacyDevice(watch("Old name"))}},
                                {});
  write(ZRPreFlitoverImport::securePropertiesFile(state_), secureRecord);
  ASSERT_TRUE(ZRPreFlitoverImport::isWaitingForSecureMigration(state_));
  reg::ZRSecureDevicePropertyStore secure;
  ASSERT_EQ(ZRPreFlitoverImport::migrateFromPreFlitoverSecure(state_, *history, secure),
            ZRSecureImportOutcome::Imported);
  device = (*history->deviceCollection())[pairingID_];
  // The device holds a reference to the serial number, and the store turns that reference back
  // into the value.
  EXPECT_EQ(secure.securePropertyForValue(device->property(reg::ZRDevicePropertySerialNumber).valueOrNull()),
            Value("QX-4417"));
  EXPECT_EQ(device->property(reg::ZRDevicePropertyName).valueOrNull(), Value("Sorrel"));
  // Both objects are left dirty and the file stays in place: saving and then removing is the
  // caller's part, and the test plays that part by calling the removal itself.
  EXPECT_TRUE(history->dirty());
  EXPECT_TRUE(secure.dirty());
  EXPECT_TRUE(ZRPreFlitoverImport::isWaitingForSecureMigration(state_)) << "removed before the caller saved";
  EXPECT_TRUE(ZRPreFlitoverImport::removeSecurePropertiesFile(state_));
  EXPECT_FALSE(ZRPreFlitoverImport::isWaitingForSecureMigration(state_));
}

// What the import must not lose: an earlier record it cannot use, or a history that is
// already there.
TEST_F(PreFlitoverImportTest, ARecordThatCannotBeImportedIsKeptAndNeverTakenAsNoDevice) {
  // One row describes how the files are arranged and what must be on disk afterwards. In the last
  // field, no value means that no history was written, while 0 means a history was written without
  // devices.
  struct Case {
    const char* what;
    std::function<void(PreFlitoverImportTest&)> arrange;
    bool success;
    bool recordStays;
    bool setAside;
    bool markedUnreadable;
    std::optional<std::size_t> historyDevices;  // none: no history written
  };
  const std::vector<Case> cases = {
      {"damaged bytes",
       [](PreFlitoverImportTest& t) {
         // Three bytes are readable and not empty, so the read succeeds and the decode fails. That
         // is the path that both leaves the mark and sets the file aside.
         ASSERT_TRUE(files::writeAtomically(ZRPreFlitoverImport::propertiesFile(t.state_), platform::Data{'x', 'y', 'z'},
                                            files::DataProtection::None)
                         .ok());
       },
       false, false, true, true, std::nullopt},
      {"a history already on disk",
       [](PreFlitoverImportTest& t) {
         t.writeRecord(ZRLegacyDeviceMap{{t.bluetoothID_, legacyDevice(t.watch("Sorrel"))}});
         auto history = reg::ZRDeviceCollectionHistory::create();
         // The existing history holds a device under an unrelated ID. The import must stop at the
         // sight of it, report success and leave the earlier record where it is.
         history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
             {{Uuid::random(), reg::ZRDeviceDiffType::set(
                                   {{reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(true))}})}}));
         ASSERT_TRUE(ZRHistoryStore(t.state_).save(*history).ok());
       },
       true, true, false, false, 1u},
      {"its state machine cannot be written",
       [](PreFlitoverImportTest& t) {
         t.writeRecord(ZRLegacyDeviceMap{{t.bluetoothID_, legacyDevice(t.watch("Sorrel"))}});
         // A directory with something in it now sits where the active machine's file belongs, so
         // that write cannot succeed. The pairing's own slot is written before it, and the import
         // then stops short of the history: no history, no mark, and the record still there for
         // another try.
         ASSERT_TRUE(files::createDirectory(ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(std::nullopt) / "x",
                                            files::Intermediates::Create)
                         .ok());
       },
       false, true, false, false, std::nullopt},
      {"a device without a pairing ID",
       [](PreFlitoverImportTest& t) {
         auto properties = t.watch("Sorrel");
         // Without a pairing ID there is nothing to file the device under. The import still
         // succeeds, writes an empty history and removes the record.
         properties.erase(reg::ZRDevicePropertyPairingID);
         t.writeRecord(ZRLegacyDeviceMap{{t.bluetoothID_, legacyDevice(std::move(properties))}});
       },
       true, false, false, false, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the state directory is emptied first; otherwise the history
    // or mark of one row would decide the next.
    std::filesystem::remove_all(state_);
    ASSERT_TRUE(files::createDirectory(state_, files::Intermediates::Create).ok());
    c.arrange(*this);
    // A failed assertion inside arrange leaves only the lambda, so the loop has to look for it
    // before it goes on.
    if (HasFatalFailure()) return;
    auto result = ZRPreFlitoverImport::migrateFromPreFlitover(state_, store_.get());
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(files::fileExists(ZRPreFlitoverImport::propertiesFile(state_)), c.recordStays);
    // The += joins the suffix to the file name itself, giving "properties.bin.damaged"; the /
    // operator would look for a file inside a directory.
    EXPECT_EQ(files::fileExists(path(ZRPreFlitoverImport::propertiesFile(state_)) += ".damaged"), c.setAside);
    EXPECT_EQ(files::fileExists(ZRHistoryStore(state_).unreadableMarkPath()), c.markedUnreadable);
    auto history = savedHistory();
    // Fatal on purpose: the count below is read through the optional, which has a value only when
    // a history was expected.
    ASSERT_EQ(history != nullptr, c.historyDevices.has_value());
    if (history) {
      EXPECT_EQ(history->deviceCollection()->count(), *c.historyDevices);
    }
    // The daemon that starts next holds back every clean-up on a record it could not read.
    if (c.markedUnreadable) {
      // Loads once more from disk, as the next start does, to show that the mark reaches the load
      // result and is not merely a file.
      EXPECT_TRUE(ZRHistoryStore(state_).load().unreadableMarkHeld);
    }
  }
}

// Two bytes that do not decode. Unlike the plain record, a damaged secure one leaves no mark, as
// the devices themselves are already known from the history.
TEST_F(PreFlitoverImportTest, ADamagedSecureRecordIsSetAsideAndImportsNothing) {
  ASSERT_TRUE(files::writeAtomically(ZRPreFlitoverImport::securePropertiesFile(state_), platform::Data{'n', 'o'},
                                     files::DataProtection::None)
                  .ok());
  auto history = reg::ZRDeviceCollectionHistory::create();
  reg::ZRSecureDevicePropertyStore secure;
  EXPECT_EQ(ZRPreFlitoverImport::migrateFromPreFlitoverSecure(state_, *history, secure), ZRSecureImportOutcome::Failed);
  // Setting the file aside ends the waiting, because the check looks for the file under its
  // original name.
  EXPECT_FALSE(ZRPreFlitoverImport::isWaitingForSecureMigration(state_)) << "tried again at every unlock";
  EXPECT_TRUE(files::fileExists(path(ZRPreFlitoverImport::securePropertiesFile(state_)) += ".damaged"));
  EXPECT_EQ(secure.count(), 0u);
}

}  // namespace
}  // namespace preflitover_import_test
}  // namespace quellind
