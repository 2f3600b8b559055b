#include "daemons/registry/core/records/ZRDeviceRecords.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"
#include "daemons/registry/core/reports/ZRPairingReports.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"
#include "platform/bluetooth/Types.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Date;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

namespace {

std::shared_ptr<const reg::ZRDeviceCollectionDiff> collectionDiff(reg::ZRDeviceDiffs diffs) {
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs));
}

std::optional<Uuid> uuidProperty(const reg::ZRMutableDevice& record, const char* key) {
  return record.property(key).valueOrNull().asUuid();
}

std::optional<std::string> stringProperty(const reg::ZRMutableDevice& record, const char* key) {
  const reg::ZRDeviceProperty property = record.property(key);  // the value lives in it
  const std::string* text = property.valueOrNull().asString();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Without overflow: the previous value comes from a record any client may have written.
bool differByLessThan(std::int64_t a, std::int64_t b, std::int64_t limit) {
  const auto high = static_cast<std::uint64_t>(a > b ? a : b);
  const auto low = static_cast<std::uint64_t>(a > b ? b : a);
  return high - low < static_cast<std::uint64_t>(limit);
}

// Later entries win over earlier ones of the same key.
void mergeInto(reg::ZRDevicePropertyDiffs& into, const reg::ZRDevicePropertyDiffs& from) {
  for (const auto& [key, diff] : from) into.insert_or_assign(key, diff);
}

}  // namespace

std::shared_ptr<ZRDeviceRecords> ZRDeviceRecords::create(const std::shared_ptr<ZRDaemonContext>& context,
                                                         std::weak_ptr<ZRDeviceRecordsDelegate> delegate,
                                                         std::shared_ptr<ZRRVXPairedDeviceUpkeep> upkeep,
                                                         std::shared_ptr<ZRWatchdog> watchdog,
                                                         platform::UserDefaults* defaults) {
  return std::make_shared<ZRDeviceRecords>(Private{}, context, std::move(delegate), std::move(upkeep),
                                           std::move(watchdog),
                                           defaults ? defaults : &platform::UserDefaults::shared());
}

ZRDeviceRecords::ZRDeviceRecords(Private, const std::shared_ptr<ZRDaemonContext>& context,
                                 std::weak_ptr<ZRDeviceRecordsDelegate> delegate,
                                 std::shared_ptr<ZRRVXPairedDeviceUpkeep> upkeep, std::shared_ptr<ZRWatchdog> watchdog,
                                 platform::UserDefaults* defaults)
    : context_(context),
      queue_(context->queue),
      delegate_(std::move(delegate)),
      upkeep_(std::move(upkeep)),
      watchdog_(std::move(watchdog)),
      defaults_(defaults) {}

std::shared_ptr<reg::ZRDeviceCollectionHistory> ZRDeviceRecords::history() const {
  auto context = context_.lock();
  return context ? context->history : nullptr;
}

std::shared_ptr<reg::ZRMutableDeviceCollection> ZRDeviceRecords::collection() const {
  auto history = this->history();
  return history ? history->deviceCollection() : nullptr;
}

// ---- Local pairing store -----------------------------------------------------------------------

std::filesystem::path ZRDeviceRecords::getLocalPairingStorePairingID(const Uuid& pairingID) {
  // The UUID's canonical form has only hexadecimal digits and dashes: it names one entry
  // of the directory and nothing outside it.
  return ZRDataFilePaths::libraryDirectory() / kLocalPairingStoreDirectory / pairingID.string();
}

std::optional<std::filesystem::path> ZRDeviceRecords::makeLocalPairingStorePairingID(const Uuid& pairingID) {
  auto path = getLocalPairingStorePairingID(pairingID);
  auto made = platform::files::createDirectory(path, platform::files::Intermediates::Create);
  if (!made.ok()) {
    ZRDaemonLog().error("Failed to create directory %@ error %@", path.string(), made.error());
    return std::nullopt;
  }
  return path;
}

bool ZRDeviceRecords::createLocalPairingStoreAndNotifyPairingBeginning(const Uuid& pairingID,
                                                                       bool notifyPairingBeginning) {
  queue_->assertCurrent();
  ZRDaemonLog().log("createLocalPairingStore %{public}@ andNotifyPairingBeginning %@", pairingID,
                    notifyPairingBeginning);
  auto devices = collection();
  auto record = devices ? (*devices)[pairingID] : nullptr;
  if (!record) {
    ZRDaemonLog().error("createLocalPairingStore: no record for %{public}@", pairingID);
    return false;
  }
  auto path = makeLocalPairingStorePairingID(pairingID);
  if (!path) return false;
  reg::ZRDevicePropertyDiffs properties;
  properties.emplace(reg::ZRDevicePropertyLocalPairingDataStorePath,
                     reg::ZRDevicePropertyDiffType::set(Value(path->string()), reg::ZRChangeTypeUpdate));
  if (notifyPairingBeginning) {
    properties.emplace(reg::ZRDevicePropertyPairingStatusBluetoothPaired,
                       reg::ZRDevicePropertyDiffType::set(Value(true), reg::ZRChangeTypeUpdate));
  }
  record->applyDiff(reg::ZRDeviceDiff::initWithDiffPropertyDiffs(std::move(properties)));
  return true;
}

void ZRDeviceRecords::deleteLocalPairingStore(const std::optional<Uuid>& pairingID) {
  queue_->assertCurrent();
  ZRDaemonLog().log("deleteLocalPairingStore %{public}@", pairingID);
  if (!pairingID) return;
  auto context = context_.lock();
  if (!context) return;
  if (auto root = context->seams.rootCommander) root->deletePairedStoreWithUUID(*pairingID);
  auto devices = collection();
  auto record = devices ? (*devices)[*pairingID] : nullptr;
  if (!record) return;
  record->applyDiff(reg::ZRDeviceDiff::initWithDiffPropertyDiffs(
      {{reg::ZRDevicePropertyLocalPairingDataStorePath, reg::ZRDevicePropertyDiffType::remove()}}));
  // Keeping a secure property too long costs nothing; dropping one still referred to
  // would lose it. The purge belongs to the secure-property clean-up.
  ZRDaemonLog().log("purgeOldSecureProperties: secure properties are kept in this build");
}

// ---- Records -----------------------------------------------------------------------------------

std::int64_t ZRDeviceRecords::rssiFloor(const std::shared_ptr<ZRDeviceRecordsDelegate>& delegate) const {
  bool exists = false;
  const std::int64_t preferred = defaults_->getAppIntegerValue(kMinimumRSSIValueKey, kPreferencesDomain, &exists);
  if (exists) return preferred;
  const std::int64_t client = delegate->rssiValue();
  return client < 0 ? client : kDefaultRSSIFloor;
}

std::optional<Uuid> ZRDeviceRecords::createDeviceFromBluetoothDiscoveryWithAdvertisementData(
    const platform::Dictionary& advertisementData, const ZRBluetoothPeer& peer, std::int64_t rssi) {
  queue_->assertCurrent();
  auto delegate = delegate_.lock();
  auto devices = collection();
  if (!delegate || !devices) return std::nullopt;

  const std::string* advertised =
      advertisementData.get(platform::bluetooth::kSJAdvertisementDataLocalNameKey).asString();
  const std::string name = advertised ? *advertised : std::string();
  ZRDaemonLog().log("Advertisement of %@ with RSSI %lld", name, rssi);

  const std::int64_t floor = rssiFloor(delegate);
  if (rssi > kMaximumRSSI || rssi <= floor || name.empty()) {
    ZRDaemonLog().debug("Ignoring advertisement of %@: RSSI %lld, floor %lld", name, rssi, floor);
    return std::nullopt;
  }

  std::optional<Uuid> candidate;
  std::optional<std::int64_t> previousRSSI;
  if (bluetoothIsScanningToMatchThisDevice_) {
    const auto& wanted = *bluetoothIsScanningToMatchThisDevice_;
    if (stringProperty(wanted, reg::ZRDevicePropertyAdvertisedName) != name) {
      ZRDaemonLog().log("Ignoring advertisement of %@: looking for %@", name,
                        stringProperty(wanted, reg::ZRDevicePropertyAdvertisedName));
      return std::nullopt;
    }
    candidate = wanted.pairingID();
    previousRSSI = wanted.property(reg::ZRDevicePropertyRSSI).valueOrNull().asInt64();
  } else {
    for (const Uuid& pairingID : *devices) {
      auto record = (*devices)[pairingID];
      if (record->isPaired() || stringProperty(*record, reg::ZRDevicePropertyAdvertisedName) != name) continue;
      candidate = pairingID;
      previousRSSI = record->property(reg::ZRDevicePropertyRSSI).valueOrNull().asInt64();
      break;
    }
  }
  if (!candidate) candidate = Uuid::random();

  if (bluetoothDiscoveryEventDedupe_.contains(name) && previousRSSI &&
      differByLessThan(rssi, *previousRSSI, kRSSIChangeToUpdate)) {
    return std::nullopt;
  }

  bluetoothDiscoveryEventDedupe_.insert(name);
  bluetoothIDToPairingID_[peer.identifier] = *candidate;
  pairingIDToCBPeer_[*candidate] = peer;
  ZRDaemonLog().log("Updating or creating device %@ %{public}@", name, *candidate);
  reg::ZRDevicePropertyDiffs properties;
  properties.emplace(reg::ZRDevicePropertyRSSI, reg::ZRDevicePropertyDiffType::set(Value(rssi)));
  properties.emplace(reg::ZRDevicePropertyAdvertisedName, reg::ZRDevicePropertyDiffType::set(Value(name)));
  properties.emplace(reg::ZRDevicePropertyBluetoothIdentifier,
                     reg::ZRDevicePropertyDiffType::set(Value(peer.identifier)));
  properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(*candidate)));
  devices->applyDiff(
      collectionDiff({{*candidate, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  return candidate;
}

std::optional<Uuid> ZRDeviceRecords::createDeviceFromBluetoothPairRequestWithBluetoothPeer(
    const Uuid& peerIdentifier) const {
  return pairingIDForBluetoothID(peerIdentifier);
}

Uuid ZRDeviceRecords::updateZRMutableDeviceFromKXDevice(const ZRKXDevice& device,
                                                        const std::optional<Uuid>& pairingID) {
  queue_->assertCurrent();
  const Uuid id = pairingID.value_or(Uuid::random());
  auto context = context_.lock();
  std::optional<std::string> name = device.name;
  if (!name && context) {
    auto machine = context->activeMachine();
    if (auto* state = machine ? machine->state() : nullptr) name = state->advertisedName();
  }
  bluetoothIDToPairingID_[device.uuid] = id;
  ZRDaemonLog().log("Updating or creating device %@ %{public}@", name, id);

  reg::ZRDevicePropertyDiffs properties;
  properties.emplace(reg::ZRDevicePropertyRSSI, reg::ZRDevicePropertyDiffType::set(Value(kPairingLayerRSSI)));
  // With no name from either side the record keeps the name it has.
  if (name) properties.emplace(reg::ZRDevicePropertyAdvertisedName, reg::ZRDevicePropertyDiffType::set(Value(*name)));
  properties.emplace(reg::ZRDevicePropertyBluetoothIdentifier, reg::ZRDevicePropertyDiffType::set(Value(device.uuid)));
  properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(id)));
  if (device.btAddress && !device.btAddress->empty()) {
    properties.emplace(reg::ZRDevicePropertyBluetoothMACAddress,
                       reg::ZRDevicePropertyDiffType::set(Value(*device.btAddress)));
  }
  if (auto devices = collection()) {
    devices->applyDiff(
        collectionDiff({{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
  }
  return id;
}

Uuid ZRDeviceRecords::createDeviceFromCompanionOOBPairingRequest(const std::string& advertisedName) {
  queue_->assertCurrent();
  ZRDaemonLog().log("createDeviceFromCompanionOOBPairingRequest %@", advertisedName);
  auto devices = collection();
  const Uuid id = (devices ? devices->activeDeviceID() : std::nullopt).value_or(Uuid::random());

  reg::ZRDevicePropertyDiffs named;
  named.emplace(reg::ZRDevicePropertyAdvertisedName, reg::ZRDevicePropertyDiffType::set(Value(advertisedName)));
  named.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(id)));

  reg::ZRDeviceDiffs diffs = diffsForSetIsActive(true, id);
  reg::ZRDevicePropertyDiffs properties;
  if (auto entry = diffs.find(id); entry != diffs.end() && entry->second->diff()) {
    properties = entry->second->diff()->propertyDiffs();
  }
  mergeInto(properties, named);
  diffs.insert_or_assign(id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeSet));
  if (devices) devices->applyDiff(collectionDiff(std::move(diffs)));
  return id;
}

std::optional<ZRBluetoothPeer> ZRDeviceRecords::getPeerForPairingID(const Uuid& pairingID) const {
  auto found = pairingIDToCBPeer_.find(pairingID);
  if (found == pairingIDToCBPeer_.end()) return std::nullopt;
  return found->second;
}

std::optional<Uuid> ZRDeviceRecords::getBluetoothIDForPairingID(const Uuid& pairingID) const {
  auto devices = collection();
  auto record = devices ? (*devices)[pairingID] : nullptr;
  return record ? uuidProperty(*record, reg::ZRDevicePropertyBluetoothIdentifier) : std::nullopt;
}

// ---- Active and paired -------------------------------------------------------------------------

reg::ZRDeviceDiffs ZRDeviceRecords::diffsForSetIsActive(bool active, const std::optional<Uuid>& pairingID) {
  reg::ZRDeviceDiffs diffs;
  auto context = context_.lock();
  auto devices = collection();
  if (!context || !devices) return diffs;
  const std::optional<Uuid> activeID = devices->activeDeviceID();
  const Date now = Date::now();

  if (pairingID && active) {
    reg::ZRDevicePropertyDiffs properties;
    if (pairingID != activeID) mergeInto(properties, reg::ZRMutableDevice::diffsToActivate(true, now));
    mergeInto(properties,
              reg::ZRMutableDevice::diffsToSetStatusCode(
                  context->statusCode(),
                  [&]() -> std::uint64_t {
                    auto keeper = peers_.compatibilityKeeper.lock();
                    return keeper ? keeper->compatibilityState() : 0;
                  }()));
    diffs[*pairingID] = reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeSet);
  }

  std::optional<Uuid> deactivate;
  if (pairingID && !active) {
    deactivate = pairingID;
  } else if (activeID && !(active && activeID == pairingID)) {
    deactivate = activeID;
  }
  if (deactivate) {
    reg::ZRDevicePropertyDiffs properties = reg::ZRMutableDevice::diffsToActivate(false, now);
    mergeInto(properties, reg::ZRMutableDevice::diffsToClearStatusCodeAndCompatibilityState());
    diffs[*deactivate] = reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeSet);
  }
  return diffs;
}

void ZRDeviceRecords::setIsActive(bool active, const std::optional<Uuid>& pairingID) {
  queue_->assertCurrent();
  auto diffs = diffsForSetIsActive(active, pairingID);
  if (diffs.empty()) return;
  if (auto devices = collection()) devices->applyDiff(collectionDiff(std::move(diffs)));
}

void ZRDeviceRecords::activateDevice(const Uuid& pairingID) {
  setIsActive(true, pairingID);
  cleanUpDevices(false);
}

void ZRDeviceRecords::setIsPaired(bool paired, const Uuid& pairingID) {
  queue_->assertCurrent();
  ZRDaemonLog().log("setIsPaired %@ withPairingID %{public}@", paired, pairingID);
  auto context = context_.lock();
  auto history = context ? context->history : nullptr;
  if (!history) return;

  if (auto assertion = peers_.initialSyncAssertion.lock()) {
    if (paired) {
      assertion->take(pairingID);
    } else {
      assertion->release();
    }
  }
  if (context->seams.unpairTriggerFile) context->seams.unpairTriggerFile->createUnpairTriggerFile(true);

  auto pairDiff = reg::ZRDeviceDiff::initWithDiffPropertyDiffs(reg::ZRMutableDevice::diffsToPair(paired, Date::now()));
  const std::uint64_t switchIndex = history->switchIndex();
  const auto& devices = history->deviceCollection();
  const std::uint64_t recordCount = devices->count();
  bool applied = false;
  if (auto record = (*devices)[pairingID]; record && record->isPaired() != paired) {
    record->applyDiff(pairDiff);
    applied = true;
  }

  cleanUpDevices(true);

  auto record = (*devices)[pairingID];
  if (!paired || !record || !applied) return;
  auto machine = context->activeMachine();
  auto* state = machine ? machine->state() : nullptr;
  if (state && state->deviceID() == pairingID) {
    if (auto manager = context->activeRecoveryManager()) manager->setDeviceID(pairingID);
    if (context->seams.slots) context->seams.slots->saveActiveSlotToPairedSlot();
    if (watchdog_) watchdog_->deleteStackshotBursts();
  }
  if (peers_.submitUlmaroPairingReport) {
    peers_.submitUlmaroPairingReport(record);
  } else {
    ZRDaemonLog().log("Device-services pairing report of %{public}@ not filed: no report service", pairingID.string());
  }
  if (auto reports = peers_.pairingReports.lock()) {
    reports->filePairingReportWithPairingID(pairingID, switchIndex, recordCount);
    reports->resetPairingAttemptCounter();
  }
}

void ZRDeviceRecords::cleanUpDevicesWithDeviceToDelete(bool includeActive, const std::optional<Uuid>& deviceToDelete) {
  queue_->assertCurrent();
  auto context = context_.lock();
  auto history = context ? context->history : nullptr;
  if (!history) return;
  auto machine = context->activeMachine();
  auto* state = machine && !machine->invalidated() ? machine->state() : nullptr;
  const std::optional<Uuid> machineDevice = state ? state->deviceID() : std::nullopt;
  ZRDaemonLog().log("cleanUpDevices %@ withDeviceToDelete %{public}@: state machine %p (%{public}s), device %{public}@",
                    includeActive, deviceToDelete, static_cast<const void*>(machine.get()),
                    state ? state->stateNameForLog() : std::string("none"), machineDevice);

  std::vector<Uuid> keep, paired;
  reg::ZRDeviceDiffs diffs;
  const auto& devices = history->deviceCollection();
  for (const Uuid& pairingID : *devices) {
    auto record = (*devices)[pairingID];
    bool kept = false;
    if (pairingID == deviceToDelete) {
      ZRDaemonLog().log("Deleting %{public}@ as asked", pairingID);
    } else if (machineDevice == pairingID) {
      ZRDaemonLog().log("Not deleting %{public}@ because it is the active state machine device", pairingID);
      kept = true;
    } else if (pendingPairingHolds_.count(pairingID)) {
      ZRDaemonLog().log("Not deleting %{public}@ because a pairing request waits for it", pairingID);
      kept = true;
    } else if (record->isPaired() || record->isArchived() || (record->isActive() && !includeActive)) {
      ZRDaemonLog().log("Not deleting %{public}@ because it is paired or active or archived", pairingID);
      kept = true;
    } else {
      ZRDaemonLog().log("Deleting %{public}@ because it is neither paired nor active nor archived", pairingID);
    }
    if (!kept) {
      diffs[pairingID] = reg::ZRDeviceDiffType::remove();
    } else if (auto bluetoothID = uuidProperty(*record, reg::ZRDevicePropertyBluetoothIdentifier)) {
      keep.push_back(*bluetoothID);
      if (record->isPaired()) paired.push_back(*bluetoothID);
    }
  }
  // An empty diff would change nothing and is not recorded, so it is not applied at all.
  if (!diffs.empty()) history->applyDiff(collectionDiff(std::move(diffs)));
  if (upkeep_) {
    upkeep_->purgeRVXPairedDevicesAsyncExceptFor(keep);
    // The messaging service may have lost what the registry still holds as paired.
    upkeep_->addMissingRVXPairedDevices(paired);
  }
}

std::shared_ptr<void> ZRDeviceRecords::holdForPendingPairing(const Uuid& pairingID) {
  ++pendingPairingHolds_[pairingID];
  std::weak_ptr<ZRDeviceRecords> weak = weak_from_this();
  return std::shared_ptr<void>(nullptr, [weak, pairingID](void*) {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->pendingPairingHolds_.find(pairingID);
    if (found != self->pendingPairingHolds_.end() && --found->second <= 0) self->pendingPairingHolds_.erase(found);
  });
}

void ZRDeviceRecords::setBluetoothPairedStatus(const Uuid& pairingID, bool paired, reg::ZRChangeType type) {
  queue_->assertCurrent();
  auto devices = collection();
  auto record = devices ? (*devices)[pairingID] : nullptr;
  if (!record) {
    ZRDaemonLog().error("No record for %{public}@ to set the Bluetooth pairing status on", pairingID);
    return;
  }
  record->applyDiff(reg::ZRDeviceDiff::initWithDiffPropertyDiffs(
      {{reg::ZRDevicePropertyPairingStatusBluetoothPaired, reg::ZRDevicePropertyDiffType::set(Value(paired), type)}}));
}

void ZRDeviceRecords::notifyPairingBeginning(const Uuid& pairingID) {
  ZRDaemonLog().log("notifyPairingBeginning %{public}@", pairingID);
  setBluetoothPairedStatus(pairingID, true, reg::ZRChangeTypeSet);
}

void ZRDeviceRecords::sendHLNBTPairRequestMessage(const Uuid& pairingID) {
  ZRDaemonLog().log("sendHLNBTPairRequestMessage %{public}@", pairingID);
  setBluetoothPairedStatus(pairingID, false, reg::ZRChangeTypeUpdate);
}

// ---- The maps ----------------------------------------------------------------------------------

std::optional<Uuid> ZRDeviceRecords::pairingIDForBluetoothID(const Uuid& bluetoothID) const {
  auto found = bluetoothIDToPairingID_.find(bluetoothID);
  if (found == bluetoothIDToPairingID_.end()) return std::nullopt;
  return found->second;
}

void ZRDeviceRecords::setPairingIDForBluetoothID(const Uuid& pairingID, const Uuid& bluetoothID) {
  bluetoothIDToPairingID_[bluetoothID] = pairingID;
}

void ZRDeviceRecords::clearForBluetoothOff() {
  pairingIDToCBPeer_.clear();
  bluetoothDiscoveryEventDedupe_.clear();
}

void ZRDeviceRecords::forgetPairingID(const Uuid& pairingID) {
  std::erase_if(bluetoothIDToPairingID_, [&](const auto& entry) { return entry.second == pairingID; });
  pairingIDToCBPeer_.erase(pairingID);
}

}  // namespace quellind
