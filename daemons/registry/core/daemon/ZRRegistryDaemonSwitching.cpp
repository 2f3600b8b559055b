// The registry daemon's switching component and what it asks of the daemon.
#include <utility>

#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/switch-progress/ZRSwitchProgressTracker.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"
#include "daemons/registry/core/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/process/ZRUnixProcessSignaler.h"
#include "platform/base/UserDefaults.h"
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
constexpr const char* kNoMessagingServiceDomain = "com.orvek.VeskRegistry";
constexpr std::int64_t kNoMessagingServiceCode = 5;

// Without the messaging service no switch of its active device can be made; the switcher
// retries, then ends the switch with this answer.
class ZRUnavailableRVXSwitching final : public ZRRVXSwitching {
 public:
  void switchActivePairedDevice(const Uuid&, ZRSwitchCompletion completion) override {
    if (completion) {
      completion(Error::withDescription(kNoMessagingServiceDomain, kNoMessagingServiceCode,
                                        "messaging service not available"));
    }
  }
};

class ZRElectionHeldVote final : public ZRHeldStatusCodeVote {
 public:
  explicit ZRElectionHeldVote(std::shared_ptr<KXVeskRegistryStatusCodeVote> vote) : vote_(std::move(vote)) {}
  void invalidate() override {
    if (vote_) vote_->invalidate();
  }

 private:
  std::shared_ptr<KXVeskRegistryStatusCodeVote> vote_;
};


}  // namespace

// What the switcher asks of the daemon, and the daemon's ear on the assertion manager.
// Held by the daemon; the switcher and the manager hold it weakly.
class ZRRegistryDaemon::SwitchingDelegate final : public ZRSwitchingDelegate,
                                                   public ZRActiveDeviceAssertionManagerObserver {
 public:
  explicit SwitchingDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- History ----
  std::uint64_t switchIndex() override {
    auto self = daemon_.lock();
    return self && self->context_->history ? self->context_->history->switchIndex() : 0;
  }
  std::optional<Uuid> deviceIDAtSwitchIndex(std::uint64_t index, platform::Date* date) override {
    auto self = daemon_.lock();
    return self && self->context_->history ? self->context_->history->deviceIDAtSwitchIndex(index, date) : std::nullopt;
  }
  void setIsActive(bool active, const std::optional<Uuid>& pairingID) override {
    auto self = daemon_.lock();
    if (self) self->context_->records->setIsActive(active, pairingID);
  }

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
    if (self->context_->stateMachineSlots) {
      if (pairingID) self->adoptSlotOfPairedRecord(*pairingID);
      self->context_->stateMachineSlots->switchStateMachine(pairingID, std::move(done));
    } else if (pairingID) {
      self->context_->seams.slots->movePairedSlotToActiveSlotWithPairingID(pairingID, std::move(done));
    } else {
      self->context_->seams.slots->clearActiveSlotWithCompletion([done = std::move(done)]() mutable { done(true); });
    }
  }

  // ---- Messaging links ----
  std::optional<ZRDefaultPairedDevice> classDDefaultPairedDevice() override {
    auto self = daemon_.lock();
    if (!self || !self->context_->readiness || !self->context_->readiness->links().classD) return std::nullopt;
    auto device = self->context_->readiness->links().classD->defaultPairedDevice();
    if (!device || !device->nsuuid()) return std::nullopt;
    return ZRDefaultPairedDevice{*device->nsuuid(), device->isConnected()};
  }
  std::optional<Uuid> pairingIDForBluetoothID(const Uuid& bluetoothID) override {
    auto self = daemon_.lock();
    return self ? self->pairingIDForBluetoothID(bluetoothID) : std::nullopt;
  }

  // ---- Switch progress milestones ----
  void receivedUserSwitchRequest(const Uuid& deviceID, const std::optional<Uuid>& switchToDeviceID,
                                 std::uint64_t switchType) override {
    if (auto tracker = progress()) {
      tracker->receivedUserSwitchRequest(deviceID, switchToDeviceID, static_cast<std::uint32_t>(switchType));
    }
  }
  void calledRVXSwitch(const Uuid& deviceID) override {
    if (auto tracker = progress()) tracker->calledRVXSwitchWithDeviceID(deviceID);
  }
  void receivedRVXSwitchCompletion() override {
    if (auto tracker = progress()) tracker->receivedRVXSwitchCompletion();
  }
  void receivedRVXDevicesChangedNotification(const Uuid& dpdDeviceID) override {
    if (auto tracker = progress()) tracker->receivedRVXDevicesChangedNotification(dpdDeviceID);
  }
  void receivedRVXConnectedNotification(const Uuid& dpdDeviceID) override {
    if (auto tracker = progress()) tracker->receivedRVXConnectedNotification(dpdDeviceID);
  }

  // ---- The daemon ----
  void killProcessNamed(const std::string& name) override {
    if (!ZRUnixProcessSignaler::killProcessNamed(name)) ZRDaemonLog().log("No process %{public}@ to kill", name);
  }
  void enableStateMachine() override {
    if (auto self = daemon_.lock()) self->enableStateMachine();
  }
  void logIfVersionsAreOverridden() override {
    if (auto self = daemon_.lock()) self->logIfVersionsAreOverridden();
  }
  void waitForLastChanceSync(const Uuid& pairingID, double,
                             std::function<void(bool, const std::optional<Error>&)> completion) override {
    // No health store runs in this daemon: there is never anything to sync.
    ZRDaemonLog().log("No last chance sync with %{public}@: no health store", pairingID.string());
    if (completion) completion(false, std::nullopt);
  }
  std::shared_ptr<ZRHeldStatusCodeVote> newStatusCodeVote(std::uint64_t statusCode) override {
    auto self = daemon_.lock();
    if (!self) return nullptr;
    return std::make_shared<ZRElectionHeldVote>(self->context_->election->newStatusCodeVote(statusCode));
  }
  std::shared_ptr<void> transactionWithName(const std::string& name) override {
    return platform::launch::createTransaction(name);
  }

  // ---- Active-device assertions ----
  void onAssertionQueue(const std::function<void()>& block) override {
    if (auto self = daemon_.lock()) self->onAssertionQueue(block);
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
  std::shared_ptr<ZRSwitchProgressTracker> progress() {
    auto self = daemon_.lock();
    return self ? self->context_->switchProgress : nullptr;
  }

  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::adoptSlotOfPairedRecord(const Uuid& pairingID) {
  if (!env_.slotStore || !context_->history) return;
  auto record = (*deviceCollection())[pairingID];
  if (!record || !record->isPaired()) return;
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

void ZRRegistryDaemon::logIfVersionsAreOverridden() const {
  if (context_->compatibilityKeeper) context_->compatibilityKeeper->logIfVersionsAreOverridden();
}

void ZRRegistryDaemon::makeSwitching() {
  switchingDelegate_ = std::make_shared<SwitchingDelegate>(weak_from_this());

  // One assertion manager for the switcher and the daemon's own assertions.
  auto assertionQueue = env_.assertionQueue ? env_.assertionQueue : env_.queue;
  context_->assertionManager = env_.assertionManager;
  if (!context_->assertionManager) {
    context_->assertionManager = ZRActiveDeviceAssertionManager::create(
        assertionQueue, [](const std::string& name) -> std::shared_ptr<void> {
          return platform::launch::createTransaction(name);
        });
  }
  if (!context_->seams.assertions) context_->seams.assertions = context_->assertionManager;
  onAssertionQueue([&] { context_->assertionManager->addObserver(switchingDelegate_); });

  // A switcher given with the collaborators makes the switches itself.
  if (context_->seams.switcher) return;
  auto completionQueue = env_.switchCompletionQueue;
  // Of its own: it is suspended while a switch runs and must not hold the registry queue.
  if (!completionQueue) completionQueue = platform::dispatch::Queue::serial(kSwitchCompletionQueueLabel);
  std::shared_ptr<ZRRVXSwitching> rvx = env_.rvxSwitching;
  if (!rvx) rvx = std::make_shared<ZRUnavailableRVXSwitching>();
  context_->switcher = ZRDeviceSwitcher::create(context_, std::move(completionQueue), switchingDelegate_, std::move(rvx));
  context_->seams.switcher = context_->switcher;
  context_->switcher->registerRequests(services_);
}

}  // namespace quellind
