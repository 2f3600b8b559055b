#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"

#include "platform/base/OnceCallback.h"

#include <utility>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/slots/ZRStateMachineSlots.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/process/ZRUnixProcessSignaler.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/bluetooth/Types.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

ZRPairingEntryPoints::Reply ZRPairingEntryPoints::once(Reply reply) {
  if (!reply) return {};
  return platform::OnceCallback<void(const std::optional<Error>&)>::shared(
      std::move(reply), [] { ZRDaemonLog().error("Ignoring a second answer to a pairing request"); });
}

namespace {

// The state the checks look at: the active state, or that of a machine that has not
// started (no state name, Bluetooth not recorded as on).
const ZRStateMachineState& stateOrEmpty(const ZRStateMachineState* state) {
  static const ZRStateMachineState kEmpty;
  return state ? *state : kEmpty;
}

void applyPairingVersionOption(ZRStateMachineState& state, const Dictionary& options) {
  const Value* version = options.find(reg::ZRPairOptionKivraPairingVersion);
  if (version && version->isNumber()) state.pairingReport().kivraMaxPairingVersion = version->int64Value();
}

}  // namespace

std::shared_ptr<ZRPairingEntryPoints> ZRPairingEntryPoints::create(
    const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue,
    std::weak_ptr<ZRPairingDelegate> delegate, platform::UserDefaults* defaults, ZRPairingPlatform platform) {
  return std::make_shared<ZRPairingEntryPoints>(Private{}, context, std::move(delayPairingRequestQueue),
                                                std::move(delegate),
                                                defaults ? *defaults : platform::UserDefaults::shared(),
                                                std::move(platform));
}

ZRPairingEntryPoints::ZRPairingEntryPoints(Private, const std::shared_ptr<ZRDaemonContext>& context,
                                           std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue,
                                           std::weak_ptr<ZRPairingDelegate> delegate, platform::UserDefaults& defaults,
                                           ZRPairingPlatform platform)
    : context_(context),
      registryQueue_(context->queue),
      delayPairingRequestQueue_(std::move(delayPairingRequestQueue)),
      delegate_(std::move(delegate)),
      defaults_(defaults),
      platform_(std::move(platform)) {
  if (!platform_.signalProcessNamed) platform_.signalProcessNamed = ZRUnixProcessSignaler::signalProcessNamed;
  if (!platform_.takeStackshotBurst) {
    // Bursts are written on every install (the watchdog pings only on internal ones).
    platform_.takeStackshotBurst = [](const std::string& reason, std::uint32_t exceptionNumber) {
      if (auto watchdog = ZRWatchdog::sharedInstance()) watchdog->takeStackshotBurstWithReason(reason, exceptionNumber);
    };
  }
}

bool ZRPairingEntryPoints::canStartPairing(const Reply& reply) const {
  auto coordinator = pairingCoordinator();
  if (coordinator && coordinator->canStartPairing()) return true;
  ZRDaemonLog().error("No Bluetooth pairer can start this pairing");
  answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
  return false;
}

// ---- What the context and the peers hold ----------------------------------------------------

ZRStateMachineState* ZRPairingEntryPoints::activeState() const {
  auto machine = activeMachine();
  return machine ? machine->state() : nullptr;
}

std::shared_ptr<ZRActiveMachine> ZRPairingEntryPoints::activeMachine() const {
  auto context = context_.lock();
  return context ? context->activeMachine() : nullptr;
}

void ZRPairingEntryPoints::processEvent(const std::string& event) const {
  if (auto machine = activeMachine()) machine->processEvent(event);
}

std::shared_ptr<ZRActiveRecoveryManager> ZRPairingEntryPoints::activeRecoveryManager() const {
  auto context = context_.lock();
  return context ? context->activeRecoveryManager() : nullptr;
}

std::shared_ptr<ZRActiveRecoveryManager> ZRPairingEntryPoints::recoveryManagerForDeviceID(
    const std::optional<Uuid>& deviceID) const {
  auto context = context_.lock();
  return context ? ZRStateMachineSlots::recoveryManagerForPairingID(peers_.stateMachineSlots.lock(), *context, deviceID) : nullptr;
}

void ZRPairingEntryPoints::lightenUnpairForArchivedDevices(const std::shared_ptr<ZRActiveRecoveryManager>& manager) const {
  if (auto discovery = peers_.discovery.lock()) {
    discovery->lightenUnpairForArchivedDevices(manager);
  } else {
    ZRDaemonLog().log("lightenUnpairForArchivedDevices: no discovery component; the unpair keeps all its steps");
  }
}

void ZRPairingEntryPoints::clearNothingNeedsToBeUnpaired() const {
  if (auto runner = peers_.unpairFlowRunner.lock()) runner->clearNothingNeedsToBeUnpaired();
}

std::shared_ptr<ZRPairingCoordinator> ZRPairingEntryPoints::pairingCoordinator() const {
  auto context = context_.lock();
  return context ? context->seams.coordinator : nullptr;
}

std::uint64_t ZRPairingEntryPoints::statusCode() const {
  auto context = context_.lock();
  return context ? context->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid;
}

std::shared_ptr<const reg::ZRMutableDeviceCollection> ZRPairingEntryPoints::deviceCollection() const {
  auto context = context_.lock();
  return context ? context->deviceCollection() : nullptr;
}

bool ZRPairingEntryPoints::watchPairingRestricted() const {
  auto context = context_.lock();
  return context && context->seams.policy && context->seams.policy->watchPairingRestricted();
}

std::shared_ptr<const reg::ZRPairingCompatibilityVersionInfo> ZRPairingEntryPoints::pairingCompatibilityVersions() const {
  if (auto keeper = peers_.compatibilityKeeper.lock(); keeper && keeper->versions()) return keeper->versions();
  return reg::ZRPairingCompatibilityVersionInfo::systemVersions();
}

void ZRPairingEntryPoints::switchActiveDevice(const std::optional<Uuid>& pairingID, bool force, std::uint64_t switchType,
                                              std::function<void(const std::optional<Error>&)> completion) const {
  auto context = context_.lock();
  if (!context || !context->seams.switcher) {
    // The waiting reply still gets its answer.
    if (completion) completion(reg::zrGetPairingError(kZRPairingErrorInternalError));
    return;
  }
  context->seams.switcher->switchActiveDevice(pairingID, force, switchType, std::move(completion));
}

void ZRPairingEntryPoints::abortWatchPusher() const {
  if (auto pusher = peers_.watchPusher.lock()) pusher->abortWatchPusher();
}

void ZRPairingEntryPoints::displayRunVazudaDialog(std::int64_t kind) const {
  auto dialogs = peers_.dialogs.lock();
  if (dialogs && kind >= 0) dialogs->displayRunVazudaDialog(static_cast<std::uint64_t>(kind));
}

std::uint64_t ZRPairingEntryPoints::lastUnpairReason() const {
  auto dialogs = peers_.dialogs.lock();
  return dialogs ? dialogs->lastUnpairReason() : 0;
}

std::shared_ptr<ZRAlertEngine> ZRPairingEntryPoints::alertEngine() const {
  auto context = context_.lock();
  return context ? context->seams.alertEngine : nullptr;
}

void ZRPairingEntryPoints::answer(const Reply& reply, const std::optional<Error>& error) {
  if (reply) reply(error);
}

void ZRPairingEntryPoints::onDelayedQueue(Reply reply, std::function<void(Reply)> block) {
  auto self = shared_from_this();
  delayPairingRequestQueue_->async([self, reply = std::move(reply), block = std::move(block)] {
    if (!self->delegate_.lock() || !self->context_.lock()) {
      answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
      return;
    }
    block(reply);
  });
}

void ZRPairingEntryPoints::queueAbortPairingUserRequested() {
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  registryQueue_->async([weak] {
    if (auto self = weak.lock()) self->abortPairingUserRequested();
  });
}

// ---- Phone side, out of band ------------------------------------------------------------

void ZRPairingEntryPoints::hlnCompanionOOBDiscoverAndPairWithName(const std::string& advertisedName,
                                                                  const Data& oobKey, const Dictionary& options,
                                                                  Reply operationHasBegun) {
  registryQueue_->assertCurrent();
  auto delegate = delegate_.lock();
  if (!delegate) return answer(operationHasBegun, reg::zrGetPairingError(kZRPairingErrorInternalError));
  checkAndDisableStandAloneMode();
  decideWhetherToReportPairingAttempt();
  logIfVersionsAreOverridden();
  ZRDaemonLog().log("advertisedName=%{public}@ options=%{public}@", advertisedName, options);
  auto reply = once(std::move(operationHasBegun));
  onDelayedQueue(reply, [self = shared_from_this(), advertisedName, oobKey, options](Reply r) {
    self->companionOOBChecks(advertisedName, oobKey, options, std::move(r));
  });
}

void ZRPairingEntryPoints::companionOOBChecks(const std::string& name, const Data& key, const Dictionary& options,
                                              Reply reply) {
  auto delegate = delegate_.lock();
  ZRDaemonLog().log("advertisedName=%{public}@ options=%{public}@ Starting", name, options);
  ZRDaemonLog().debug("createDataCollectorSharedInstance: no data collector in this build");
  auto refuse = [&reply](std::int64_t code, const char* text) {
    ZRDaemonLog().error(text);
    answer(reply, reg::zrGetPairingError(code));
  };
  if (!canPairAnotherDevice()) {
    return refuse(kZRPairingErrorCannotPairAnotherDevice,
                  "_companionOOBDiscoverAndPairWithName: the paired devices do not allow another device");
  }
  clearHopvaneAdvertisingIdentifierSeedIfNeeded();
  const ZRStateMachineState& state = stateOrEmpty(activeState());
  if (!state.isBluetoothOn()) {
    return refuse(kZRPairingErrorBluetoothNotOn, "_companionOOBDiscoverAndPairWithName: Bluetooth is not ready");
  }
  if (!state.isOkayToStartOrRestartPairing() && !state.isPaired()) {
    ZRDaemonLog().error("_companionOOBDiscoverAndPairWithName: Device is already paired! StateMachine in state %@",
                        state.stateNameForLog());
    answer(reply, reg::zrGetPairingError(kZRPairingErrorNotIdle));
    queueAbortPairingUserRequested();
    return;
  }
  if (watchPairingRestricted()) {
    return refuse(kZRPairingErrorRestricted, "_companionOOBDiscoverAndPairWithName: Managed configuration restriction!");
  }
  if (!canStartPairing(reply)) return;
  delegate->beginPairingTransactionAndVote();
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  switchActiveDevice(
      std::nullopt, true, kZRSwitchTypePairingEntry,
      [weak, name, key, options, reply](const std::optional<Error>& switchError) {
        auto self = weak.lock();
        if (!self || !self->context_.lock()) return answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
        // The pairing goes on whatever the switch's outcome.
        if (switchError) ZRDaemonLog().log("Switch to no active device before pairing: %@", *switchError);
        // The switch may have installed another machine: its state is the one to fill.
        if (ZRStateMachineState* state = self->activeState()) {
          state->setHlnPairRequestAdvertisedName(name);
          state->setHlnPairingRequestOOBKey(key);
          state->setPairingStartTime(platform::Date::now());
          applyPairingVersionOption(*state, options);
        }
        if (auto coordinator = self->pairingCoordinator()) {
          coordinator->discoverAndPairWithAdvertisedNameAndOOBKey(name, key);
        }
        self->abortWatchPusher();
        answer(reply, std::nullopt);
      });
}

// ---- Phone side, passcode ---------------------------------------------------------------

void ZRPairingEntryPoints::hlnCompanionPasscodePairWithDeviceID(const Uuid& pairingID, const Dictionary& options,
                                                                Reply operationHasBegun) {
  registryQueue_->assertCurrent();
  auto delegate = delegate_.lock();
  if (!delegate) return answer(operationHasBegun, reg::zrGetPairingError(kZRPairingErrorInternalError));
  checkAndDisableStandAloneMode();
  decideWhetherToReportPairingAttempt();
  logIfVersionsAreOverridden();
  ZRDaemonLog().log("deviceID=%{public}@ options=%{public}@", pairingID.string(), options);
  auto reply = once(std::move(operationHasBegun));
  // Until its checks run, the request keeps the device it names from the launch's and the
  // discovery's clean-ups.
  auto records = peers_.records.lock();
  auto hold = records ? records->holdForPendingPairing(pairingID) : nullptr;
  onDelayedQueue(reply, [self = shared_from_this(), pairingID, options, hold](Reply r) {
    self->companionPasscodeChecks(pairingID, options, std::move(r));
  });
}

void ZRPairingEntryPoints::companionPasscodeChecks(const Uuid& pairingID, const Dictionary& options, Reply reply) {
  auto delegate = delegate_.lock();
  ZRDaemonLog().log("deviceID=%{public}@ Starting...", pairingID.string());
  ZRDaemonLog().debug("createDataCollectorSharedInstance: no data collector in this build");
  auto refuse = [&reply](std::int64_t code, const char* text) {
    ZRDaemonLog().error(text);
    answer(reply, reg::zrGetPairingError(code));
  };
  if (!canPairAnotherDevice()) {
    return refuse(kZRPairingErrorCannotPairAnotherDevice,
                  "_companionPasscodePairWithDeviceID: the paired devices do not allow another device");
  }
  clearHopvaneAdvertisingIdentifierSeedIfNeeded();
  std::shared_ptr<const reg::ZRMutableDevice> record;
  if (auto collection = deviceCollection()) record = (*collection)[pairingID];
  const ZRStateMachineState& state = stateOrEmpty(activeState());
  if (!state.isBluetoothOn()) {
    return refuse(kZRPairingErrorBluetoothNotOn, "_companionPasscodePairWithDeviceID: Bluetooth is not ready");
  }
  if (!record) {
    return refuse(kZRPairingErrorUnknownDevice, "_companionPasscodePairWithDeviceID with unknown device ignored");
  }
  if (!state.isOkayToStartOrRestartPairing() && !state.isPaired()) {
    ZRDaemonLog().error("_companionPasscodePairWithDeviceID: Device is already paired! StateMachine in state %@",
                        state.stateNameForLog());
    answer(reply, reg::zrGetPairingError(kZRPairingErrorNotIdle));
    queueAbortPairingUserRequested();
    return;
  }
  if (watchPairingRestricted()) {
    return refuse(kZRPairingErrorRestricted, "_companionPasscodePairWithDeviceID: Managed configuration restriction!");
  }
  std::optional<std::string> advertisedName;
  if (const reg::ZRDeviceProperty name = record->property(reg::ZRDevicePropertyAdvertisedName);
      name.hasValue() && name.value()->isString()) {
    advertisedName = name.value()->stringValue();
  }
  if (!canStartPairing(reply)) return;
  delegate->beginPairingTransactionAndVote();
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  switchActiveDevice(
      std::nullopt, true, kZRSwitchTypePairingEntry,
      [weak, pairingID, advertisedName, options, reply](const std::optional<Error>& switchError) {
        auto self = weak.lock();
        if (!self || !self->context_.lock()) return answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
        if (switchError) ZRDaemonLog().log("Switch to no active device before pairing: %@", *switchError);
        if (ZRStateMachineState* state = self->activeState()) {
          state->setHlnPairRequestAdvertisedName(advertisedName);
          state->setPairingStartTime(platform::Date::now());
          state->setHlnPairRequestDeviceID(pairingID);
          applyPairingVersionOption(*state, options);
        }
        if (auto coordinator = self->pairingCoordinator()) {
          coordinator->discoverAndPairWithAdvertisedNameAndDeviceID(advertisedName.value_or(""), pairingID);
        }
        self->abortWatchPusher();
        answer(reply, std::nullopt);
      });
}

// ---- Wrist-device side, out of band or passcode ------------------------------------------

void ZRPairingEntryPoints::hlnKivraOOBAdvertiseAndPairWithName(const std::string& advertisedName,
                                                               Reply operationHasBegun) {
  kivraAdvertiseAndPair(advertisedName, kZRPairingModeOOBAdvertise, std::move(operationHasBegun));
}

void ZRPairingEntryPoints::kivraAdvertiseAndPair(const std::string& advertisedName, std::int64_t pairingMode,
                                                 Reply operationHasBegun) {
  registryQueue_->assertCurrent();
  auto delegate = delegate_.lock();
  if (!delegate) return answer(operationHasBegun, reg::zrGetPairingError(kZRPairingErrorInternalError));
  decideWhetherToReportPairingAttempt();
  logIfVersionsAreOverridden();
  ZRDaemonLog().log("advertisedName=%{public}@", advertisedName);
  auto reply = once(std::move(operationHasBegun));
  onDelayedQueue(reply, [self = shared_from_this(), advertisedName, pairingMode](Reply r) {
    self->kivraAdvertiseChecks(advertisedName, pairingMode, std::move(r));
  });
}

void ZRPairingEntryPoints::kivraAdvertiseChecks(const std::string& name, std::int64_t pairingMode, Reply reply) {
  const bool outOfBand = pairingMode == kZRPairingModeOOBAdvertise;
  const std::string entry =
      outOfBand ? "_kivraOOBAdvertiseAndPairWithName" : "_kivraPasscodeAdvertiseAndPairWithName";
  auto delegate = delegate_.lock();
  ZRDaemonLog().log("advertisedName=%{public}@ Starting...", name);
  ZRStateMachineState* state = activeState();
  if (!stateOrEmpty(state).isBluetoothOn()) {
    ZRDaemonLog().error("%{public}@: Bluetooth is not ready", entry);
    return answer(reply, reg::zrGetPairingError(kZRPairingErrorBluetoothNotOn));
  }
  auto coordinator = pairingCoordinator();
  if (!coordinator) {
    // Nobody would ever report the start, so the client would wait for good.
    ZRDaemonLog().error("%{public}@: no pairing coordinator", entry);
    return answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
  }
  // The coordinator ignores a start while it pairs and would never report this one, so the
  // client is told now. Only the out-of-band request aborts the running pairing.
  if (coordinator->isPairing()) {
    if (outOfBand) {
      ZRDaemonLog().error("%{public}@: Device is already paired! StateMachine in state %@", entry,
                          stateOrEmpty(state).stateNameForLog());
    } else {
      ZRDaemonLog().error("%{public}@: a pairing is already in progress (state %@)", entry,
                          stateOrEmpty(state).stateNameForLog());
    }
    answer(reply, reg::zrGetPairingError(kZRPairingErrorNotIdle));
    if (outOfBand) queueAbortPairingUserRequested();
    return;
  }
  if (!canStartPairing(reply)) return;
  delegate->beginPairingTransactionAndVote();
  if (state) {
    state->setHlnPairRequestAdvertisedName(name);
    state->setPairingStartTime(platform::Date::now());
  }
  coordinator->advertiseAndPairWithAdvertisedName(name, pairingMode, [reply, outOfBand, entry] {
    if (outOfBand) ZRDaemonLog().log("%{public}@: Calling completion block with success", entry);
    answer(reply, std::nullopt);
  });
}

// ---- Stand-alone mode and the automatic-switch seed -------------------------------------

void ZRPairingEntryPoints::checkAndDisableStandAloneMode() {
  ZRDaemonLog().log("Checking for standalone mode...");
  Value magnet = defaults_.copyAppValue(kZRBluetoothMagnetPreference, kZRBluetoothDebugDefaultsDomain);
  Dictionary* settings = magnet.asDictionary();
  if (!settings || !settings->contains(kZRBluetoothDisableWatchConnectionKey)) return;
  ZRDaemonLog().log("Standalone mode found, disabling.");
  settings->erase(kZRBluetoothDisableWatchConnectionKey);
  if (auto status = defaults_.setAppValue(kZRBluetoothMagnetPreference, magnet, kZRBluetoothDebugDefaultsDomain);
      !status.ok()) {
    ZRDaemonLog().error("Could not write the Bluetooth debug preferences: %@", status.error());
  }
  if (auto synced = defaults_.synchronize(kZRBluetoothDebugDefaultsDomain); !synced.ok()) {
    ZRDaemonLog().error("Could not write the Bluetooth debug preferences: %@", synced.error());
  }
  auto context = context_.lock();
  if (!context) return;
  if (auto alerts = alertEngine()) {
    alerts->resetState(kZRStandAloneModeAlertName);
    alerts->setEnabled(true, kZRStandAloneModeAlertName);
    alerts->presentDueAlerts();
  }
  // The stack reads the setting only when it starts.
  if (!platform_.signalProcessNamed(platform::bluetooth::kStackDaemonProcessName, kZRStandAloneRestartSignal)) {
    ZRDaemonLog().error("Could not restart %{public}@", std::string(platform::bluetooth::kStackDaemonProcessName));
  }
}

void ZRPairingEntryPoints::clearHopvaneAdvertisingIdentifierSeedIfNeeded() {
  auto collection = deviceCollection();
  if (!collection) return;
  for (const Uuid& pairingID : *collection) {
    auto record = (*collection)[pairingID];
    if (record && record->isPaired()) return;
  }
  // This phone advertises no automatic-switch identifiers, so there is no seed to clear;
  // the line marks where a pairing with no paired device would have cleared it.
  ZRDaemonLog().log("clearCompanionSeed: no automatic-switch advertising seed to clear");
}

void ZRPairingEntryPoints::logIfVersionsAreOverridden() const {
  if (auto keeper = peers_.compatibilityKeeper.lock()) keeper->logIfVersionsAreOverridden();
}

}  // namespace quellind
