// The registry daemon's pairing component and what it asks of the daemon.
#include <utility>

#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "daemons/registry/core/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/process/ZRUnixProcessSignaler.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Uuid;
namespace reg = platform::registry;

// What the pairing entry points ask of the daemon; held weakly by them, so a call after
// the daemon went does nothing (or answers nothing).
class ZRRegistryDaemon::PairingDelegate final : public ZRPairingDelegate {
 public:
  explicit PairingDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- The active state machine and the recovery managers ----
  ZRStateMachineState* activeState() override {
    auto self = daemon_.lock();
    return self && self->context_->seams.activeMachine ? self->context_->seams.activeMachine->state() : nullptr;
  }
  std::shared_ptr<ZRActiveMachine> activeMachine() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.activeMachine : nullptr;
  }
  void processEvent(const std::string& event) override {
    auto self = daemon_.lock();
    if (self && self->context_->seams.activeMachine) self->context_->seams.activeMachine->processEvent(event);
  }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.activeRecoveryManager : nullptr;
  }
  std::shared_ptr<ZRActiveRecoveryManager> recoveryManagerForDeviceID(const std::optional<Uuid>& deviceID) override {
    auto self = daemon_.lock();
    if (!self) return nullptr;
    if (self->context_->stateMachineSlots) {
      return self->context_->stateMachineSlots->recoveryManagerForPairingID(deviceID);
    }
    // Without slots only the active manager is known.
    auto active = self->context_->seams.activeRecoveryManager;
    if (active && (!deviceID || deviceID == active->deviceID())) return active;
    return nullptr;
  }
  void startRecovery() override {
    if (auto self = daemon_.lock()) self->startRecovery();
  }
  void lightenUnpairForArchivedDevices(const std::shared_ptr<ZRActiveRecoveryManager>& manager) override {
    auto self = daemon_.lock();
    if (!self) return;
    if (self->context_->discovery) {
      self->context_->discovery->lightenUnpairForArchivedDevices(manager);
    } else {
      ZRDaemonLog().log("lightenUnpairForArchivedDevices: no discovery component; the unpair keeps all its steps");
    }
  }
  void clearNothingNeedsToBeUnpaired() override {
    auto self = daemon_.lock();
    if (self && self->context_->unpairFlowRunner) self->context_->unpairFlowRunner->clearNothingNeedsToBeUnpaired();
  }
  void onIdleSettleState() override {
    if (auto self = daemon_.lock()) self->onIdleSettleState();
  }
  std::shared_ptr<ZRPairingCoordinator> pairingCoordinator() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.coordinator : nullptr;
  }

  // ---- Election and pairing transaction ----
  std::uint64_t statusCode() override {
    auto self = daemon_.lock();
    return self ? self->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid;
  }
  void beginPairingTransactionAndVote() override {
    auto self = daemon_.lock();
    if (!self) return;
    self->pairingTransaction_ = platform::launch::createTransaction("pairing");
    // The new vote goes in before the old one goes, so the election never leaves pairing
    // in between (which would start a settle).
    auto previous = std::exchange(self->pairingStatusCodeVote_, self->context_->election->newStatusCodeVote(kZRStatusCodePairing));
    if (previous) previous->invalidate();
  }

  // ---- Devices, policy and versions ----
  std::shared_ptr<const reg::ZRMutableDeviceCollection> deviceCollection() override {
    auto self = daemon_.lock();
    return self && self->context_->history ? self->deviceCollection() : nullptr;
  }
  bool watchPairingRestricted() override {
    auto self = daemon_.lock();
    return self && self->watchPairingRestricted();
  }
  // The versions the compatibility keeper holds for the daemon (read at start-up), else
  // the system's versions of now.
  std::shared_ptr<const reg::ZRPairingCompatibilityVersionInfo> pairingCompatibilityVersions() override {
    auto self = daemon_.lock();
    if (self && self->context_->compatibilityKeeper && self->context_->compatibilityKeeper->versions()) {
      return self->context_->compatibilityKeeper->versions();
    }
    return reg::ZRPairingCompatibilityVersionInfo::systemVersions();
  }
  void logIfVersionsAreOverridden() override {
    if (auto self = daemon_.lock()) self->logIfVersionsAreOverridden();
  }
  std::vector<ZRPairingClient> pairingClients() override {
    std::vector<ZRPairingClient> clients;
    auto self = daemon_.lock();
    if (!self) return clients;
    for (const auto& proxy : self->hlnClients_) clients.push_back({proxy->isPairing(), proxy->appPath()});
    return clients;
  }

  // ---- Switching, push, dialogs and diagnostics ----
  void switchActiveDevice(const std::optional<Uuid>& pairingID, bool force, std::uint64_t switchType,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->seams.switcher) {
      // The waiting reply still gets its answer.
      if (completion) completion(reg::zrGetPairingError(kZRPairingErrorInternalError));
      return;
    }
    self->context_->seams.switcher->switchActiveDevice(pairingID, force, switchType, std::move(completion));
  }
  void abortWatchPusher() override {
    auto self = daemon_.lock();
    if (self && self->context_->watchPusher) self->context_->watchPusher->abortWatchPusher();
  }
  // Bursts are written on every install (the watchdog pings only on internal ones).
  void takeStackshotBurst(const std::string& reason, std::uint32_t exceptionNumber) override {
    ZRWatchdog::sharedInstance()->takeStackshotBurstWithReason(reason, exceptionNumber);
  }
  void displayRunVazudaDialog(std::int64_t kind) override {
    auto self = daemon_.lock();
    if (self && self->context_->dialogs && kind >= 0) self->context_->dialogs->displayRunVazudaDialog(static_cast<std::uint64_t>(kind));
  }
  std::uint64_t lastUnpairReason() override {
    auto self = daemon_.lock();
    return self && self->context_->dialogs ? self->context_->dialogs->lastUnpairReason() : 0;
  }

  // ---- Stand-alone mode, automatic-switch seed, data collector ----
  std::shared_ptr<ZRAlertEngine> alertEngine() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.alertEngine : nullptr;
  }
  bool signalProcessNamed(const std::string& name, int signal) override {
    return ZRUnixProcessSignaler::signalProcessNamed(name, signal);
  }
  void createDataCollectorSharedInstance() override {
    ZRDaemonLog().debug("createDataCollectorSharedInstance: no data collector in this build");
  }
  // This phone advertises no automatic-switch identifiers, so there is no seed to clear;
  // the line marks where a pairing with no paired device would have cleared it.
  void clearCompanionSeed() override {
    ZRDaemonLog().log("clearCompanionSeed: no automatic-switch advertising seed to clear");
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makePairing() {
  if (context_->pairingEntryPoints) return;
  pairingDelegate_ = std::make_shared<PairingDelegate>(weak_from_this());
  context_->pairingEntryPoints = ZRPairingEntryPoints::create(env_.queue, env_.delayPairingRequestQueue, pairingDelegate_);
  context_->pairingEntryPoints->registerRequests(services_);
}

}  // namespace quellind
