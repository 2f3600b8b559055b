// The first unlock, the restore-from-backup check and the start-up normalisation of the
// registry daemon.
#include <algorithm>

#include "daemons/registry/daemon/ZRNotifyState.h"
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Semaphore.h"

namespace quellind {

using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

namespace {

// These numbers go to the unpair flows as the reason. Here 3 covers the lists of a restore that
// gives up at least one device not yet archived, 4 a pairing restriction set by policy, and 0 the
// lists that hold archived devices alone.
constexpr std::uint64_t kUnpairReasonNone = 0;
constexpr std::uint64_t kUnpairReasonRestoredFromBackup = 3;
constexpr std::uint64_t kUnpairReasonDeviceManagement = 4;

// Both conditions must hold: the capability is listed and the key revision is exactly 1. A device
// that lists the capability with revision 2 is not migratable, nor is one whose capabilities
// property is no array.
bool isMigratable(const reg::ZRMutableDevice& device) {
  // Parsed once, on the first call. The result is dereferenced unchecked, so kMigrationCapability
  // has to stay a well-formed UUID.
  static const Uuid capability = *Uuid::parse(ZRRegistryDaemon::kMigrationCapability);
  auto property = device.property(reg::ZRDevicePropertyCapabilities);
  const auto* capabilities = property.valueOrNull().asArray();
  bool capable = capabilities && std::any_of(capabilities->begin(), capabilities->end(),
                                             [](const Value& v) { return v.asUuid() == capability; });
  return capable && device.property(reg::ZRDevicePropertyMigrationKeyRevision).valueOrNull().asInt64() == 1;
}

}  // namespace

// ---- First-unlock gate --------------------------------------------------------------------

void ZRRegistryDaemon::startFirstUnlockQueueIfNotAlreadyUnlocked() {
  // The check for an earlier unlock is not made here but in openFirstUnlockGate, on the registry
  // queue, so calling this again is harmless. The block holds the daemon weakly, so a pending one
  // does not keep it alive.
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.queue->async([weak] {
    if (auto self = weak.lock()) self->openFirstUnlockGate();
  });
}

// The first block runs once in the daemon's life, while the marker step below it runs on each
// call. That is why lockStatusChanged may come here again after the gate is open.
void ZRRegistryDaemon::openFirstUnlockGate() {
  if (!isDeviceUnlocked_) {
    components_.switchProgress->setFirstUnlocked();
    isDeviceUnlocked_ = true;
    ZRDaemonLog().log("Resuming unlock queue...");
    // A resume has to balance one suspend, so the flag guards it. A queue that was not suspended
    // is left alone.
    if (firstUnlockQueueSuspended_) {
      firstUnlockQueueSuspended_ = false;
      env_.firstUnlockQueue->resume();
    }
  }
  // The marker is only created once the restore check is done and it is still missing.
  refreshClassAFile(completedCheckForMigratableDevices_ && !hasClassAFile_);
  // The observer goes once the marker is seen or made. Until then each lock change that reports an
  // unlock leads back here. With the restore check pending the call above only looks for the file;
  // with the check done and the file still missing, it tries to create it.
  if (hasClassAFile_) context_->seams.keyBag->removeLockStatusObserver();
}

// Returns and caches whether the marker is there. With create false it only looks at the disk;
// with create true it writes the file without looking first. A failed write is logged and leaves
// hasClassAFile_ false, so a later call can try again.
bool ZRRegistryDaemon::refreshClassAFile(bool create) {
  auto path = env_.stateDirectory / kClassAFileName;
  if (!create) {
    hasClassAFile_ = platform::files::fileExists(path);
    return hasClassAFile_;
  }
  static const std::string text = "Class A file\n";
  // Complete protection ties the file's contents to the phone being unlocked, so creation belongs
  // after the first unlock. Both callers that can pass true see to this: the gate itself, and
  // endRestoreCheck through the first-unlock queue.
  auto written = platform::files::writeAtomically(path, platform::Data(text.begin(), text.end()),
                                                  platform::files::DataProtection::Complete);
  if (!written.ok()) ZRDaemonLog().error("Cannot create the class A file: %@", written.error());
  hasClassAFile_ = written.ok();
  return hasClassAFile_;
}

// The question is whether the phone was unlocked since boot, not whether it is unlocked now.
// Locking it again therefore still reaches the gate, and the power assertion is told of the change
// in either case.
void ZRRegistryDaemon::lockStatusChanged() {
  bool unlocked = context_->seams.keyBag->isUnlockedSinceBoot();
  ZRDaemonLog().log("Lock status changed: unlocked since boot %d", unlocked);
  if (unlocked) startFirstUnlockQueueIfNotAlreadyUnlocked();
  if (components_.syncPowerAssertion) components_.syncPowerAssertion->lockStatusDidChange();
}

// Can run more than once: the history, the client notification and the policy registration each
// have their own guard. The history is unarchived before clients are told to load the secure
// properties, so that they do not ask too early.
void ZRRegistryDaemon::deviceUnlocked() {
  ZRDaemonLog().log("deviceUnlocked");
  context_->seams.syncAdvisor->setIsFirstUnlockComplete(true);
  if (!context_->secureProperties) unarchiveDeviceHistory();
  // The invalid token doubles as the sign that clients have not been told yet, since
  // notifyClientsToLoadSecureProperties is what obtains it.
  if (securePropertiesUnlockedNotifyToken_ == platform::notify::kInvalidToken) notifyClientsToLoadSecureProperties();
  if (isStateMachineEnabled_) {
    // The flag is set only while the state machine is enabled, so an unlock that finds it disabled
    // leaves the registration to a later call. Recovery disables the machine but does not clear
    // this flag, so the callback is not registered twice.
    if (!policyRegistered_) {
      policyRegistered_ = true;
      std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
      auto queue = env_.queue;
      // The callback moves to the registry queue and asks for the restriction and the pairing
      // there, so it acts on the state at that moment. It captures the queue by itself because the
      // daemon may be gone when the policy changes.
      context_->seams.policy->registerPolicySettingsChanged([weak, queue] {
        queue->async([weak] {
          auto self = weak.lock();
          if (self && self->watchPairingRestricted() && self->deviceCollection()->paired()) {
            self->context_->seams.unpairFlows->unpairEverythingBecause(kUnpairReasonDeviceManagement);
          }
        });
      });
      // The callback reports changes only, so a restriction already in force has to be handled
      // here. The dialog branch is also taken when nothing is paired, restricted or not.
      if (deviceCollection()->paired() && watchPairingRestricted()) {
        context_->seams.unpairFlows->unpairEverythingBecause(kUnpairReasonDeviceManagement);
      } else {
        context_->seams.dialogs->redisplayRunVazudaDialog();
      }
      context_->seams.alertEngine->resume();
    }
    pollProperties();
  }
  context_->seams.activeMachine->processEvent("redisplayRunVazudaDialog");
}

// ---- Restore from backup ------------------------------------------------------------------

void ZRRegistryDaemon::archiveWatchesIfRestoredFromBackup(std::function<void()> completion) {
  // The steps are: judge the trigger file, sort the devices, apply the diffs, unpair the rest,
  // then bring the stored UDID and the trigger file up to date. After a restore, a migratable
  // device is archived on a new phone (unless its keychain is off) and stays paired with a higher
  // migration count on the same phone (if the marker exists). Other devices are unpaired.
  ZRDaemonLog().log("archiveWatchesIfRestoredFromBackup");
  auto& tracker = *context_->seams.udidTracker;
  auto& unpairs = *context_->seams.unpairFlows;
  auto& trigger = *context_->seams.unpairTriggerFile;
  auto collection = deviceCollection();
  bool anyPaired = false;
  // Two different questions: a paired device decides whether the trigger file is judged at all,
  // while a paired or archived one decides whether the file should exist at the end.
  bool pairedOrArchived = false;
  for (const Uuid& id : *collection) {
    auto device = (*collection)[id];
    anyPaired = anyPaired || device->isPaired();
    pairedOrArchived = pairedOrArchived || device->isPaired() || device->isArchived();
  }

  // With nothing paired the file is not checked and Present stands in. No branch below then
  // matches, yet the final step, which leaves the file alone on Unknown, can still correct it.
  auto triggerFile = anyPaired ? trigger.check() : ZRUnpairTriggerFileState::Present;
  if (triggerFile == ZRUnpairTriggerFileState::Unknown) {
    // The root helper gave no answer: the file cannot be judged, and a guess must not
    // cost the user their paired devices.
    ZRDaemonLog().error("archiveWatchesIfRestoredFromBackup: cannot tell whether restored from backup; keeping devices");
  } else if (triggerFile == ZRUnpairTriggerFileState::Damaged) {
    ZRDaemonLog().error("archiveWatchesIfRestoredFromBackup: the trigger file was damaged, not removed by a restore; keeping devices");
  } else if (triggerFile == ZRUnpairTriggerFileState::Missing && !tracker.UDIDChanged()) {
    // This phone wrote the history and only the file is gone (removed by hand, or by a
    // process that had no business with it): no restore happened, since a restore leaves
    // the history of another phone or a file naming another restore. Unpairing on it would
    // cost the user every paired device.
    ZRDaemonLog().error(
        "archiveWatchesIfRestoredFromBackup: the unpair trigger file is missing but this phone wrote the history; "
        "recreating it and keeping devices");
    trigger.createUnpairTriggerFile(true);
  } else if (triggerFile == ZRUnpairTriggerFileState::Missing || triggerFile == ZRUnpairTriggerFileState::Mismatched) {
    // A missing file gets here only with a changed UDID, because the branch above takes the other
    // case. The same-phone path below is therefore reached only through a mismatched file.
    ZRDaemonLog().log("Restored from backup with paired devices");
    std::vector<Uuid> unpairList, archivedList;
    reg::ZRDeviceDiffs diffs;
    bool newPhone = tracker.UDIDChanged();
    if (newPhone) {
      ZRDaemonLog().log("Restored from backup...New UDID");
    } else {
      ZRDaemonLog().log(
          "archiveWatchesIfRestoredFromBackup: Restored from backup with paired devices- to same device! Not archiving "
          "devices!");
      // Looks without creating. The cached flag may be out of date, and creating the marker here
      // would make the hasClassAFile_ test below succeed on a file this run had just written.
      refreshClassAFile(false);
    }
    auto now = platform::Date::now();
    for (const Uuid& id : *collection) {
      auto device = (*collection)[id];
      // Devices archived before this run are set aside and get no diff. Those archived by the
      // diffs below do not join this list, so they are not unpaired at the end.
      if (device->property(reg::ZRDevicePropertyIsArchived).valueOrNull().boolValue()) {
        archivedList.push_back(id);
        continue;
      }
      if (newPhone) {
        bool keychainOff = device->property(reg::ZRDevicePropertyKeychainTurnedOff).valueOrNull().boolValue();
        if (keychainOff || !isMigratable(*device)) {
          unpairList.push_back(id);
          continue;
        }
        // Turns the paired device into an archived one. LastInactiveDate is what
        // flagForUnpairStaleArchivedDevicesWithCompletion measures age from, so that period starts
        // now. The consent and its date are removed and do not carry over to the new phone.
        diffs[id] = reg::ZRDeviceDiffType::set({
            {reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(false))},
            {reg::ZRDevicePropertyLastInactiveDate, reg::ZRDevicePropertyDiffType::set(Value(now))},
            {reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(false))},
            {reg::ZRDevicePropertyIsArchived, reg::ZRDevicePropertyDiffType::set(Value(true))},
            {reg::ZRDevicePropertyMigrationConsent, reg::ZRDevicePropertyDiffType::remove()},
            {reg::ZRDevicePropertyMigrationConsentDate, reg::ZRDevicePropertyDiffType::remove()},
        });
      } else {
        // On the same phone the marker is needed as well as migratability. Without the file every
        // device not yet archived is unpaired, whatever its capabilities.
        if (!isMigratable(*device) || !hasClassAFile_) {
          unpairList.push_back(id);
          continue;
        }
        context_->seams.operations->deleteSharingPathWithPairingID(id);
        // A device without a count starts at 0 and is stored with 1; one with 2 gets 3. The diff
        // touches nothing else, so the device stays paired.
        auto count = device->property(reg::ZRDevicePropertyMigrationCount).valueOrNull().int64Value(0);
        diffs[id] = reg::ZRDeviceDiffType::set(
            {{reg::ZRDevicePropertyMigrationCount, reg::ZRDevicePropertyDiffType::set(Value(count + 1))}});
      }
    }
    // The diffs are gathered during the walk and applied as one change after it, so the loop does
    // not alter the history it is reading. The map is moved from here and must not be used below.
    if (!diffs.empty()) {
      auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs));
      ZRDaemonLog().log("archiveWatchesIfRestoredFromBackup: applying %@", diff->description());
      context_->history->applyDiff(diff);
      // Only the same-phone case shows an alert. Its state is reset and enabled before due alerts
      // are presented, so that an earlier showing does not hold it back.
      if (!newPhone) {
        ZRDaemonLog().error("archiveWatchesIfRestoredFromBackup: Same phone migration. Displaying alert.");
        context_->seams.alertEngine->resetState("SamePhone");
        context_->seams.alertEngine->setEnabled(true, "SamePhone");
        context_->seams.alertEngine->presentDueAlerts();
      }
    }
    // Devices that were already archived go in both cases; only the reason differs. With A not
    // migratable and B archived, both are unpaired with reason 3. With A migratable and B
    // archived, A gets its diff and B alone is unpaired with reason 0.
    if (!unpairList.empty()) {
      unpairList.insert(unpairList.end(), archivedList.begin(), archivedList.end());
      unpairs.unpairDevices(unpairList, kUnpairReasonRestoredFromBackup, false);
    } else if (!archivedList.empty()) {
      unpairs.unpairDevices(archivedList, kUnpairReasonNone, false);
    }
  }

  // The first-unlock queue may still be suspended, so the end of the check can wait there until
  // the phone is unlocked. It is queued on every outcome, including an unknown trigger file.
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.firstUnlockQueue->async([weak] {
    if (auto self = weak.lock()) self->endRestoreCheck();
  });

  // Written only after the branches above have asked whether the UDID changed; storing it earlier
  // would hide a new phone from them.
  if (tracker.UDIDChanged()) tracker.writeUDID();
  // A fresh history that stands in for one that could not be read holds no device, but
  // the devices may well be paired: the trigger file stays.
  const bool historyKnown = !historyUnreadable_;
  // Equality here means the file is wrong. No file (true) with devices (true) creates it; a file
  // (false) with no devices (false) removes it. After the recreation above, the two sides differ
  // if it worked, and this does nothing. The device side was worked out before the diffs and the
  // unpairing.
  if (triggerFile != ZRUnpairTriggerFileState::Unknown && historyKnown &&
      trigger.unpairTriggerFileDoesNotExist() == pairedOrArchived) {
    trigger.createUnpairTriggerFile(pairedOrArchived);
  }
  // Runs inside this call and on every outcome. It does not mean that endRestoreCheck has run,
  // which may still be waiting for the first unlock.
  if (completion) completion();
}

// The gate may have opened before the check was done, when it was only allowed to look for the
// marker, so the marker is made here too. The flag comes first and lets later gate calls create
// it.
void ZRRegistryDaemon::endRestoreCheck() {
  completedCheckForMigratableDevices_ = true;
  if (!hasClassAFile_) refreshClassAFile(true);
  keychainSyncStatusDidChange(context_->seams.keychainSync->isEnabled());
}

// ---- Companion launch daemons -------------------------------------------------------------

void ZRRegistryDaemon::normalizeDaemonStateWithBlock(std::function<void()> completion) {
  // No active device counts as not paired, which asks for the daemons to be disabled. The value is
  // carried into the answer, so the log and the redelivery match what was asked even if the
  // pairing has changed since.
  auto active = deviceCollection()->activeDevice();
  bool paired = active && active->isPaired();
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  auto queue = env_.queue;
  context_->seams.rootCommander->enableVeskDaemonsWithBool(
      paired, [weak, queue, paired, completion](const std::optional<platform::Error>& error) {
        // The helper may answer on its own thread; the answer is handled on the registry queue.
        queue->async([weak, paired, completion, error] {
          // An error is only logged: messages are still redelivered for a paired device and the
          // completion still runs. The completion also runs when the daemon is gone, so that a
          // waiting caller is released.
          if (error) {
            ZRDaemonLog().error("Could not %s the companion launch daemons: %@",
                                std::string(paired ? "enable" : "disable"), *error);
          }
          auto self = weak.lock();
          if (self && paired) self->context_->seams.links->redeliverMessages();
          if (completion) completion();
        });
      });
}

// Blocks the calling thread until the answer has been handled on the registry queue, so it must
// not be called on that queue, which would hold up the very block it waits for. The result tells
// only whether an answer came in time; a helper that answered with an error still gives true.
bool ZRRegistryDaemon::normalizeDaemonState() {
  // Shared with the completion, because an answer may arrive after the wait has timed out and this
  // frame is gone.
  auto answered = std::make_shared<platform::dispatch::Semaphore>(0);
  normalizeDaemonStateWithBlock([answered] { answered->signal(); });
  bool inTime = answered->wait(kNormalizeTimeoutSeconds);
  if (!inTime) ZRDaemonLog().error("normalizeDaemonState: no answer from the root helper in time");
  return inTime;
}

// ---- Active device and stale archived devices ---------------------------------------------

std::optional<Uuid> ZRRegistryDaemon::ensureActiveDevice() const {
  // Only picks a device and returns it; nothing is made active. A paired active device wins,
  // otherwise the paired device with the latest LastActiveDate. With nothing paired the result is
  // empty.
  auto collection = deviceCollection();
  std::optional<Uuid> best;
  if (collection->paired()) {
    auto activeID = collection->activeDeviceID();
    auto active = collection->activeDevice();
    if (activeID && active && active->isPaired()) {
      best = activeID;
    } else {
      std::optional<platform::Date> bestDate;
      for (const Uuid& id : *collection) {
        auto device = (*collection)[id];
        if (!device->isPaired()) continue;
        auto date = device->property(reg::ZRDevicePropertyLastActiveDate).valueOrNull().asDate();
        // While no date is known, each paired device replaces the one before. With A undated, B at
        // 100 and C at 50, A is taken, B replaces it and C does not. If all are undated the last
        // one wins; on equal dates the first stays.
        if (!bestDate || (date && date->secondsSinceReferenceDate > bestDate->secondsSinceReferenceDate)) {
          best = id;
          bestDate = date;
        }
      }
    }
  }
  ZRDaemonLog().log("ensureActiveDevice: deviceCollection.isPaired=%s MRUDeviceID=%@",
                    collection->paired() ? "YES" : "NO", best ? best->string() : std::string("(null)"));
  return best;
}

void ZRRegistryDaemon::flagForUnpairStaleArchivedDevicesWithCompletion() {
  ZRDaemonLog().log("unpairStaleArchivedDevicesWithCompletion: Checking for stale devices");
  auto now = platform::Date::now().secondsSinceReferenceDate;
  std::vector<Uuid> stale;
  auto collection = deviceCollection();
  for (const Uuid& id : *collection) {
    auto device = (*collection)[id];
    if (!device->isArchived()) continue;
    auto date = device->property(reg::ZRDevicePropertyLastInactiveDate).valueOrNull().asDate();
    double age = date ? now - date->secondsSinceReferenceDate : 0.0;
    // A device without an inactive date is stale at once; its age of 0 is a placeholder. The
    // negative limit catches dates far in the future, as after the clock was set back. An age
    // exactly at the limit is not stale.
    if (!date || age > kStaleArchivedDeviceSeconds || age < -kStaleArchivedDeviceSeconds) {
      ZRDaemonLog().log("Archived device %@ is stale", id.string());
      stale.push_back(id);
    } else {
      ZRDaemonLog().log("Archived device %@ is not stale", id.string());
    }
  }
  // Called even when the list is empty.
  context_->seams.unpairFlows->unpairDevices(stale, kUnpairReasonNone, true);
}

// ---- Notify state and state-machine delegate answers -------------------------------------

void ZRRegistryDaemon::notifyClientsToLoadSecureProperties() {
  // The token is obtained once and kept for the daemon's life; a further call publishes the same
  // state through it again.
  if (securePropertiesUnlockedNotifyToken_ == platform::notify::kInvalidToken) {
    securePropertiesUnlockedNotifyToken_ = getNotifyTokenWithName(reg::ZRSecurePropertiesUnlockedNotifyNotification);
  }
  updateNotifyToken(securePropertiesUnlockedNotifyToken_, 1, reg::ZRSecurePropertiesUnlockedNotifyNotification);
}

bool ZRRegistryDaemon::isInternalInstall() const { return reg::ZRIsInternalInstall(); }

void ZRRegistryDaemon::getBluetoothPairedPeersWithQueue(
    const std::shared_ptr<platform::dispatch::Queue>& queue,
    std::function<void(bool, std::vector<platform::Uuid>)> completion) {
  if (!completion) return;
  queue->async([completion] { completion(true, {}); });
}

void ZRRegistryDaemon::unpairBluetoothDevicesWithPeers(const std::vector<platform::Uuid>& peers,
                                                       const std::shared_ptr<platform::dispatch::Queue>& queue,
                                                       std::function<void(bool)> completion) {
  if (!completion) return;
  bool nothingAsked = peers.empty();
  if (!nothingAsked) ZRDaemonLog().error("unpairBluetoothDevicesWithPeers: %zu peer(s) not unpaired", peers.size());
  queue->async([completion, nothingAsked] { completion(nothingAsked); });
}

bool ZRRegistryDaemon::watchPairingRestricted() const { return context_->seams.policy->watchPairingRestricted(); }

}  // namespace quellind

namespace quellind {

using platform::Uuid;

void ZRRegistryDaemon::recoveryManagerDidBeginRecovery() {
  if (pairingInitialSyncSwitchAssertion()) {
    ZRDaemonLog().log("recoveryManagerDidBeginRecovery: clearing _pairingInitialSyncSwitchAssertion");
    components_.initialSyncAssertion->release();
  }
  if (!delayPairingRequestQueueSuspended_) {
    // One suspend is enough however often recovery begins, and each would need its own resume, so
    // the flag is set with it.
    delayPairingRequestQueueSuspended_ = true;
    env_.delayPairingRequestQueue->suspend();
  }
  // Read before the coordinator lets go of the machine and before the teardown, which is given
  // this value. The report below also depends on it: only a device whose pairing had not finished
  // gets one.
  isPairedWhenUnpairing_ = context_->seams.activeMachine->isPaired();
  // A pairing that did not finish leaves its error on the device's record, which is how
  // the pairing client learns why it failed, and its attempt's report is filed.
  if (auto id = context_->seams.activeMachine->deviceID(); id && !isPairedWhenUnpairing_ && components_.pairingReports) {
    components_.pairingReports->sendUnpairMessage(*id, false);
  }
  // The pairing being undone must not go on under the coordinator: it lets go of the
  // machine until recovery installs a fresh one.
  if (context_->seams.coordinator) context_->seams.coordinator->resetWithMachine(nullptr);
  context_->seams.operations->tearDownForRecovery(isPairedWhenUnpairing_);

  // Without a recovery manager this is empty and equals no device ID, so every paired or archived
  // device counts as kept. While A is being recovered, a collection of A and an archived B keeps
  // the trigger file; A alone lets it go.
  auto recoveryDevice = context_->seams.activeRecoveryManager ? context_->seams.activeRecoveryManager->deviceID() : std::nullopt;
  auto collection = deviceCollection();
  bool othersKept = false;
  for (const Uuid& id : *collection) {
    auto device = (*collection)[id];
    if (id != recoveryDevice && (device->isPaired() || device->isArchived())) othersKept = true;
  }
  if (othersKept) {
    ZRDaemonLog().log("Not going to delete the unpair trigger file.");
  } else {
    ZRDaemonLog().log("Going to delete the unpair trigger file!");
    context_->seams.unpairTriggerFile->createUnpairTriggerFile(false);
  }
}

void ZRRegistryDaemon::recoveryManagerDidEndRecovery() {
  // Without a recovery manager there is no ID: the Bluetooth and slot steps for the device are
  // skipped, while the clean-up and the clearing of the active slot still run.
  auto deviceID = context_->seams.activeRecoveryManager ? context_->seams.activeRecoveryManager->deviceID() : std::nullopt;
  if (deviceID) forgetBluetoothIDsOfPairingID(*deviceID);
  if (components_.records) {
    // The unpaired device goes with the clean-up: kept as still paired, it would be
    // paired with the messaging service again the moment its recovery removed it there.
    components_.records->cleanUpDevicesWithDeviceToDelete(true, deviceID);
  } else {
    context_->seams.operations->cleanUpDevices(true);
  }
  if (deviceID) context_->seams.slots->deleteSlotWithPairingID(*deviceID);
  clearActiveSlotAfterRecovery();
}

void ZRRegistryDaemon::clearActiveSlotAfterRecovery() {
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  // The outcome is ignored on purpose of the steps below: the unpair assertion, the enabled flag
  // and the status vote are given up whether or not the slot could be cleared.
  context_->seams.slots->clearActiveSlotWithCompletion([weak](bool) {
    auto self = weak.lock();
    if (!self) return;
    self->releaseUnpairAssertion();
    // The fresh machine is enabled by the next settle.
    self->isStateMachineEnabled_ = false;
    if (self->recoveryStatusCodeVote_) self->recoveryStatusCodeVote_->invalidate();
    self->recoveryStatusCodeVote_.reset();
  });
}

}  // namespace quellind
