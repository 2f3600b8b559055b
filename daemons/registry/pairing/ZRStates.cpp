#include <initializer_list>
#include <utility>

#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/pairing/ZRState.h"
#include "platform/registry/Support.h"

namespace quellind::pairing {

namespace {

namespace reg = platform::registry;
namespace steps = ZRRecoverySteps;
using namespace states;

using ErrorCodes = std::map<std::string, std::int64_t, std::less<>>;

ZRTransitionTable toRecovery(std::initializer_list<const char*> events, ZRTransitionTable table = {}) {
  for (const char* event : events) table.emplace(event, kTriggerRecoveryManager);
  return table;
}

// The pairing-client and link failures that end a pairing in the check or configure phase.
constexpr std::initializer_list<const char*> kClientFailures = {
    "HLNActivationFailed",       "lostHLNConnectionToClient", "pairingClientSuspended",
    "HLNCompanionOOBPairRequest", "HLNKivraOOBPairRequest",   "HLNUnpairRequest",
    "RVXUnpairRequest",          "HLNAbortPairing",           "diskFull",
    "initialPropertiesSendFailure", "remotePairingModeRequestFailedToSend"};

const ErrorCodes& clientFailureCodes() {
  static const ErrorCodes codes{
      {"lostHLNConnectionToClient", 8},   {"pairingClientSuspended", 26},
      {"RVXUnpairRequest", 15},           {"HLNActivationFailed", 17},
      {"HLNCompanionOOBPairRequest", 16}, {"HLNKivraOOBPairRequest", 16},
      {"HLNUnpairRequest", 16},           {"HLNAbortPairing", 19},
      {"initialPropertiesSendFailure", 22}, {"remotePairingModeRequestFailedToSend", 24},
      {"diskFull", 27}};
  return codes;
}

// A state left because of a failure records the failure's pairing error, unless the
// attempt already holds one.
void recordFailure(const ZRStateContext& context, const ErrorCodes& codes, const std::string& event) {
  auto it = codes.find(event);
  if (it == codes.end() || context.record->pairingError()) return;
  context.record->setPairingError(reg::zrGetPairingError(it->second));
}

// Discovery, which also serves the machine's time-outs, the lock state and the pairing
// agent; none without a daemon.
std::shared_ptr<ZRDiscovery> discoveryOf(const ZRStateContext& context) {
  return context.record->peers().discovery.lock();
}

// To the recovery manager of the daemon's active slot, which undoes the pairing.
void addStep(const ZRStateContext& context, std::shared_ptr<ZRRecoveryStep> step) {
  auto daemon = context.record->daemonContext();
  if (!daemon || !step) return;
  if (auto manager = daemon->activeRecoveryManager()) manager->addRecoveryStep(step);
}

class ZRStateUnpaired final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateUnpaired"; }
  std::string stateName() const override { return kUnpaired; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return ZRTransitionTable{{"HLNCompanionOOBPairRequest", kBluetoothDiscovering},
                             {"HLNKivraOOBPairRequest", kBluetoothAdvertising},
                             {"HLNCompanionPasscodePairRequest", kBluetoothDiscovering},
                             {"HLNKivraPasscodePairRequest", kBluetoothAdvertising}};
  }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    auto discovery = discoveryOf(context);
    if (discovery) discovery->clearPairingAgentDelegate();
    context.record->setLastCompatibilityDialogDisplayDate(std::nullopt);
    if (discovery) discovery->clearStateMachineTimeouts();
    context.record->setDeviceID(std::nullopt);
    context.record->setAdvertisedName(std::nullopt);
    context.record->setOperationOOBKey(std::nullopt);
    if (discovery && context.record->isBluetoothOn()) {
      discovery->forceEndAdvertising();
      discovery->forceEndDiscovery();
    }
    return std::nullopt;
  }
  void exit(const ZRStateContext& context, const std::string& event) const override {
    if (event == "HLNCompanionPasscodePairRequest") {
      context.record->setDeviceID(context.record->hlnPairRequestDeviceID());
    } else {
      context.record->setDeviceID(std::nullopt);
    }
    if (context.record->daemonContext()) {
      addStep(context, steps::obliterate(context.record->peers().stateDirectory.string()));
    }
  }
};

// The three states the pairing coordinator mirrors while Bluetooth pairs.
class ZRStateBluetooth : public ZRState {
 public:
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return ZRTransitionTable{{"tarnwickJumpToCheckState", kCompatibilityCheck},
                             {"restarted", kTriggerRecoveryManager}};
  }
};

class ZRStateBluetoothDiscovering final : public ZRStateBluetooth {
 public:
  std::string_view className() const override { return "ZRStateBluetoothDiscovering"; }
  std::string stateName() const override { return kBluetoothDiscovering; }
};

class ZRStateBluetoothAdvertising final : public ZRStateBluetooth {
 public:
  std::string_view className() const override { return "ZRStateBluetoothAdvertising"; }
  std::string stateName() const override { return kBluetoothAdvertising; }
};

class ZRStateCompleteBTRVXPairing final : public ZRStateBluetooth {
 public:
  std::string_view className() const override { return "ZRStateCompleteBTRVXPairing"; }
  std::string stateName() const override { return kCompleteBTRVXPairing; }
  void exit(const ZRStateContext& context, const std::string& event) const override {
    static const ErrorCodes codes{{"restarted", 11}};
    recordFailure(context, codes, event);
  }
};

class ZRStateCompatibilityCheckState final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateCompatibilityCheckState"; }
  std::string stateName() const override { return kCompatibilityCheck; }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    auto& record = *context.record;
    if (!record.isPairingVersionMismatched()) return std::string(kConfigure);
    auto daemon = record.daemonContext();
    if (daemon && ZRStateMachine::maxPairingCompatibilityVersion(*daemon) < record.remotePairingVersion()) {
      record.setPairingError(reg::zrGetPairingError(25));
      return std::string(kTriggerRecoveryManager);
    }
    return std::string(kCompatibilityUpdate);
  }
};

class ZRStateCompatibilityUpdateState final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateCompatibilityUpdateState"; }
  std::string stateName() const override { return kCompatibilityUpdate; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return toRecovery(kClientFailures, {{"HLNPairingModeRequestConfigure", kCompatibilityCheck}});
  }
  void exit(const ZRStateContext& context, const std::string& event) const override {
    recordFailure(context, clientFailureCodes(), event);
  }
};

class ZRStateConfigureState final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateConfigureState"; }
  std::string stateName() const override { return kConfigure; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    auto table = toRecovery(kClientFailures, {{"HLNActivationComplete", kEnablingDaemons},
                                              {"HLNPairingModeRequestNormal", kEnablingDaemons}});
    table.emplace("restarted", kTriggerRecoveryManager);
    return table;
  }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    addStep(context, steps::deleteAccounts());
    return std::nullopt;
  }
  void exit(const ZRStateContext& context, const std::string& event) const override {
    static const ErrorCodes codes = [] {
      auto all = clientFailureCodes();
      all.emplace("restarted", 11);
      return all;
    }();
    recordFailure(context, codes, event);
  }
};

class ZRStateEnablingDaemons final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateEnablingDaemons"; }
  std::string stateName() const override { return kEnablingDaemons; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return toRecovery({"restarted", "HLNAbortPairing", "diskFull"}, {{"timeout", kFinalizePairing},
                                                                     {"daemonEnableFailed", kFinalizePairing},
                                                                     {"daemonsEnabled", kFinalizePairing}});
  }
  // The daemons may never answer: the pairing goes on without them after this long.
  double timeout() const override { return 10; }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    auto daemon = context.record->daemonContext();
    std::weak_ptr<ZRDaemonContext> weak = daemon;
    context.queue->dispatchAsync([weak] {
      auto daemon = weak.lock();
      if (daemon && daemon->seams.compatibility) daemon->seams.compatibility->pushVersion4CompatibilityMessageIfNeeded();
    });
    addStep(context, steps::backup(context.record->deviceID()));
    // The upkeep posts "daemonsEnabled" once the root helper answered.
    if (auto upkeep = context.record->peers().rvxUpkeep.lock()) upkeep->enableDaemons();
    addStep(context, steps::disableDaemons());
    return std::nullopt;
  }
  void exit(const ZRStateContext& context, const std::string& event) const override {
    static const ErrorCodes codes{{"restarted", 11}, {"HLNAbortPairing", 19}, {"diskFull", 27}};
    recordFailure(context, codes, event);
  }
};

class ZRStateFinalizePairing final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateFinalizePairing"; }
  std::string stateName() const override { return kFinalizePairing; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return toRecovery({"rvxLocalPairingAPIFailure", "restarted", "HLNAbortPairing", "diskFull"},
                      {{"rvxLocalPairingSetupCompleted", kPaired}});
  }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    addStep(context, steps::nimbraDeletePaymentCards());
    addStep(context, std::make_shared<ZRRecoveryStep>(steps::kTriggerHealthSync, platform::Dictionary{}));
    auto daemon = context.record->daemonContext();
    if (!daemon) return std::nullopt;
    std::weak_ptr<ZRStateMachineState> record = context.record;
    std::weak_ptr<ZRDaemonContext> weak = daemon;
    std::weak_ptr<ZRDeviceRecords> records = context.record->peers().records;
    auto queue = context.queue;
    // The completion may come on any queue; the record is touched only on the daemon's.
    auto completed = [record, weak, records, queue](bool success) {
      queue->dispatchAsync([record, weak, records, success] {
        auto owner = weak.lock();
        if (!owner) return;
        if (!success) {
          ZRStateMachine::processEventOnActiveMachine(owner, "rvxLocalPairingAPIFailure");
          return;
        }
        if (auto state = record.lock()) {
          if (auto id = state->deviceID()) {
            if (auto devices = records.lock()) devices->setIsPaired(true, *id);
          } else {
            ZRDaemonLog().error("Local pairing set-up completed for a pairing without a device");
          }
          state->setOperationOOBKey(std::nullopt);
        }
        ZRStateMachine::processEventOnActiveMachine(owner, "rvxLocalPairingSetupCompleted");
      });
    };
    if (auto upkeep = context.record->peers().rvxUpkeep.lock()) {
      upkeep->RVXLocalPairingSetupCompletedWithBlock(std::move(completed));
    } else {
      // Without the messaging service the set-up cannot complete; the machine still hears
      // so, behind the current work as the service would answer.
      context.queue->dispatchAsync([completed = std::move(completed)] { completed(false); });
    }
    return std::nullopt;
  }
};

class ZRStatePaired final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStatePaired"; }
  std::string stateName() const override { return kPaired; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return toRecovery({"HLNUnpairRequest", "RVXUnpairRequest"},
                      {{"pairingVersionMismatch", kPairedCompatibilityUpdate}});
  }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    if (auto discovery = discoveryOf(context)) discovery->clearPairingAgentDelegate();
    context.record->setLastCompatibilityDialogDisplayDate(std::nullopt);
    if (context.record->isPairingVersionMismatched()) return std::string(kPairedCompatibilityUpdate);
    return std::nullopt;
  }
};

class ZRStatePairedCompatibilityUpdateState final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStatePairedCompatibilityUpdateState"; }
  std::string stateName() const override { return kPairedCompatibilityUpdate; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return toRecovery({"HLNUnpairRequest", "RVXUnpairRequest"},
                      {{"bluetoothOff", kPairedCompatibilityUpdate},
                       {"redisplayRunVazudaDialog", kPairedCompatibilityUpdate},
                       {"HLNPairingModeRequestConfigure", kPairedCompatibilityUpdate},
                       {"pairingVersionMatched", kPaired}});
  }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string& event) const override {
    auto& record = *context.record;
    auto daemon = record.daemonContext();
    auto dialogs = daemon ? daemon->seams.dialogs : nullptr;
    auto discovery = discoveryOf(context);
    if (dialogs && (event == "redisplayRunVazudaDialog" || event == "pairingVersionMismatch")) {
      if (record.lastCompatibilityDialogDisplayDate()) {
        dialogs->clearRedisplayRunVazudaAlertTimer();
      } else if (discovery && discovery->isDeviceUnlocked()) {
        // Before the first unlock nobody could see it; the unlock sends the redisplay event.
        record.setLastCompatibilityDialogDisplayDate(platform::Date::now());
        ZRDaemonLog().log("Run vazuda alert hasn't been displayed. Showing run vazuda alert.");
        dialogs->displayRunVazudaDialog(ZRRunVazudaDialogKindPairedWatchIncompatible);
        dialogs->clearRedisplayRunVazudaAlertTimer();
      }
    }
    if (!record.isPairingVersionMismatched()) return std::string(kPaired);
    return std::nullopt;
  }
};

class ZRStatePairedConfigureState final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStatePairedConfigureState"; }
  std::string stateName() const override { return kPairedConfigure; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return toRecovery({"HLNActivationFailed", "HLNUnpairRequest", "RVXUnpairRequest",
                       "remotePairingModeRequestFailedToSend"},
                      {{"HLNActivationComplete", kPaired}, {"HLNPairingModeRequestNormal", kPaired}});
  }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    context.record->setLastCompatibilityDialogDisplayDate(std::nullopt);
    return std::nullopt;
  }
};

class ZRStateMigrationCheckState final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateMigrationCheckState"; }
  std::string stateName() const override { return kMigrationCheck; }
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return ZRTransitionTable{{"restarted", kTriggerRecoveryManager},
                             {"migrationJumpToCompatibilityUpdateState", kPairedCompatibilityUpdate}};
  }
};

class ZRStateTriggerRecoveryManager final : public ZRState {
 public:
  std::string_view className() const override { return "ZRStateTriggerRecoveryManager"; }
  std::string stateName() const override { return kTriggerRecoveryManager; }
  // A restart here enters the state again, so the recovery is started again.
  std::optional<ZRTransitionTable> eventStateTransitionTable() const override {
    return ZRTransitionTable{{"restarted", kTriggerRecoveryManager}};
  }
  std::optional<std::string> entry(const ZRStateContext& context, const std::string&) const override {
    ZRDaemonLog().log("starting enhanced recovery");
    if (auto delegate = context.record->delegate()) delegate->startRecovery();
    return std::nullopt;
  }
};

}  // namespace

const std::vector<const ZRState*>& ZRAllStates() {
  static const ZRStateUnpaired unpaired;
  static const ZRStatePaired paired;
  static const ZRStateConfigureState configure;
  static const ZRStateEnablingDaemons enablingDaemons;
  static const ZRStateFinalizePairing finalizePairing;
  static const ZRStateCompatibilityCheckState compatibilityCheck;
  static const ZRStateCompatibilityUpdateState compatibilityUpdate;
  static const ZRStatePairedCompatibilityUpdateState pairedCompatibilityUpdate;
  static const ZRStatePairedConfigureState pairedConfigure;
  static const ZRStateBluetoothDiscovering bluetoothDiscovering;
  static const ZRStateBluetoothAdvertising bluetoothAdvertising;
  static const ZRStateCompleteBTRVXPairing completeBTRVXPairing;
  static const ZRStateTriggerRecoveryManager triggerRecoveryManager;
  static const ZRStateMigrationCheckState migrationCheck;
  static const std::vector<const ZRState*> all{
      &unpaired,          &paired,          &configure,           &enablingDaemons,
      &finalizePairing,   &compatibilityCheck, &compatibilityUpdate, &pairedCompatibilityUpdate,
      &pairedConfigure,   &bluetoothDiscovering, &bluetoothAdvertising, &completeBTRVXPairing,
      &triggerRecoveryManager, &migrationCheck};
  return all;
}

}  // namespace quellind::pairing
