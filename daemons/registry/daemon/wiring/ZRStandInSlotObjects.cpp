/*
 * Supplies slots with a state machine and a recovery manager that save and restore their state but
 * carry out no pairing or recovery work. A slot is a machine plus the manager that holds its
 * recovery steps, and it counts as usable only when the machine loads and the manager has steps.
 * The adoption routine checks this through the slot store and otherwise makes the slot afresh,
 * saving the machine before the manager.
 */
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"

namespace quellind {

using platform::Uuid;

namespace {
// Used in the saved files of both the machine and the manager; with another spelling, devices in
// existing manager files would no longer be found.
constexpr const char* kDeviceIDKey = "deviceID";
constexpr const char* kRequestedKey = "requested";
}  // namespace

void ZRStandInStateMachine::processEvent(const std::string& event) {
  if (invalidated_) return;
  ZRDaemonLog().log("Ignoring unmatched event %@ (in state %{public}@)", event, state_.stateNameForLog());
}

void ZRStandInStateMachine::invalidate() {
  if (invalidated_) return;
  // From here on processEvent and adoptPairedDevice return at once, so a late adoption can't
  // replace the state set below with paired.
  invalidated_ = true;
  state_.setCurrentStateName(std::string(ZRStateMachineState::kTriggerRecoveryManager));
}

void ZRStandInStateMachine::adoptPairedDevice(const Uuid& pairingID) {
  if (invalidated_) return;
  state_.setDeviceID(pairingID);
  state_.setCurrentStateName(std::string(ZRStateMachineState::kPaired));
}

void ZRStandInStateMachine::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  if (auto id = state_.deviceID()) coder.encodeUuid(kDeviceIDKey, *id);
  // A machine without a state name is written as unpaired under this key, which initWithCoder
  // falls back on when the decoded state has no name.
  coder.encodeString("currentStateName", state_.currentStateName().value_or(ZRStateMachineState::kUnpaired));
  coder.encodeValue("state", platform::Value(state_.encodeTo()));
}

std::shared_ptr<ZRStandInStateMachine> ZRStandInStateMachine::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  auto machine = std::make_shared<ZRStandInStateMachine>();
  auto state = coder.decodeValueForKey("state");
  // Without a dictionary here the new machine keeps its initial state, and the fallbacks below
  // fill in the device and the state name.
  if (const auto* values = state.asDictionary()) machine->state_ = ZRStateMachineState::decodeFrom(*values);
  // Files written before the state was kept hold only the device.
  if (!machine->state_.deviceID()) machine->state_.setDeviceID(coder.decodeUuidForKey(kDeviceIDKey));
  // The name inside the decoded state wins; the separate key only fills a gap.
  if (!machine->state_.currentStateName()) machine->state_.setCurrentStateName(coder.decodeStringForKey("currentStateName"));
  return machine;
}

std::shared_ptr<ZRStandInRecoveryManager> ZRStandInRecoveryManager::getManagerWithStatePath(
    const std::filesystem::path& path) {
  auto manager = std::make_shared<ZRStandInRecoveryManager>(path);
  auto data = platform::files::readFile(path);
  // A file that can't be read, a missing one included, gives an empty manager without a log entry;
  // contents that can't be decoded are logged below. The result is never null.
  if (!data.ok()) return manager;
  auto root = platform::archive::KeyedUnarchiver::unarchiveRootValue(*data);
  if (!root.ok() || !root->asDictionary()) {
    ZRDaemonLog().error("Recovery manager file %{public}@ cannot be read; starting empty", path.string());
    return manager;
  }
  manager->deviceID_ = (*root)[kDeviceIDKey].asUuid();
  manager->requested_ = (*root)[kRequestedKey].boolValue();
  return manager;
}

void ZRStandInRecoveryManager::recover() {
  // Only logs: requested_ is left as it was, so a later writeRecoveryDatabase saves the request
  // again.
  ZRDaemonLog().error("No recovery steps can run in this build; the unpair of %@ stays requested",
                      deviceID_ ? deviceID_->string() : std::string("(none)"));
}

bool ZRStandInRecoveryManager::writeRecoveryDatabase() {
  platform::Dictionary root;
  // The key is left out when there is no device, rather than written with a null.
  if (deviceID_) root.set(kDeviceIDKey, *deviceID_);
  root.set(kRequestedKey, requested_);
  auto data = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(std::move(root)));
  if (!data.ok()) return false;
  // Written atomically, so a stop midway doesn't leave half a file for getManagerWithStatePath to
  // reject.
  auto written = platform::files::writeAtomically(path_, *data, platform::files::DataProtection::None);
  if (!written.ok()) ZRDaemonLog().error("Cannot write %{public}@: %@", path_.string(), written.error());
  return written.ok();
}

// True means that a machine was loaded or archived for the device and that its manager holds
// steps. A slot that is already usable is returned untouched, so repeated calls don't add the
// steps again.
bool ZRAdoptPairedDeviceSlot(ZRSlotStore& store, const Uuid& pairingID, const std::optional<Uuid>& bluetoothID,
                             const std::optional<std::string>& advertisedName) {
  auto managerFile = ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairingID);
  auto existing = store.unarchiveStateMachine(pairingID);
  if (existing.status == ZRLoadStatus::Unreadable) {
    // Something that cannot even be read (a directory in its place) is damage as well.
    existing.setAsidePath = ZRDataFileHelpers::setAsideDamagedFile(
        ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(pairingID));
    // Treated as damage from here on, so the log below can say where the file was moved.
    existing.status = ZRLoadStatus::Damaged;
  }
  if (existing.loaded()) {
    // A damaged manager file was set aside as it was read, leaving an empty manager: the
    // slot would never load again, so it is made afresh like a missing one.
    auto manager = store.getManagerWithStatePath(managerFile);
    if (manager && manager->containsSteps()) return true;
    ZRDaemonLog().error("The slot of paired device %{public}@ has no recovery steps; giving it a fresh slot",
                        pairingID.string());
  } else if (existing.status == ZRLoadStatus::Damaged) {
    ZRDaemonLog().error("The slot of paired device %{public}@ was damaged (set aside as %{public}@); giving it a fresh slot",
                        pairingID.string(), existing.setAsidePath ? existing.setAsidePath->string() : std::string("(not moved)"));
  } else {
    ZRDaemonLog().log("Adopting paired device %{public}@: it has no slot yet", pairingID.string());
  }
  // Reached when the machine was missing or damaged, or loaded without steps; in the last case the
  // loaded machine's state is dropped for a fresh paired one.
  auto machine = store.newStateMachine();
  machine->adoptPairedDevice(pairingID);
  // The machine goes first: if the work stops before the manager is written, the next call finds a
  // machine without steps and makes the slot again.
  if (!store.archiveStateMachine(pairingID, *machine)) return false;
  auto manager = store.getManagerWithStatePath(managerFile);
  if (!manager) return false;
  manager->setDeviceID(pairingID);
  // In the order a pairing adds them.
  for (auto step : {ZRRecoverySteps::unpairBluetooth(bluetoothID), ZRRecoverySteps::rvxUnpair(bluetoothID),
                    ZRRecoverySteps::rvxUnpairStartQS(bluetoothID),
                    ZRRecoverySteps::remoteUnpair(advertisedName, bluetoothID),
                    ZRRecoverySteps::deletePairingStore(pairingID)}) {
    // Null steps are skipped, so a slot can end up with fewer than the five listed.
    if (step) manager->addRecoveryStep(step);
  }
  manager->writeRecoveryDatabase();
  return manager->containsSteps();
}

// The first factory must make the type named in the template argument; the second reads the
// manager's file each time it is called.
std::shared_ptr<ZRSlotStore> ZRStandInSlotStore() {
  return std::make_shared<ZRDataFileSlotStore<ZRStandInStateMachine>>(
      [] { return std::make_shared<ZRStandInStateMachine>(); },
      [](const std::filesystem::path& path) { return ZRStandInRecoveryManager::getManagerWithStatePath(path); });
}

}  // namespace quellind
