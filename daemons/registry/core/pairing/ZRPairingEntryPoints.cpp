#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"

#include "platform/base/OnceCallback.h"

#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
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
    std::shared_ptr<platform::dispatch::Queue> registryQueue,
    std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue, std::weak_ptr<ZRPairingDelegate> delegate,
    platform::UserDefaults* defaults) {
  return std::make_shared<ZRPairingEntryPoints>(Private{}, std::move(registryQueue),
                                                std::move(delayPairingRequestQueue), std::move(delegate),
                                                defaults ? *defaults : platform::UserDefaults::shared());
}

ZRPairingEntryPoints::ZRPairingEntryPoints(Private, std::shared_ptr<platform::dispatch::Queue> registryQueue,
                                           std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue,
                                           std::weak_ptr<ZRPairingDelegate> delegate, platform::UserDefaults& defaults)
    : registryQueue_(std::move(registryQueue)),
      delayPairingRequestQueue_(std::move(delayPairingRequestQueue)),
      delegate_(std::move(delegate)),
      defaults_(defaults) {}

bool ZRPairingEntryPoints::canStartPairing(ZRPairingDelegate& delegate, const Reply& reply) {
  auto coordinator = delegate.pairingCoordinator();
  if (coordinator && coordinator->canStartPairing()) return true;
  ZRDaemonLog().error("No Bluetooth pairer can start this pairing");
  answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
  return false;
}

void ZRPairingEntryPoints::answer(const Reply& reply, const std::optional<Error>& error) {
  if (reply) reply(error);
}

void ZRPairingEntryPoints::onDelayedQueue(Reply reply, std::function<void(Reply)> block) {
  auto self = shared_from_this();
  delayPairingRequestQueue_->async([self, reply = std::move(reply), block = std::move(block)] {
    auto delegate = self->delegate_.lock();
    if (!delegate) {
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
  delegate->logIfVersionsAreOverridden();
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
  delegate->createDataCollectorSharedInstance();
  auto refuse = [&reply](std::int64_t code, const char* text) {
    ZRDaemonLog().error(text);
    answer(reply, reg::zrGetPairingError(code));
  };
  if (!canPairAnotherDevice()) {
    return refuse(kZRPairingErrorCannotPairAnotherDevice,
                  "_companionOOBDiscoverAndPairWithName: the paired devices do not allow another device");
  }
  clearHopvaneAdvertisingIdentifierSeedIfNeeded();
  const ZRStateMachineState& state = stateOrEmpty(delegate->activeState());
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
  if (delegate->watchPairingRestricted()) {
    return refuse(kZRPairingErrorRestricted, "_companionOOBDiscoverAndPairWithName: Managed configuration restriction!");
  }
  if (!canStartPairing(*delegate, reply)) return;
  delegate->beginPairingTransactionAndVote();
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  delegate->switchActiveDevice(
      std::nullopt, true, kZRSwitchTypePairingEntry,
      [weak, name, key, options, reply](const std::optional<Error>& switchError) {
        auto self = weak.lock();
        auto delegate = self ? self->delegate_.lock() : nullptr;
        if (!delegate) return answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
        // The pairing goes on whatever the switch's outcome.
        if (switchError) ZRDaemonLog().log("Switch to no active device before pairing: %@", *switchError);
        // The switch may have installed another machine: its state is the one to fill.
        if (ZRStateMachineState* state = delegate->activeState()) {
          state->setHlnPairRequestAdvertisedName(name);
          state->setHlnPairingRequestOOBKey(key);
          state->setPairingStartTime(platform::Date::now());
          applyPairingVersionOption(*state, options);
        }
        if (auto coordinator = delegate->pairingCoordinator()) {
          coordinator->discoverAndPairWithAdvertisedNameAndOOBKey(name, key);
        }
        delegate->abortWatchPusher();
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
  delegate->logIfVersionsAreOverridden();
  ZRDaemonLog().log("deviceID=%{public}@ options=%{public}@", pairingID.string(), options);
  auto reply = once(std::move(operationHasBegun));
  onDelayedQueue(reply, [self = shared_from_this(), pairingID, options](Reply r) {
    self->companionPasscodeChecks(pairingID, options, std::move(r));
  });
}

void ZRPairingEntryPoints::companionPasscodeChecks(const Uuid& pairingID, const Dictionary& options, Reply reply) {
  auto delegate = delegate_.lock();
  ZRDaemonLog().log("deviceID=%{public}@ Starting...", pairingID.string());
  delegate->createDataCollectorSharedInstance();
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
  if (auto collection = delegate->deviceCollection()) record = (*collection)[pairingID];
  const ZRStateMachineState& state = stateOrEmpty(delegate->activeState());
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
  if (delegate->watchPairingRestricted()) {
    return refuse(kZRPairingErrorRestricted, "_companionPasscodePairWithDeviceID: Managed configuration restriction!");
  }
  std::optional<std::string> advertisedName;
  if (const reg::ZRDeviceProperty name = record->property(reg::ZRDevicePropertyAdvertisedName);
      name.hasValue() && name.value()->isString()) {
    advertisedName = name.value()->stringValue();
  }
  if (!canStartPairing(*delegate, reply)) return;
  delegate->beginPairingTransactionAndVote();
  std::weak_ptr<ZRPairingEntryPoints> weak = weak_from_this();
  delegate->switchActiveDevice(
      std::nullopt, true, kZRSwitchTypePairingEntry,
      [weak, pairingID, advertisedName, options, reply](const std::optional<Error>& switchError) {
        auto self = weak.lock();
        auto delegate = self ? self->delegate_.lock() : nullptr;
        if (!delegate) return answer(reply, reg::zrGetPairingError(kZRPairingErrorInternalError));
        if (switchError) ZRDaemonLog().log("Switch to no active device before pairing: %@", *switchError);
        if (ZRStateMachineState* state = delegate->activeState()) {
          state->setHlnPairRequestAdvertisedName(advertisedName);
          state->setPairingStartTime(platform::Date::now());
          state->setHlnPairRequestDeviceID(pairingID);
          applyPairingVersionOption(*state, options);
        }
        if (auto coordinator = delegate->pairingCoordinator()) {
          coordinator->discoverAndPairWithAdvertisedNameAndDeviceID(advertisedName.value_or(""), pairingID);
        }
        delegate->abortWatchPusher();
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
  delegate->logIfVersionsAreOverridden();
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
  ZRStateMachineState* state = delegate->activeState();
  if (!stateOrEmpty(state).isBluetoothOn()) {
    ZRDaemonLog().error("%{public}@: Bluetooth is not ready", entry);
    return answer(reply, reg::zrGetPairingError(kZRPairingErrorBluetoothNotOn));
  }
  auto coordinator = delegate->pairingCoordinator();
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
  if (!canStartPairing(*delegate, reply)) return;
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
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (auto alerts = delegate->alertEngine()) {
    alerts->resetState(kZRStandAloneModeAlertName);
    alerts->setEnabled(true, kZRStandAloneModeAlertName);
    alerts->presentDueAlerts();
  }
  // The stack reads the setting only when it starts.
  if (!delegate->signalProcessNamed(platform::bluetooth::kStackDaemonProcessName, kZRStandAloneRestartSignal)) {
    ZRDaemonLog().error("Could not restart %{public}@", std::string(platform::bluetooth::kStackDaemonProcessName));
  }
}

void ZRPairingEntryPoints::clearHopvaneAdvertisingIdentifierSeedIfNeeded() {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (auto collection = delegate->deviceCollection()) {
    for (const Uuid& pairingID : *collection) {
      auto record = (*collection)[pairingID];
      if (record && record->isPaired()) return;
    }
  }
  delegate->clearCompanionSeed();
}

}  // namespace quellind
