/*
 * Carries a single-device record over into the current history in two passes that share the read,
 * lookup and property-copy helpers. The start-up pass picks one device and keys what it writes by
 * that device's pairing ID: state machines first, then recovery steps, then the history, with the
 * old record deleted last. A history on disk therefore marks the pass as done, and a crash before
 * that point lets it run again. The later pass matches the history's devices to the secure record
 * by Bluetooth identifier. It changes history and store in memory and leaves saving them to the
 * caller.
 */
#include "daemons/registry/core/history/ZRPreFlitoverImport.h"

#include "daemons/registry/core/history/ZRHistoryStore.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Uuid;
using platform::Value;
using std::filesystem::path;
namespace archive = platform::archive;
namespace files = platform::files;
namespace reg = platform::registry;

// The device's fields go straight into this object's own coder, with no nested key, which is the
// shape initWithCoder reads back. A wrapper without a device writes an empty one, so the shape
// stays the same.
void ZRDaemonDevice::encodeWithCoder(archive::KeyedArchiver& coder) const {
  if (device_) {
    device_->encodeWithCoder(coder);
  } else {
    reg::ZRMutableDevice().encodeWithCoder(coder);
  }
}

std::shared_ptr<ZRDaemonDevice> ZRDaemonDevice::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto device = reg::ZRMutableDevice::initWithCoder(coder);
  // A failed decode gives null instead of a wrapper around nothing. The lookups below still test
  // device(), because the public constructor accepts a null pointer.
  if (!device) return nullptr;
  return std::make_shared<ZRDaemonDevice>(std::move(device));
}

namespace {

// Decoders are found by class name in the earlier records.
const archive::ClassSet& legacyDeviceClasses() {
  // Built on the first call and kept for the life of the process. Both imports call this for its
  // effect and drop the result: the class has to be known by name before a record that holds such
  // devices is decoded.
  static const archive::ClassSet classes = archive::ClassSet::of<ZRDaemonDevice>();
  return classes;
}

// Unreadable is kept apart from Missing because a record that exists but cannot be read must not
// pass for an absent one. Bytes come with Read alone.
enum class LegacyRead { Missing, Empty, Unreadable, Read };

struct LegacyFile {
  LegacyRead status = LegacyRead::Missing;
  platform::Data data;
};

LegacyFile readLegacyFile(const path& file) {
  auto data = files::readFile(file);
  if (!data.ok()) {
    // Not found is the one error that counts as absence. Any other error is logged and reported as
    // Unreadable.
    if (data.error().is(files::kErrorDomain, files::kErrorNotFound)) return {LegacyRead::Missing, {}};
    ZRDaemonLog().error("Cannot read the earlier layout's %{public}@: %@", file.string(), data.error());
    return {LegacyRead::Unreadable, {}};
  }
  if (data->empty()) return {LegacyRead::Empty, {}};
  return {LegacyRead::Read, std::move(data).value()};
}

// The earlier record that tells of the device cannot be used: the history the daemon now
// starts with is not the devices' word, so nothing may be cleaned up on it.
void markHistoryUnreadable(const path& stateDirectory) {
  // The mark has no content; its presence is the message. A failed write is only logged, as the
  // callers report failure in either case.
  auto written = files::writeAtomically(stateDirectory / ZRHistoryStore::kUnreadableMarkName, platform::Data{},
                                        files::DataProtection::None);
  if (!written.ok()) ZRDaemonLog().error("Cannot leave the history unreadable mark: %@", written.error());
}

void setAside(const path& file) {
  // Moving the file away keeps the next attempt from meeting the same bytes again. If the move
  // fails, the file keeps its name.
  auto moved = files::setAsideDamagedFile(file);
  if (moved.ok()) {
    ZRDaemonLog().error("The earlier layout's damaged %{public}@ is set aside as %{public}@", file.string(),
                        moved->string());
  } else {
    ZRDaemonLog().error("The earlier layout's damaged %{public}@ cannot be set aside: %@", file.string(), moved.error());
  }
}

// The first paired device, else the first discovered one, with its Bluetooth identifier.
std::pair<std::optional<Uuid>, std::shared_ptr<ZRDaemonDevice>> firstDevice(const ZRDataFile& record) {
  // An absent paired map becomes a null pointer, which the loop skips. An entry that did not
  // decode to a usable device is passed over too, so the search can fall through to the discovered
  // map. With one unusable paired entry and a discovered device D, the result is D and the key it
  // was found under.
  for (const ZRLegacyDeviceMap* devices : {record.pairedDevices() ? &*record.pairedDevices() : nullptr,
                                           &record.discoveredDevices()}) {
    if (!devices) continue;
    for (const auto& [bluetoothID, device] : *devices) {
      if (auto legacy = std::dynamic_pointer_cast<ZRDaemonDevice>(device); legacy && legacy->device()) {
        return {bluetoothID, legacy};
      }
    }
  }
  return {std::nullopt, nullptr};
}

std::shared_ptr<ZRDaemonDevice> legacyDeviceFor(const ZRSecureDataFile& record, const Uuid& bluetoothID) {
  for (const ZRLegacyDeviceMap* devices : {record.pairedDevices() ? &*record.pairedDevices() : nullptr,
                                           &record.discoveredDevices()}) {
    if (!devices) continue;
    auto found = devices->find(bluetoothID);
    // A miss, or a match without a usable device, does not end the search: the same identifier is
    // then looked up among the discovered devices.
    if (found == devices->end()) continue;
    if (auto legacy = std::dynamic_pointer_cast<ZRDaemonDevice>(found->second); legacy && legacy->device()) return legacy;
  }
  return nullptr;
}

// The record's state machine, named for the pairing, in the pairing's slot file and the
// active one. A record without a usable machine gets a fresh one for the pairing.
bool writeStateMachine(ZRSlotStore& store, const ZRDataFile& record, const Uuid& pairingID) {
  // A machine of some other class casts to null just as a missing one does, and both cases get a
  // fresh machine.
  std::shared_ptr<ZRActiveMachine> machine = std::dynamic_pointer_cast<ZRActiveMachine>(record.stateMachine());
  if (!machine) {
    ZRDaemonLog().error("The earlier record holds no state machine; the pairing %{public}@ gets a fresh one",
                        pairingID.string());
    machine = store.newStateMachine();
  }
  if (!machine || !machine->state()) return false;
  // Must come before the loop: the same object is archived twice, and both files have to name the
  // pairing.
  machine->state()->setDeviceID(pairingID);
  // The empty slot stands for the active one. If its write fails, the pairing's file is already on
  // disk; that does no harm to a retry, which archives both again.
  for (const std::optional<Uuid>& slot : {std::optional<Uuid>(pairingID), std::optional<Uuid>()}) {
    if (!store.archiveStateMachine(slot, *machine)) {
      ZRDaemonLog().error("Cannot write the imported state machine of %{public}@", pairingID.string());
      return false;
    }
  }
  return true;
}

}  // namespace

path ZRPreFlitoverImport::propertiesFile(const path& stateDirectory) {
  // Takes the bare file name from the daemon's standard path and puts it under the given
  // directory. The recovery paths used further down come from ZRDataFilePaths unchanged and do not
  // follow stateDirectory.
  return stateDirectory / ZRDataFilePaths::_pathToDevicePropertiesFile().filename();
}

path ZRPreFlitoverImport::securePropertiesFile(const path& stateDirectory) {
  return stateDirectory / ZRDataFilePaths::_pathToSecureDevicePropertiesFile().filename();
}

bool ZRPreFlitoverImport::isWaitingForSecureMigration(const path& stateDirectory) {
  // Tests presence alone, so an empty secure file counts as waiting as well.
  return files::fileExists(securePropertiesFile(stateDirectory));
}

bool ZRPreFlitoverImport::importPreFlitoverDeviceProperties(const reg::ZRMutableDevice& legacyDevice,
                                                             reg::ZRDeviceCollectionHistory& history,
                                                             reg::ZRSecureDevicePropertyStore* secure,
                                                             const Uuid& pairingID, bool secureOnly) {
  // Changes are gathered first and applied as one diff, so a device adds a single change to the
  // history however many properties it has. Take a name and a serial number: the start-up pass
  // records the name and drops the serial, while the secure pass stores the serial, records its
  // reference and skips the name.
  reg::ZRDevicePropertyDiffs changes;
  for (const auto& [key, value] : legacyDevice.properties()) {
    if (value.isNull()) continue;
    if (reg::ZRIsInsecureProperty(key)) {
      if (!secureOnly) changes[key] = reg::ZRDevicePropertyDiffType::set(value, reg::ZRChangeTypeUpdate);
      continue;
    }
    if (!secure) {
      ZRDaemonLog().log("Dropping unexpected secure property %{public}@ of the earlier record", key);
      continue;
    }
    // The history receives the reference and not the value, which keeps the secret out of the
    // history file. Without a reference the property is left out and the others go on.
    auto reference = secure->storeSecureProperty(value);
    if (!reference) continue;
    changes[key] = reg::ZRDevicePropertyDiffType::set(reference->value(), reg::ZRChangeTypeUpdate);
  }
  // Applying no diff leaves the history untouched, and the false result keeps such a device out of
  // the secure pass's count.
  if (changes.empty()) return false;
  history.applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(std::move(changes), reg::ZRChangeTypeSet)}}));
  return true;
}

bool ZRPreFlitoverImport::migrateRecoveryManager(ZRActiveRecoveryManager& manager, const Uuid& pairingID,
                                                 const std::optional<Uuid>& bluetoothID) {
  // Also the way out for a repeated import whose earlier run had already moved the steps.
  if (!manager.containsSteps()) return true;
  if (!bluetoothID) {
    ZRDaemonLog().error("The earlier recovery manager cannot be migrated: the device has no Bluetooth identifier");
    return true;
  }
  manager.migrateRecoveryManagerQSWithBTUUID(*bluetoothID);
  // An unpair undoes the steps of the pairing the manager names.
  if (!manager.deviceID()) {
    manager.setDeviceID(pairingID);
    manager.writeRecoveryDatabase();
  }
  // Comes last, so the steps already carry their Bluetooth identity and the manager its pairing
  // when they move to the new file.
  manager.setRecoveryStepsPath(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairingID));
  return true;
}

ZRPreFlitoverImportResult ZRPreFlitoverImport::migrateFromPreFlitover(const path& stateDirectory,
                                                                      ZRSlotStore* slotStore) {
  ZRPreFlitoverImportResult result;
  const path file = propertiesFile(stateDirectory);
  auto read = readLegacyFile(file);
  if (read.status == LegacyRead::Missing || read.status == LegacyRead::Empty) {
    if (read.status == LegacyRead::Empty) ZRDaemonLog().log("The earlier layout's %{public}@ is empty", file.string());
    return result;
  }
  ZRHistoryStore store(stateDirectory);
  // Asked before the Unreadable case is handled: beside an existing history, even an unreadable
  // record leads to neither a mark nor a failure.
  if (files::fileExists(store.historyPath())) {
    ZRDaemonLog().error("A device history exists beside the earlier layout's %{public}@; it is left as it is",
                        file.string());
    return result;
  }
  if (read.status == LegacyRead::Unreadable) {
    // The file keeps its name here, unlike after a failed decode, because a read error does not
    // show that its content is damaged.
    markHistoryUnreadable(stateDirectory);
    result.success = false;
    return result;
  }

  (void)legacyDeviceClasses();
  auto decoded = archive::KeyedUnarchiver::unarchiveObject<ZRDataFile>(read.data, archive::ClassSet::of<ZRDataFile>());
  if (!decoded.ok()) {
    ZRDaemonLog().error("Cannot decode the earlier layout's %{public}@: %@", file.string(), decoded.error());
    markHistoryUnreadable(stateDirectory);
    setAside(file);
    result.success = false;
    return result;
  }
  const auto record = decoded.value();
  if (!record) {
    ZRDaemonLog().log("The earlier layout's %{public}@ holds no record", file.string());
    return result;
  }
  ZRDaemonLog().log("Earlier record: %@", record->description());
  // Taken before a device is chosen, so the caller receives it even if no device is imported or a
  // later write fails.
  result.localPropertyMonitor = record->localPropertyMonitor();

  auto history = reg::ZRDeviceCollectionHistory::create();
  auto [bluetoothID, legacy] = firstDevice(*record);
  if (legacy) {
    ZRDaemonLog().log("Found a legacy paired device %{public}@", bluetoothID ? bluetoothID->string() : std::string());
    auto& device = *legacy->device();
    // The ID may be held as a UUID value or as text; the text form is parsed when the first gives
    // nothing.
    std::optional<Uuid> pairingID = device.property(reg::ZRDevicePropertyPairingID).valueOrNull().asUuid();
    if (!pairingID) pairingID = Uuid::parse(device.property(reg::ZRDevicePropertyPairingID).valueOrNull().stringValue(""));
    if (pairingID) {
      // Changes the decoded copy in memory before the properties are copied, so the active flag
      // travels with them.
      device.applyDiff(reg::ZRDeviceDiff::initWithDiffPropertyDiffs(
          {{reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(true))}}));
      importPreFlitoverDeviceProperties(device, *history, nullptr, *pairingID);
      if (slotStore) {
        // Returning here leaves no history and keeps the earlier record, so the next start can
        // import again.
        if (!writeStateMachine(*slotStore, *record, *pairingID)) {
          result.success = false;
          return result;
        }
        // Before the history: a crash between the two imports again, and finds the steps
        // already in their new place.
        auto manager = slotStore->getManagerWithStatePath(ZRDataFilePaths::_pathToRecoveryStateFile());
        if (manager) migrateRecoveryManager(*manager, *pairingID, bluetoothID);
      }
      // Set before the save, so a result may name a pairing and still report failure.
      result.pairingID = pairingID;
    } else {
      ZRDaemonLog().error("The earlier record's device has no pairing ID; it is not imported");
    }
  }

  // Written even when empty: it replaces the earlier record.
  history->setDirty(true);
  auto saved = store.save(*history);
  if (!saved.ok()) {
    result.success = false;
  } else {
    ZRDaemonLog().log("Imported the earlier layout into %{public}@", store.historyPath().string());
    // A failed removal does not spoil the result. The next start finds the history just saved and
    // leaves the old record alone.
    if (auto removed = files::removeItem(file); !removed.ok()) {
      ZRDaemonLog().error("Cannot remove the earlier layout's %{public}@: %@", file.string(), removed.error());
    }
  }
  ZRDaemonLog().log("Data migrator ran with success=%d", result.success);
  return result;
}

ZRSecureImportOutcome ZRPreFlitoverImport::migrateFromPreFlitoverSecure(const path& stateDirectory,
                                                                        reg::ZRDeviceCollectionHistory& history,
                                                                        reg::ZRSecureDevicePropertyStore& secure) {
  const path file = securePropertiesFile(stateDirectory);
  auto read = readLegacyFile(file);
  // Unreadable ends here too, without a mark and with the file in place, so a later call can try
  // again.
  if (read.status != LegacyRead::Read) return ZRSecureImportOutcome::NothingToImport;
  (void)legacyDeviceClasses();
  auto decoded =
      archive::KeyedUnarchiver::unarchiveObject<ZRSecureDataFile>(read.data, archive::ClassSet::of<ZRSecureDataFile>());
  if (!decoded.ok()) {
    ZRDaemonLog().error("Cannot decode the earlier layout's %{public}@: %@", file.string(), decoded.error());
    setAside(file);
    return ZRSecureImportOutcome::Failed;
  }
  if (!decoded.value()) return ZRSecureImportOutcome::NothingToImport;
  const auto& record = *decoded.value();
  auto collection = history.deviceCollection();
  std::size_t imported = 0;
  // The history's devices drive the loop. One without a Bluetooth identifier, or unknown to the
  // secure record, is skipped without failing the import.
  for (const Uuid& pairingID : collection->allPairingIDs()) {
    auto device = (*collection)[pairingID];
    auto bluetoothID = device ? device->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid()
                              : std::nullopt;
    if (!bluetoothID) continue;
    auto legacy = legacyDeviceFor(record, *bluetoothID);
    if (!legacy) continue;
    if (importPreFlitoverDeviceProperties(*legacy->device(), history, &secure, pairingID, /*secureOnly=*/true)) {
      ++imported;
    }
  }
  ZRDaemonLog().log("Imported the secure properties of %zu device(s) from the earlier layout", imported);
  // Also returned when the count is zero, so the caller goes on to remove a record that matched no
  // device.
  return ZRSecureImportOutcome::Imported;
}

bool ZRPreFlitoverImport::removeSecurePropertiesFile(const path& stateDirectory) {
  const path file = securePropertiesFile(stateDirectory);
  auto removed = files::removeItem(file);
  // A file that is already gone counts as removed, so calling this twice is harmless.
  if (!removed.ok() && !removed.error().is(files::kErrorDomain, files::kErrorNotFound)) {
    ZRDaemonLog().error("Cannot remove the earlier layout's %{public}@: %@", file.string(), removed.error());
    return false;
  }
  return true;
}

}  // namespace quellind
