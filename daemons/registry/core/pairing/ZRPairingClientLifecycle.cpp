#include <algorithm>
#include <filesystem>
#include <utility>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

namespace {

const ZRStateMachineState& lifecycleStateOrEmpty(const ZRStateMachineState* state) {
  static const ZRStateMachineState kEmpty;
  return state ? *state : kEmpty;
}

void trace(std::uint32_t code) { ZRDaemonLog().debug("kdebug trace 0x%X", code); }

// The first cause of a failed pairing wins.
void setPairingErrorIfNone(ZRStateMachineState* state, std::int64_t code) {
  if (state && !state->pairingError()) state->setPairingError(reg::zrGetPairingError(code));
}

std::uint64_t integerProperty(const reg::ZRMutableDevice& record, const char* key, bool* present) {
  const reg::ZRDeviceProperty property = record.property(key);
  const Value& value = property.valueOrNull();
  *present = value.isNumber();
  return *present ? static_cast<std::uint64_t>(value.int64Value()) : 0;
}

}  // namespace

// ---- Wrist-device side, passcode --------------------------------------------------------

void ZRPairingEntryPoints::hlnKivraPasscodeAdvertiseAndPairWithName(const std::string& advertisedName,
                                                                    Reply operationHasBegun) {
  kivraAdvertiseAndPair(advertisedName, kZRPairingModePasscodeAdvertise, std::move(operationHasBegun));
}

// ---- Report decision --------------------------------------------------------------------

void ZRPairingEntryPoints::decideWhetherToReportPairingAttempt() {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto clients = delegate->pairingClients();
  bool report = std::any_of(clients.begin(), clients.end(), [](const ZRPairingClient& client) {
    return client.pairing && client.companionApp;
  });
  if (report) {
    ZRDaemonLog().log(
        "Pairing client is the Vazuda app. The success or failure of this pairing attempt will be reported if "
        "diagnostics are enabled.");
  } else {
    ZRDaemonLog().log("Pairing client is NOT the Vazuda app. This pairing attempt will not be reported.");
  }
  if (ZRStateMachineState* state = activeState()) state->pairingReport().shouldFilePairingReport = report;
}

// ---- Dead client and aborts -------------------------------------------------------------

void ZRPairingEntryPoints::handleDeadPairingClientWithName(const std::string& clientPath) {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  ZRStateMachineState* state = activeState();
  const ZRStateMachineState& s = lifecycleStateOrEmpty(state);
  if (s.isPaired() || s.isUnpaired()) return;
  if (s.isOkayToStartOrRestartPairing()) {
    delegate->startRecovery();
    return;
  }
  platform_.takeStackshotBurst(kZRMissingPairingClientStackshotReason, kZRMissingPairingClientExceptionNumber);
  ZRDaemonLog().error("pairing client %{public}@ missing, aborting pairing", clientPath);
  auto recovery = activeRecoveryManager();
  if (!recovery || !recovery->containsSteps()) return;
  setPairingErrorIfNone(state, kZRPairingErrorPairingClientDied);
  delegate->startRecovery();
}

void ZRPairingEntryPoints::abortPairingUserRequested() { abortPairing(AbortCause::UserRequested); }

void ZRPairingEntryPoints::abortPairingDevicesNotCompatible() { abortPairing(AbortCause::DevicesNotCompatible); }

void ZRPairingEntryPoints::abortPairing(AbortCause cause) {
  const char* name =
      cause == AbortCause::UserRequested ? "abortPairingUserRequested" : "abortPairingDevicesNotCompatible";
  ZRDaemonLog().log("%s called", name);
  auto delegate = delegate_.lock();
  if (!delegate) return;
  ZRStateMachineState* state = activeState();
  const ZRStateMachineState& s = lifecycleStateOrEmpty(state);
  if (s.isPaired() || s.isUnpaired()) {
    ZRDaemonLog().log("%s called: ignoring because already paired or unpaired", name);
    return;
  }
  auto recovery = activeRecoveryManager();
  if (!recovery || !recovery->containsSteps()) return;
  setPairingErrorIfNone(state, cause == AbortCause::UserRequested ? kZRPairingErrorUserRequestedAbort
                                                                  : kZRPairingErrorDevicesNotCompatible);
  delegate->startRecovery();
}

void ZRPairingEntryPoints::recordClientAbortWithReason(const std::optional<std::string>& reason,
                                                       const std::string& clientPath) {
  auto context = context_.lock();
  if (!context) return;
  ZRStateMachineState* state = activeState();
  auto recovery = activeRecoveryManager();
  // The error goes in before the report records the client: the state keeps no pairing
  // error once its report holds a failure.
  if (recovery && recovery->containsSteps()) {
    setPairingErrorIfNone(state, reason == std::string(reg::ZRPairedDeviceRegistryAbortPairingUserRequested)
                                     ? kZRPairingErrorUserRequestedAbort
                                     : kZRPairingErrorAborted);
  }
  if (state) state->pairingReport().pairingClientAbort = std::filesystem::path(clientPath).filename().string();
  if (!recovery) return;
  if (auto step = recovery->stepOfClass(kZRRecoveryStepRemoteUnpair)) {
    step->setOption(kZRRemoteUnpairAbortReasonOption, reason ? Value(*reason) : Value::null());
    step->setOption(kZRRemoteUnpairShouldPreserveESimOption, Value(true));
  }
}

// ---- Answers of the pairing client ------------------------------------------------------

void ZRPairingEntryPoints::hlnNotifyPasscode(std::int64_t passcode, const std::optional<Uuid>& deviceID) {
  auto context = context_.lock();
  if (!context) return;
  // The passcode itself is never logged.
  ZRDaemonLog().log("_notifyPasscode: deviceID=%{public}@", deviceID ? deviceID->string() : std::string("(null)"));
  if (ZRStateMachineState* state = activeState()) {
    state->setHlnPasscodeResponseDeviceID(deviceID);
    state->setHlnPasscodeResponsePasscode(passcode);
  }
  processEvent("HLNPasscodeResponse");
  if (auto coordinator = pairingCoordinator()) coordinator->respondWithPasscode(passcode);
}

void ZRPairingEntryPoints::hlnPairingShouldContinue() {
  trace(kZRTracePairingShouldContinue);
  if (auto context = context_.lock()) processEvent("HLNPairingShouldContinueResponse");
}

void ZRPairingEntryPoints::hlnEnterCompatibilityState(std::uint16_t compatibilityState,
                                                      const std::optional<Uuid>& deviceID) {
  auto context = context_.lock();
  if (!context) return;
  std::string device = deviceID ? deviceID->string() : std::string("(null)");
  ZRDaemonLog().log("_enterCompatibilityState: deviceID=%{public}@ state=%d", device, compatibilityState);
  const ZRStateMachineState* state = activeState();
  if (!deviceID || !state || state->deviceID() != deviceID) {
    ZRDaemonLog().error("_enterCompatibilityState with unknown device %{public}@ ignored", device);
    return;
  }
  switch (compatibilityState) {
    case reg::ZRCompatibilityStateNormal:
      trace(kZRTraceCompatibilityStateNormal);
      processEvent("HLNPairingModeRequestNormal");
      break;
    case reg::ZRCompatibilityStateConfigure:
      if (isVersionMismatched() && state->isPairing()) {
        abortPairingDevicesNotCompatible();
      } else {
        processEvent("HLNPairingModeRequestConfigure");
      }
      break;
    default:
      ZRDaemonLog().error("_enterCompatibilityState ignoring request for compatibility state %d", compatibilityState);
      break;
  }
}

// ---- Unpair -----------------------------------------------------------------------------

void ZRPairingEntryPoints::unpairWithDeviceID(const std::optional<Uuid>& deviceID, bool shouldObliterate,
                                              bool shouldBrick, bool shouldPreserveESim, const std::string& caller,
                                              Reply operationHasBegun) {
  (void)caller;  // logged by the proxy
  auto yesNo = [](bool flag) { return std::string(flag ? "YES" : "NO"); };
  std::string device = deviceID ? deviceID->string() : std::string("(null)");
  ZRDaemonLog().log("_unpairWithDeviceID: %{public}@ shouldObliterate=%{public}@ shouldBrick=%{public}@ "
                    "shouldPreserveESim=%{public}@",
                    device, yesNo(shouldObliterate), yesNo(shouldBrick), yesNo(shouldPreserveESim));
  auto delegate = delegate_.lock();
  if (!delegate) return answer(operationHasBegun, reg::zrGetPairingError(kZRPairingErrorInternalError));
  // A device the registry never held has nothing to undo; asking its slot for a manager
  // would leave a recovery file behind for it.
  if (deviceID) {
    auto collection = deviceCollection();
    if (!collection || !(*collection)[*deviceID]) {
      ZRDaemonLog().log("Unpair of unknown device %{public}@", device);
      return answer(operationHasBegun, reg::zrGetPairingError(kZRPairingErrorUnknownDevice));
    }
  }
  auto manager = recoveryManagerForDeviceID(deviceID);
  if (!manager) {
    ZRDaemonLog().log("Recovery manager not found for device %{public}@", device);
    return answer(operationHasBegun, reg::zrGetPairingError(kZRPairingErrorUnknownDevice));
  }
  // Preserving the eSIM only qualifies an erase: alone it asks nothing of the step.
  if (shouldObliterate || shouldBrick) {
    if (auto step = manager->stepOfClass(kZRRecoveryStepRemoteUnpair)) {
      step->setOption(kZRRemoteUnpairShouldObliterateOption, Value(true));
      if (shouldBrick) step->setOption(kZRRemoteUnpairShouldBrickOption, Value(true));
      if (shouldPreserveESim) step->setOption(kZRRemoteUnpairShouldPreserveESimOption, Value(true));
    }
  }
  lightenUnpairForArchivedDevices(manager);
  manager->setRecoveryRequested(true);
  if (!manager->writeRecoveryDatabase()) {
    ZRDaemonLog().error("Could not write the recovery database of device %{public}@", device);
  }
  clearNothingNeedsToBeUnpaired();
  // A pairing in progress is abandoned rather than waited for.
  if (statusCode() == kZRStatusCodePairing) delegate->startRecovery();
  delegate->onIdleSettleState();
  answer(operationHasBegun, std::nullopt);
}

void ZRPairingEntryPoints::hlnRetriggerUnpairInfoDialog(std::function<void()> reply) {
  if (auto context = context_.lock()) {
    std::uint64_t reason = lastUnpairReason();
    if (reason != 0 && reason != 4) displayRunVazudaDialog(kZRDialogKindWatchWasUnpaired);
  }
  if (reply) reply();
}

// ---- Version tests ----------------------------------------------------------------------

bool ZRPairingEntryPoints::canPairAnotherDevice() {
  auto context = context_.lock();
  if (!context) return false;
  auto collection = deviceCollection();
  bool anyPaired = false;
  std::uint64_t highest = 0;
  if (collection) {
    for (const Uuid& pairingID : *collection) {
      auto record = (*collection)[pairingID];
      if (!record || !record->isPaired()) continue;
      anyPaired = true;
      bool present = false;
      std::uint64_t version = integerProperty(*record, reg::ZRDevicePropertyMaxPairingCompatibilityVersion, &present);
      if (!present) version = integerProperty(*record, reg::ZRDevicePropertyPairingCompatibilityVersion, &present);
      highest = std::max(highest, version);
    }
  }
  if (!anyPaired) return true;
  auto versions = pairingCompatibilityVersions();
  std::uint64_t minimum = versions ? static_cast<std::uint64_t>(versions->minFlitoverCompatibilityVersion()) : 0;
  return highest >= minimum;
}

// The keeper's test, over the keeper's versions or, before a keeper exists, the system's.
bool ZRPairingEntryPoints::isVersionMismatched() const {
  if (context_.expired()) return false;
  auto versions = pairingCompatibilityVersions();
  if (!versions) return false;
  auto collection = deviceCollection();
  return ZRCompatibilityStateKeeper::isVersionMismatched(*versions, collection.get(),
                                                         lifecycleStateOrEmpty(activeState()).remotePairingVersion());
}

}  // namespace quellind
