// The registry daemon's switching component and what it asks of the daemon.
#include <utility>

#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"
#include "daemons/registry/core/switching/ZRNoLastChanceSync.h"
#include "daemons/registry/core/switching/ZRRVXLocalPairingSwitching.h"
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/process/ZRUnixProcessSignaler.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
namespace reg = platform::registry;

namespace {

constexpr const char* kSwitchCompletionQueueLabel = "com.orvek.veskregistry.switchCompletionBlocks";

}  // namespace

// What the switcher asks of the daemon (its slot switch around the stand-in machines, its
// Bluetooth map, the process kill and its state machine), and the daemon's ear on the
// assertion manager. Held by the daemon; the switcher and the manager hold it weakly.
class ZRRegistryDaemon::SwitchingDelegate final : public ZRSwitchingDelegate,
                                                   public ZRActiveDeviceAssertionManagerObserver {
 public:
  explicit SwitchingDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- Active slot ----
  void switchStateMachine(const std::optional<Uuid>& pairingID, std::function<void(bool)> completion) override {
    auto self = daemon_.lock();
    if (!self) {
      if (completion) completion(false);
      return;
    }
    std::weak_ptr<ZRRegistryDaemon> weak = self;
    auto done = [weak, pairingID, completion = std::move(completion)](bool success) {
      auto daemon = weak.lock();
      if (daemon && success && pairingID) daemon->adoptPairedRecordForStandInMachine(*pairingID);
      if (completion) completion(success);
    };
    if (self->components_.stateMachineSlots) {
      if (pairingID) self->adoptSlotOfPairedRecord(*pairingID);
      self->components_.stateMachineSlots->switchStateMachine(pairingID, std::move(done));
    } else if (pairingID) {
      self->context_->seams.slots->movePairedSlotToActiveSlotWithPairingID(pairingID, std::move(done));
    } else {
      self->context_->seams.slots->clearActiveSlotWithCompletion(std::move(done));
    }
  }

  // ---- Messaging links ----
  std::optional<Uuid> pairingIDForBluetoothID(const Uuid& bluetoothID) override {
    auto self = daemon_.lock();
    return self ? self->pairingIDForBluetoothID(bluetoothID) : std::nullopt;
  }

  // ---- The daemon ----
  void killProcessNamed(const std::string& name) override {
    if (!ZRUnixProcessSignaler::killProcessNamed(name)) ZRDaemonLog().log("No process %{public}@ to kill", name);
  }
  // Called as a switch ends, before its completions run.
  void enableStateMachine() override {
    auto self = daemon_.lock();
    if (!self) return;
    self->enableStateMachine();
    if (!std::exchange(self->settleAwaitsSwitchEnd_, false)) return;
    std::weak_ptr<ZRRegistryDaemon> weak = self;
    self->env_.queue->async([weak] {
      if (auto daemon = weak.lock()) daemon->onIdleSettleState();
    });
  }

  // ---- ZRActiveDeviceAssertionManagerObserver (on the assertion queue) ----
  void activeDeviceAssertionManagerChangedState() override {
    auto self = daemon_.lock();
    if (!self) return;
    std::weak_ptr<ZRRegistryDaemon> weak = self;
    self->env_.queue->async([weak] {
      auto daemon = weak.lock();
      // Settling belongs to the launch continuation and after; before it nothing is due.
      if (daemon && daemon->launchContinued_) daemon->activeDeviceAssertionManagerChangedState();
    });
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::adoptSlotOfPairedRecord(const Uuid& pairingID) {
  if (!env_.slotStore || !context_->history) return;
  auto record = (*deviceCollection())[pairingID];
  // An archived record whose user agreed to move its device here is switched to before the
  // migration; the phone it was paired with kept its slot, this one may not have it.
  const bool migrating = record && record->isArchived() &&
                         record->property(reg::ZRDevicePropertyMigrationConsent).valueOrNull().boolValue();
  if (!record || !(record->isPaired() || migrating)) return;
  auto bluetoothID = record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
  std::optional<std::string> name;
  for (const char* key : {reg::ZRDevicePropertyAdvertisedName, reg::ZRDevicePropertyName}) {
    platform::Value value = record->property(key).valueOrNull();
    if (const std::string* text = value.asString(); text && !name) name = *text;
  }
  ZRAdoptPairedDeviceSlot(*env_.slotStore, pairingID, bluetoothID, name);
}

void ZRRegistryDaemon::adoptPairedRecordForStandInMachine(const Uuid& pairingID) {
  const auto& machine = context_->seams.activeMachine;
  if (!machine || machine->isPaired() || machine->invalidated()) return;
  if (machine->deviceID() && machine->deviceID() != pairingID) return;
  auto record = context_->history ? (*deviceCollection())[pairingID] : nullptr;
  if (!record || !record->isPaired()) return;
  ZRDaemonLog().log("The machine of %{public}@ counts as paired, as its record is", pairingID.string());
  machine->adoptPairedDevice(pairingID);
}

void ZRRegistryDaemon::makeSwitching() {
  switchingDelegate_ = std::make_shared<SwitchingDelegate>(weak_from_this());

  // One assertion manager for the switcher and the daemon's own assertions.
  auto assertionQueue = env_.assertionQueue ? env_.assertionQueue : env_.queue;
  components_.assertionManager = env_.assertionManager;
  if (!components_.assertionManager) {
    components_.assertionManager = ZRActiveDeviceAssertionManager::create(
        assertionQueue, [](const std::string& name) -> std::shared_ptr<void> {
          return platform::launch::createTransaction(name);
        });
  }
  if (!context_->seams.assertions) context_->seams.assertions = components_.assertionManager;
  onAssertionQueue([&] { components_.assertionManager->addObserver(switchingDelegate_); });

  // A switcher given with the collaborators makes the switches itself.
  if (context_->seams.switcher) return;
  auto completionQueue = env_.switchCompletionQueue;
  // Of its own: it is suspended while a switch runs and must not hold the registry queue.
  if (!completionQueue) completionQueue = platform::dispatch::Queue::serial(kSwitchCompletionQueueLabel);
  std::shared_ptr<ZRRVXSwitching> rvx = env_.rvxSwitching;
  if (!rvx) rvx = std::make_shared<ZRUnavailableRVXSwitching>();
  components_.switcher = ZRDeviceSwitcher::create(context_, std::move(completionQueue), switchingDelegate_, std::move(rvx),
                                                std::make_shared<ZRNoLastChanceSync>());
  context_->seams.switcher = components_.switcher;
  components_.switcher->registerRequests(services_);
}

}  // namespace quellind
