// The launch continuation and idle settling of the registry daemon.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"

#include <algorithm>

#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"
#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Uuid;
namespace reg = platform::registry;

namespace {
constexpr std::uint64_t kSwitchTypeSettle = 8;
}  // namespace

std::optional<double> ZRRegistryDaemon::bootSleepDuration(const std::filesystem::path& testsFile) {
  auto bytes = platform::files::readFile(testsFile);
  if (!bytes.ok()) return std::nullopt;
  auto decoded = platform::plist::decode(bytes.value());
  if (!decoded.ok() || !decoded.value().asDictionary()) return std::nullopt;
  const platform::Value duration = (*decoded.value().asDictionary())["BootSleepDuration"];
  if (!duration.isNumber()) return std::nullopt;
  const double seconds = duration.asDouble().value_or(0);
  if (!(seconds >= 1)) return std::nullopt;
  return seconds;
}

std::optional<Uuid> ZRRegistryDaemon::activePairedDeviceID() const {
  auto collection = deviceCollection();
  auto active = collection->activeDevice();
  if (active && active->isPaired()) return collection->activeDeviceID();
  return std::nullopt;
}

// ---- Launch continuation ------------------------------------------------------------------

void ZRRegistryDaemon::onLaunchContinueUntilIdle() {
  if (launchContinued_) return;
  launchContinued_ = true;
  keychainSyncStatusDidChange(context_->seams.keychainSync->isEnabled());

  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.firstUnlockQueue->async([weak] {
    if (auto self = weak.lock()) self->deviceUnlocked();
  });

  context_->seams.syncAdvisor->setObserver(std::static_pointer_cast<ZRSyncAdvisorObserver>(shared_from_this()));

  ZRDaemonLog().log("onLaunchContinueUntilIdle: Loading current state machine and recovery manager");
  auto slots = context_->seams.slots;
  slots->movePairedSlotToActiveSlotWithPairingID(std::nullopt, [weak, slots](bool loaded) {
    auto self = weak.lock();
    if (!self) return;
    if (loaded) {
      self->launchContinuation();
      return;
    }
    auto clear = [weak, slots] {
      ZRDaemonLog().error("onLaunchContinueUntilIdle: the active slot could not be loaded; clearing it");
      slots->clearActiveSlotWithCompletion([weak](bool) {
        if (auto self = weak.lock()) self->launchContinuation();
      });
    };
    // The records still name a paired active device: its own slot (made afresh when it
    // was damaged) takes the place of the lost active files, or nothing would ever talk
    // to that device again until the next switch.
    auto activeID = self->activePairedDeviceID();
    if (!activeID || !self->components_.stateMachineSlots) {
      clear();
      return;
    }
    ZRDaemonLog().error("onLaunchContinueUntilIdle: the active slot could not be loaded; loading the slot of %{public}@",
                        activeID->string());
    self->adoptSlotOfPairedRecord(*activeID);
    slots->movePairedSlotToActiveSlotWithPairingID(*activeID, [weak, clear](bool loaded) {
      auto self = weak.lock();
      if (!self) return;
      if (loaded) {
        self->launchContinuation();
      } else {
        clear();
      }
    });
  });
  mightNeedToKickOffPairedSyncAfterLaunch_ = true;
}

void ZRRegistryDaemon::launchContinuation() {
  connectRVXIfNeeded();
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  auto queue = env_.queue;
  archiveWatchesIfRestoredFromBackup([weak, queue] {
    auto self = weak.lock();
    if (!self) return;
    self->normalizeDaemonStateWithBlock([weak, queue] {
      queue->async([weak] {
        if (auto self = weak.lock()) self->onLaunchContinueUntilIdleSecondHalf();
      });
    });
  });
}

void ZRRegistryDaemon::onLaunchContinueUntilIdleSecondHalf() {
  ZRDaemonLog().log("onLaunchContinueUntilIdle: State machine loaded");
  ZRDaemonLog().log("onLaunchContinueUntilIdle: Migration initialized");
  auto& machine = *context_->seams.activeMachine;
  if (context_->seams.migration->resumeRollbackIfNeeded()) {
    ZRDaemonLog().log("onLaunchContinueUntilIdle: We seem to be migrating- starting to roll back");
  } else if (machine.isPairingState() ||
             (context_->seams.activeRecoveryManager && context_->seams.activeRecoveryManager->isRecoveryRequested())) {
    ZRDaemonLog().log("onLaunchContinueUntilIdle: We seem to be pairing- starting to unpair SM: %{public}@",
                      machine.stateName());
    if (!machine.hasPairingError() && !machine.isOkayToStartOrRestartPairing()) {
      machine.setPairingError(reg::zrGetPairingError(11));
    }
    startRecovery();
  } else {
    enableStateMachine();
  }
  launchDecided_ = true;
  if (!readyStatusCodeVote_) readyStatusCodeVote_ = context_->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeReady);
  ackHLNEvents();
  context_->seams.links->setCloudDisconnected(false);
  context_->seams.syncAdvisor->forceRefreshPairedSyncStatus();
}

void ZRRegistryDaemon::enableStateMachine() {
  ZRDaemonLog().log("enableStateMachine");
  auto defaults = context_->seams.links->defaultPairedDevices();
  auto named = [&](std::size_t i) { return i < defaults.size() && defaults[i] ? "account+device" : "no"; };
  ZRDaemonLog().log("enableStateMachine: cloud %s, class A %s, class C %s, class D %s", named(0), named(1), named(2),
                    named(3));
  context_->seams.links->updateRVXIsReady();
  context_->seams.bluetooth->updateFromBTState();
  context_->seams.activeMachine->setDelegate(stateMachineDelegate());
  context_->seams.activeMachine->setContext(context_);
  context_->seams.activeMachine->setPeers(machinePeers());
  context_->seams.activeMachine->resume();
  isStateMachineEnabled_ = true;
  context_->seams.operations->notifyStateChanged();
}

void ZRRegistryDaemon::connectRVXIfNeeded() {
  const auto& machine = *context_->seams.activeMachine;
  bool disconnect = !machine.isPaired() && !machine.shouldAllowConnectionDuringPairing();
  context_->seams.links->setCloudDisconnected(false);
  context_->seams.links->setPeerLinksDisconnected(disconnect);
}

void ZRRegistryDaemon::ackHLNEvents() {
  // Only a process of its own has a launch-on-demand event stream.
  if (!env_.startListeners || notifyEventSubscription_ != 0) return;
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  auto subscription = platform::notify::currentCenter()->subscribeEvents(
      {kSetupDoneNotification}, env_.queue, [weak](const std::string& name, const std::shared_ptr<void>&) {
        if (auto self = weak.lock()) self->handleNotifyEvent(name);
      });
  if (subscription.ok()) {
    notifyEventSubscription_ = subscription.id;
  } else {
    ZRDaemonLog().error("Cannot subscribe to the notification event stream: %{public}s",
                        platform::notify::statusCodeName(subscription.status));
  }
}

void ZRRegistryDaemon::handleNotifyEvent(const std::string& name) {
  if (name != kSetupDoneNotification) return;
  ZRDaemonLog().log("Received %{public}@", name);
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.queue->after(kLastUnpairAlertDelaySeconds, [weak] {
    auto self = weak.lock();
    if (self && !self->context_->seams.dialogs->lastUnpairAlertDismissed()) self->context_->seams.dialogs->showLastUnpairAlert();
  });
}

void ZRRegistryDaemon::keychainSyncStatusDidChange(bool enabled) {
  if (!completedCheckForMigratableDevices_) return;
  auto property = enabled ? reg::ZRDevicePropertyDiffType::remove()
                          : reg::ZRDevicePropertyDiffType::set(platform::Value(true), reg::ZRChangeTypeUpdate);
  reg::ZRDeviceDiffs diffs;
  auto collection = deviceCollection();
  for (const Uuid& pairingID : *collection) {
    if (!(*collection)[pairingID]->isPaired()) continue;
    diffs[pairingID] =
        reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyKeychainTurnedOff, property}}, reg::ZRChangeTypeUpdate);
  }
  if (diffs.empty()) return;
  collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs)));
}

// ---- Sync advisor and assertion callbacks ------------------------------------------------

void ZRRegistryDaemon::pairedSyncAdvisorSyncCompleted() {
  if (pairingInitialSyncSwitchAssertion()) {
    ZRDaemonLog().log("pairedSyncAdvisorSyncCompleted: clearing _pairingInitialSyncSwitchAssertion");
    components_.initialSyncAssertion->release();
  }
  statusSyncCompleted();
  onIdleSettleState();
}

void ZRRegistryDaemon::pairedSyncAdvisorNeedsSync(bool isInitialSync) {
  statusNeedsSync(isInitialSync);
  auto activeID = deviceCollection()->activeDeviceID();
  if (isInitialSync && context_->seams.syncAdvisor->isInitialNonMigrationSyncNeeded().has_value() && activeID &&
      components_.initialSyncAssertion) {
    components_.initialSyncAssertion->take(*activeID);
  }
  onIdleSettleState();
}

void ZRRegistryDaemon::activeDeviceAssertionManagerChangedState() {
  bool held = false;
  onAssertionQueue([&] { held = context_->seams.assertions->hasActiveAssertion(); });
  if (held) return;
  ZRDaemonLog().log("activeDeviceAssertionManagerChangedState: assertion cleared, running onIdleSettleState");
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.queue->async([weak] {
    if (auto self = weak.lock()) self->onIdleSettleState();
  });
}

// ---- Idle settling ------------------------------------------------------------------------

void ZRRegistryDaemon::onIdleSettleState() {
  std::uint64_t code = context_->election->statusCode();
  ZRDaemonLog().log("onIdleSettleState: status code %llu", code);
  if (code != ZRPairedDeviceRegistryStatusCodeReady && code != ZRPairedDeviceRegistryStatusCodeInvalid) return;
  // Until the launch has chosen between rolling a migration back, recovering an interrupted
  // pairing and enabling the machine, the election has no vote and reads Invalid: a settle
  // then (a sync advisor's answer while the slot loads) would enable a machine the launch
  // is about to roll back, and clean up devices a half-done migration left. The launch's
  // Ready vote settles once it has chosen.
  if (!launchDecided_) {
    ZRDaemonLog().log("onIdleSettleState: the launch has not decided yet; settling once it has");
    return;
  }
  // A migration makes its archived device active long before it reports itself busy (the
  // Bluetooth pairing runs first, with the registry still Ready). A settle then would take
  // the unpaired active device for a stray one and switch back to a paired watch, moving
  // the link service off the device being migrated. The migration's end releases its
  // active-device assertion, which settles again.
  if (components_.migrationEntryPoints && components_.migrationEntryPoints->isMigrationRunning()) {
    ZRDaemonLog().log("onIdleSettleState: a migration is in progress; settling once it has ended");
    return;
  }
  releaseUnpairAssertion();
  ZRDaemonLog().log("onIdleSettleState: Determining sync status- don't want to switch/unpair if syncing");
  auto activeID = activePairedDeviceID();
  auto& advisor = *context_->seams.syncAdvisor;
  if (activeID != advisor.activeDeviceID()) {
    ZRDaemonLog().log("onIdleSettleState: updating the sync advisor's active device");
    advisor.setActiveDeviceID(activeID);
  }
  // Not knowing the sync status yet, the settle stops; the advisor's next callback settles.
  if (!advisor.isInitialNonMigrationSyncNeeded().has_value()) return;
  onIdleSettleStateAfterDeterminingIfWeAreSyncing();
}

void ZRRegistryDaemon::onIdleSettleStateAfterDeterminingIfWeAreSyncing() {
  ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing");
  flagForUnpairStaleArchivedDevicesWithCompletion();
  // A started unpair settles again when it ends.
  if (context_->seams.unpairFlows->needToUnpairADevice() && context_->seams.unpairFlows->unpairIfNeeded()) return;
  if (context_->election->statusCode() != ZRPairedDeviceRegistryStatusCodePairing) {
    context_->seams.operations->resetPairingCoordinatorWithActiveMachine();
  }
  ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: Ensuring an active device");
  auto collection = deviceCollection();
  if (collection->paired()) {
    auto active = collection->activeDevice();
    if (active && active->isPaired()) {
      linkServiceCheckArmed_ = true;
      switchLinkServiceToActiveDeviceIfNeeded(*active);
      // The same kill can leave the incoming device's slot installed: the active device's
      // is loaded again (a switch to the active device only reloads its slot).
      if (!installedSlotCheckedAtLaunch_) {
        installedSlotCheckedAtLaunch_ = true;
        auto* state = context_->seams.activeMachine->state();
        auto installed = state ? state->deviceID() : context_->seams.activeMachine->deviceID();
        auto record = installed ? (*collection)[*installed] : nullptr;
        if (installed && *installed != collection->activeDeviceID() && record && record->isPaired()) {
          ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: the slot of %{public}@ is installed, "
                            "not the active device's; loading it",
                            installed->string());
          settleBySwitchingTo(collection->activeDeviceID());
          return;
        }
      }
      // A client's switch or a pairing made it active: a later failure counts from one.
      forgetSettleSwitchFailures();
      settleCompletion(false);
      return;
    }
    auto target = ensureActiveDevice();
    ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: switching to %@",
                      target ? target->string() : std::string("(none)"));
    settleBySwitchingTo(target);
    return;
  }
  if (collection->activeDevice()) {
    forgetSettleSwitchFailures();
    settleCompletion(false);
    return;
  }
  auto first = collection->begin();
  if (first != collection->end()) {
    ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: Making something (anything) active");
    settleBySwitchingTo(*first);
    return;
  }
  settleCompletion(false);
}

void ZRRegistryDaemon::settleInterruptedSwitch() {
  auto collection = deviceCollection();
  if (!collection->paired() || collection->activeDevice()) return;
  // A switch takes the outgoing device's flag before it gives the target its own; a kill
  // in between leaves none active, and clients and the settle would find no device. The
  // device active last is again, as the settle would choose it (the switch, as nothing
  // acknowledged it, did not happen); the launch's settle then loads its slot and puts the
  // messaging service back on it.
  // Only a deactivation that no activation followed is a switch cut short; records that
  // were never active are made so by the settle's own switch.
  std::optional<platform::Date> lastActivation, lastDeactivation;
  for (const Uuid& pairingID : *collection) {
    auto record = (*collection)[pairingID];
    if (!record || !record->isPaired()) continue;
    auto latest = [&](std::optional<platform::Date>& into, const char* key) {
      auto date = record->property(key).valueOrNull().asDate();
      if (date && (!into || *date > *into)) into = date;
    };
    latest(lastActivation, reg::ZRDevicePropertyLastActiveDate);
    latest(lastDeactivation, reg::ZRDevicePropertyLastInactiveDate);
  }
  if (!lastDeactivation || (lastActivation && *lastActivation > *lastDeactivation)) return;
  const std::optional<Uuid> last = ensureActiveDevice();
  if (!last) return;
  ZRDaemonLog().log("No device is active after an interrupted switch; %{public}@ is active again", last->string());
  reg::ZRDeviceDiffs diffs;
  diffs[*last] = reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now()),
                                            reg::ZRChangeTypeSet);
  collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(diffs)));
}

void ZRRegistryDaemon::switchLinkServiceToActiveDeviceIfNeeded(const reg::ZRMutableDevice& active) {
  if (linkServiceCheckedAtLaunch_ || !env_.rvxSwitching) return;
  auto routed = context_->seams.links->activePairedDeviceBluetoothID();
  // Not known yet: nothing to compare with.
  if (!routed) return;
  linkServiceCheckedAtLaunch_ = true;
  // A switch under way puts the messaging service on its own target.
  if (components_.switcher && components_.switcher->isSwitchingDevices()) return;
  auto bluetoothID = active.property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
  if (!bluetoothID || *bluetoothID == *routed) return;
  // A kill between the messaging service's switch and the save of the registry's leaves
  // the service on the other device: the active device would never count as connected.
  ZRDaemonLog().log("The messaging service routes to %{public}@, not to the active device's %{public}@; switching it",
                    routed->string(), bluetoothID->string());
  env_.rvxSwitching->switchActivePairedDevice(*bluetoothID, [](const std::optional<platform::Error>& error) {
    if (error) ZRDaemonLog().error("The messaging service's switch back failed: %@", *error);
  });
}

void ZRRegistryDaemon::linkServiceReportedItsDevice() {
  // Before the launch's first settle the settle itself compares; after the check, nothing.
  if (!linkServiceCheckArmed_ || linkServiceCheckedAtLaunch_) return;
  // A pairing under way may route the messaging service to its new device first.
  if (context_->seams.activeMachine && context_->seams.activeMachine->isPairingState()) return;
  auto collection = deviceCollection();
  auto active = collection ? collection->activeDevice() : nullptr;
  if (!active || !active->isPaired()) return;
  switchLinkServiceToActiveDeviceIfNeeded(*active);
}

void ZRRegistryDaemon::settleBySwitchingTo(const std::optional<Uuid>& target) {
  if (settleSwitchAwaitsFirstUnlock_) {
    ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: the switch waits for the first unlock");
    settleCompletion(false);
    return;
  }
  // A switch gives back its vote before its completion comes back here, so a settle runs
  // in between: switching then would start a second switch behind every failed one.
  if (settleSwitchUnderWay_) {
    ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: a switch is under way");
    settleCompletion(false);
    return;
  }
  if (settleSwitchAwaitsRetry_) {
    ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: the switch waits for its retry");
    settleCompletion(false);
    return;
  }
  // Any other switch (a client's) clears the outgoing device's flag before it gives its
  // target its own, so the records show no active device in between; at launch, before the
  // election has its first votes, that switch's vote alone does not keep the settle away.
  // Switching then would take the most recently active device, the one being left, and
  // the running switch would follow this newer target: the client, answered with success,
  // would find its switch undone. That switch makes a device active itself; its end
  // settles again.
  if (context_->seams.switcher->isSwitchingDevices()) {
    ZRDaemonLog().log("onIdleSettleStateAfterDeterminingIfWeAreSyncing: a switch is under way");
    settleAwaitsSwitchEnd_ = true;
    settleCompletion(false);
    return;
  }
  settleSwitchUnderWay_ = true;
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  context_->seams.switcher->switchActiveDevice(target, true, kSwitchTypeSettle,
                                               [weak](const std::optional<platform::Error>& error) {
                                                 if (auto self = weak.lock()) self->settleSwitchEnded(error);
                                               });
}

void ZRRegistryDaemon::settleSwitchEnded(const std::optional<platform::Error>& error) {
  settleSwitchUnderWay_ = false;
  if (error && !isDeviceUnlocked_) {
    // A switch that failed before the first unlock could not write the slot it needs (its
    // recovery steps stay shut until then). Its vote going away makes the election Ready
    // again, which settles again: switching once more would fail the same way, over and
    // over. Settles go on without it until the first unlock, which settles once more.
    if (!settleSwitchAwaitsFirstUnlock_) {
      ZRDaemonLog().error("onIdleSettleStateAfterDeterminingIfWeAreSyncing: the switch failed before the first unlock "
                          "(%@); switching again after it",
                          *error);
      settleSwitchAwaitsFirstUnlock_ = true;
      std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
      env_.firstUnlockQueue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->settleSwitchAwaitsFirstUnlock_ = false;
        self->onIdleSettleState();
      });
    }
  } else if (error) {
    retrySettleSwitchLater(*error);
  } else {
    forgetSettleSwitchFailures();
  }
  // A failed switch is not a switch: nothing new was installed to enable or sync.
  settleCompletion(!error.has_value());
}

// After the first unlock nothing says when the cause of a failure (a slot file that
// cannot be written, the messaging service refusing) goes away, and the settle its vote
// brings would switch again at once, round and round at the speed of the queue. The switch
// is tried again later instead, each failure in a row waiting twice as long.
void ZRRegistryDaemon::retrySettleSwitchLater(const platform::Error& error) {
  double delay = kSettleSwitchRetryFirstDelaySeconds;
  for (std::uint32_t i = 0; i < settleSwitchFailures_ && delay < kSettleSwitchRetryMaxDelaySeconds; ++i) delay *= 2;
  delay = std::min(delay, kSettleSwitchRetryMaxDelaySeconds);
  ++settleSwitchFailures_;
  settleSwitchAwaitsRetry_ = true;
  const std::uint64_t generation = ++settleSwitchRetryGeneration_;
  ZRDaemonLog().error("onIdleSettleStateAfterDeterminingIfWeAreSyncing: the switch failed (%@); switching again in %g s",
                      error, delay);
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.queue->after(delay, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->settleSwitchRetryGeneration_ != generation) return;
    self->settleSwitchAwaitsRetry_ = false;
    self->onIdleSettleState();
  });
}

void ZRRegistryDaemon::forgetSettleSwitchFailures() {
  if (settleSwitchFailures_ == 0 && !settleSwitchAwaitsRetry_) return;
  settleSwitchFailures_ = 0;
  settleSwitchAwaitsRetry_ = false;
  ++settleSwitchRetryGeneration_;
}

void ZRRegistryDaemon::settleCompletion(bool switched) {
  if (switched || !isStateMachineEnabled_) enableStateMachine();
  // A running discovery keeps the devices it found until it ends, when its own clean-up
  // removes those left unpaired: deleting one now would leave the user's choice of it
  // naming a device the registry no longer knows, and the pairing would be ignored.
  if (components_.discovery && components_.discovery->holdsDiscoveryTransaction()) {
    ZRDaemonLog().log("Settled during a discovery: its devices stay until it ends");
  } else if (components_.records) {
    components_.records->cleanUpDevices(false);
  } else {
    context_->seams.operations->cleanUpDevices(false);
  }

  auto& advisor = *context_->seams.syncAdvisor;
  auto activeID = activePairedDeviceID();
  if (activeID != advisor.activeDeviceID()) {
    ZRDaemonLog().log("Settled: updating the sync advisor's active device");
    advisor.setActiveDeviceID(activeID);
  }
  if (switched) {
    ZRDaemonLog().log("Settled after a switch: refreshing the sync status");
    advisor.forceRefreshPairedSyncStatus();
  }
  advisor.adviseSyncIfNeeded();

  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  env_.queue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    ZRDaemonLog().log("Settled: handing the history to the badger");
    if (self->components_.badger) self->components_.badger->setDeviceCollectionHistory(self->context_->history);
  });

  if (!firstUnlockEnqueued_) {
    auto queue = env_.queue;
    context_->seams.keyBag->addLockStatusObserver([weak, queue] {
      queue->async([weak] {
        if (auto self = weak.lock()) self->lockStatusChanged();
      });
    });
    if (context_->seams.keyBag->isUnlockedSinceBoot()) startFirstUnlockQueueIfNotAlreadyUnlocked();
    firstUnlockEnqueued_ = true;
  }

  if (switched || mightNeedToKickOffPairedSyncAfterLaunch_) {
    mightNeedToKickOffPairedSyncAfterLaunch_ = false;
    env_.delayPairingRequestQueue->async([weak, switched] {
      auto self = weak.lock();
      if (!self) return;
      if (switched && self->deviceCollection()->paired()) self->context_->seams.syncAdvisor->refreshPairedSyncStatus();
      // Nothing may come to settle again once the launch has settled (no vote changes, no
      // advisor callback): "init" must not outlive the launch's own settle, or every
      // SIGTERM from then on would wait for ever.
      self->transactionForInit_.reset();
    });
  } else {
    transactionForInit_.reset();
  }

  refreshPrognelState();

  if (delayPairingRequestQueueSuspended_) {
    delayPairingRequestQueueSuspended_ = false;
    env_.delayPairingRequestQueue->resume();
  }
  notIdleTransaction_.reset();
}

}  // namespace quellind
