/*
 * Moves the daemon from one active device to another as a chain of asynchronous steps on queue_. A
 * request passes the assertion check and perhaps a last chance sync; then the companion daemons
 * are disabled, RVX is switched, the state machine is exchanged and the daemons are enabled again.
 * switchTargetDevice_ holds the newest wish: later steps compare it with the target they worked on
 * and restart the chain if it differs. Completions wait on completionQueue_, suspended while a
 * switch runs, and read the shared switchCompletionBlockError_ afterwards. Callbacks hold the
 * switcher weakly and hop to queue_ before they touch the switching state.
 */
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "platform/launch/Transaction.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Array;
using platform::Error;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;
using reg::ZRDaemonLog;

namespace {

constexpr const char* kSwitchEntry = "_switchActiveDeviceWithDeviceID";
constexpr const char* kSwitchRequest = "_switchRequest";
constexpr std::int64_t kPairingErrorBusy = 21;
constexpr std::int64_t kPairingErrorInternal = 5;

std::string text(const std::optional<Uuid>& id) { return id ? id->string() : std::string("(null)"); }

// One completion that answers all of them, in order; empty when there is none to answer.
ZRSwitchCompletion answerAll(std::vector<ZRSwitchCompletion> completions) {
  // Empty completions go first, since calling an empty std::function throws. Of three entries with
  // one empty, the result calls the other two in their old order.
  std::erase_if(completions, [](const ZRSwitchCompletion& c) { return !c; });
  if (completions.empty()) return nullptr;
  if (completions.size() == 1) return std::move(completions.front());
  return [completions = std::move(completions)](const std::optional<Error>& error) {
    for (const auto& completion : completions) completion(error);
  };
}

}  // namespace

// endDeviceSwitch() hands this out when the target's state machine could not be loaded; it then
// replaces an error that an earlier step may have left.
Error ZRSwitchingFailureError() {
  return Error(kZRSwitchingFailureDomain, kZRSwitchingFailureCode,
               platform::Dictionary{{"englishMessage", Value("switching failure in VeskRegistry")}});
}

// Resolves the /proc link to the executable and keeps the last path component, so /usr/bin/foo
// gives foo. A process that is gone or may not be inspected gives the unknown name instead of an
// error, so an assertion can still be granted for it.
std::string ZRProcessNameForPID(std::int64_t pid) {
  static const std::string kUnknown = "(unknown)";
  if (pid < 1) return kUnknown;
  char buffer[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
  // readlink adds no terminating zero and cuts a long path off silently. A result that fills the
  // whole buffer may be such a cut, so it counts as unknown; below, the string is built from the
  // length.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return kUnknown;
  std::string name = std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length))).filename().string();
  return name.empty() ? kUnknown : name;
}

// ---- Construction ------------------------------------------------------------------------

ZRDeviceSwitcher::ZRDeviceSwitcher(Private, const std::shared_ptr<ZRDaemonContext>& context,
                                   std::shared_ptr<platform::dispatch::Queue> completionQueue,
                                   std::weak_ptr<ZRSwitchingDelegate> delegate, std::shared_ptr<ZRRVXSwitching> rvx,
                                   std::shared_ptr<ZRLastChanceSync> lastChanceSync)
    : context_(context),
      queue_(context->queue),
      completionQueue_(std::move(completionQueue)),
      delegate_(std::move(delegate)),
      rvx_(std::move(rvx)),
      lastChanceSync_(std::move(lastChanceSync)) {}

std::shared_ptr<ZRDeviceSwitcher> ZRDeviceSwitcher::create(const std::shared_ptr<ZRDaemonContext>& context,
                                                           std::shared_ptr<platform::dispatch::Queue> completionQueue,
                                                           std::weak_ptr<ZRSwitchingDelegate> delegate,
                                                           std::shared_ptr<ZRRVXSwitching> rvx,
                                                           std::shared_ptr<ZRLastChanceSync> lastChanceSync) {
  // The object has to be owned by a shared_ptr: its asynchronous steps start from
  // weak_from_this(), which yields an empty pointer otherwise, and they would then all find the
  // switcher gone.
  return std::make_shared<ZRDeviceSwitcher>(Private{}, context, std::move(completionQueue), std::move(delegate),
                                            std::move(rvx), std::move(lastChanceSync));
}

ZRDeviceSwitcher::~ZRDeviceSwitcher() {
  // Waiting completions must not be stranded on a suspended queue; they are answered with
  // an internal error once they find the switcher gone.
  std::lock_guard lock(completionQueueMutex_);
  // The counter holds the suspends that are still open, and each of them gets its own resume.
  for (; completionQueueSuspensions_ > 0; --completionQueueSuspensions_) completionQueue_->resume();
}

std::shared_ptr<ZRActiveDeviceAssertionManager> ZRDeviceSwitcher::assertionManager() const {
  return peers_.assertionManager.lock();
}

std::shared_ptr<reg::ZRDeviceCollectionHistory> ZRDeviceSwitcher::history() const {
  auto context = context_.lock();
  return context ? context->history : nullptr;
}

std::shared_ptr<const reg::ZRMutableDeviceCollection> ZRDeviceSwitcher::deviceCollection() const {
  auto context = context_.lock();
  return context ? context->deviceCollection() : nullptr;
}

bool ZRDeviceSwitcher::hasActiveMachineAndRecoveryManager() const {
  auto context = context_.lock();
  return context && context->activeMachine() && context->activeRecoveryManager();
}

// The device whose state machine is installed now, which during a switch may differ from both the
// collection's active device and switchTargetDevice_. The ID of the machine's state comes first,
// the machine's own ID is used while it has no state. A failed or refused switch falls back to
// this device.
std::optional<Uuid> ZRDeviceSwitcher::activeMachineDeviceID() const {
  auto context = context_.lock();
  const auto machine = context ? context->activeMachine() : nullptr;
  if (!machine) return std::nullopt;
  if (auto* state = machine->state()) return state->deviceID();
  return machine->deviceID();
}

// True when the list of held identifiers consists of exactly the one from the initial-sync
// assertion. A second assertion by anyone, even for the same device, makes it false, and so does
// an initial-sync assertion that has no identifier.
bool ZRDeviceSwitcher::onlyTheInitialSyncAssertionIsHeld() const {
  auto manager = assertionManager();
  std::optional<std::string> own;
  if (auto assertion = peers_.initialSyncAssertion.lock()) own = assertion->identifier();
  if (!own || !manager) return false;
  std::vector<std::string> held;
  onAssertionQueue([&] { held = manager->activeAssertions(); });
  return held.size() == 1 && held.front() == *own;
}

bool ZRDeviceSwitcher::isRecoveryActive() const {
  auto context = context_.lock();
  return context && context->activeRecoveryManager() && context->activeRecoveryManager()->isRecoveryActive();
}

std::shared_ptr<ZRSwitchProgressSteps> ZRDeviceSwitcher::switchProgress() const {
  auto context = context_.lock();
  return context ? context->seams.switchProgress : nullptr;
}

void ZRDeviceSwitcher::setIsActive(bool active, const std::optional<Uuid>& pairingID) {
  if (auto records = peers_.records.lock()) records->setIsActive(active, pairingID);
}

// The device the messaging side has as its default, by Bluetooth ID rather than pairing ID.
// Callers translate it with the delegate's pairingIDForBluetoothID() before they compare it with a
// target.
std::optional<ZRDeviceSwitcher::DefaultPairedDevice> ZRDeviceSwitcher::classDDefaultPairedDevice() const {
  auto readiness = peers_.readiness.lock();
  const auto& link = readiness ? readiness->links().classD : nullptr;
  auto device = link ? link->defaultPairedDevice() : nullptr;
  if (!device || !device->nsuuid()) return std::nullopt;
  return DefaultPairedDevice{*device->nsuuid(), device->isConnected()};
}

// Callers capture locals by reference and read them on the next line, so the block must have run
// before this returns. When the context is gone the block is not run and those locals keep their
// initial values, for example held = false in switchRequest().
void ZRDeviceSwitcher::onAssertionQueue(const std::function<void()>& block) const {
  if (auto context = context_.lock()) context->onAssertionQueue(block);
}

// Without a commander the completion is called at once, inside this call; otherwise it is called
// later on queue_. Callers must cope with both, which is why the switch steps queue their next
// step from the completion instead of running it there.
void ZRDeviceSwitcher::enableVeskDaemonsWithBool(bool enable, ZRSwitchCompletion completion) {
  auto context = context_.lock();
  if (!context || !context->seams.rootCommander) {
    if (completion) completion(reg::zrGetPairingError(5));
    return;
  }
  // The queue is captured by itself, so the answer is still delivered when the switcher has gone
  // in the meantime.
  auto queue = queue_;
  context->seams.rootCommander->enableVeskDaemonsWithBool(
      enable, [queue, completion = std::move(completion)](const std::optional<Error>& error) {
        if (!completion) return;
        queue->async([completion, error] { completion(error); });
      });
}

void ZRDeviceSwitcher::setPeerLinksDisconnected(bool disconnected) {
  auto context = context_.lock();
  if (context && context->seams.links) context->seams.links->setPeerLinksDisconnected(disconnected);
}

void ZRDeviceSwitcher::setCloudDisconnected(bool disconnected) {
  auto context = context_.lock();
  if (context && context->seams.links) context->seams.links->setCloudDisconnected(disconnected);
}

void ZRDeviceSwitcher::redeliverMessages() {
  auto context = context_.lock();
  if (context && context->seams.links) context->seams.links->redeliverMessages();
}

void ZRDeviceSwitcher::notifyStateChanged() {
  auto context = context_.lock();
  if (context && context->seams.operations) context->seams.operations->notifyStateChanged();
}

// ---- Switch entry ------------------------------------------------------------------------

void ZRDeviceSwitcher::switchActiveDevice(const std::optional<Uuid>& target, bool force, std::uint64_t switchType,
                                          ZRSwitchCompletion completion) {
  queue_->assertCurrent();
  ZRDaemonLog().log("%{public}@ deviceID=%{public}@ force=%@ switchType=%llu", kSwitchEntry, text(target), force,
                    switchType);
  auto d = delegate();
  if (!d) {
    if (completion) completion(reg::zrGetPairingError(kPairingErrorInternal));
    return;
  }
  auto collection = deviceCollection();
  std::optional<Uuid> activeID = collection ? collection->activeDeviceID() : std::nullopt;
  bool archived = false;
  // An archived record may still be the collection's active device. The test below needs to know
  // this, because such a device has to go through a real switch.
  if (target && collection) {
    auto record = (*collection)[*target];
    archived = record && record->isArchived();
  }
  // With A active and nothing running, a request for B or for none goes on to switchRequest(), and
  // so does one for A if A is archived. A plain repeat of A falls through to the shortcut below.
  // While a switch runs, even A takes the full path, because that switch may be leaving A and has
  // to learn of the new target.
  if (isSwitchingDevices_ || !target || (target != activeID && !archived)) {
    switchRequest(target, activeID, force, switchType, std::move(completion));
    return;
  }

  ZRDaemonLog().log("%{public}@ Switch request ignored because desired device already selected", kSwitchEntry);
  // The collection naming the target is not enough: its state machine and recovery manager must be
  // installed as well. If they are, the request is answered at once without an error; if not, the
  // state machine is loaded again.
  if (hasActiveMachineAndRecoveryManager() && activeMachineDeviceID() == target) {
    if (completion) completion(std::nullopt);
    return;
  }
  ZRDaemonLog().log("%{public}@ Switch request- reloading state machine", kSwitchEntry);
  // Has to be set before endDeviceSwitch(), which compares its device with this member and would
  // otherwise start a switch to the old target.
  switchTargetDevice_ = target;
  // Answered when the reload has ended, with its outcome (not at once with none).
  if (completion) reloadCompletions_.push_back(std::move(completion));
  // The last argument asks for the load alone: the device is not marked inactive first and no
  // process is killed at the end. isSwitchingDevices_ stays false, so the completion queue is not
  // suspended, and the completion waits in reloadCompletions_ instead.
  endDeviceSwitch(target, force, std::nullopt, true);
}

void ZRDeviceSwitcher::switchRequest(const std::optional<Uuid>& target, const std::optional<Uuid>& activeID,
                                     bool force, std::uint64_t switchType, ZRSwitchCompletion completion) {
  auto d = delegate();
  if (!d) return;
  auto manager = assertionManager();
  bool held = false;
  std::optional<Uuid> asserted;
  // Both values are read in one block, so that they describe the same moment.
  onAssertionQueue([&] {
    if (!manager) return;
    held = manager->hasActiveAssertion();
    asserted = manager->assertedPairingID();
  });
  // Applies to an unforced client request for another device. A request that brings an assertion
  // of its own has a different switch type and does not make the initial-sync assertion give way.
  if (held && target != asserted && !force && switchType == ZRSwitchTypeClientRequest &&
      onlyTheInitialSyncAssertionIsHeld()) {
    // The daemon's own pin on a new pairing only bridges the time until its sync takes
    // the device (the sync coordinator holds its own assertion while a session runs). A
    // sync that never comes (one that failed, a device that never connects) must not keep
    // the user on that device for ever.
    ZRDaemonLog().log("%{public}@ No sync holds %{public}@; the initial-sync assertion gives way to the switch",
                      kSwitchRequest, text(asserted));
    if (auto assertion = peers_.initialSyncAssertion.lock()) {
      assertion->release();
    }
    // Read again after the release. If the pin is gone, held is now false and the request passes
    // the next test; if something is still held for another device, that test refuses it as usual.
    onAssertionQueue([&] {
      held = manager->hasActiveAssertion();
      asserted = manager->assertedPairingID();
    });
  }
  // With A asserted, a request for A passes, while one for B or for no device is refused, or, if
  // forced, drops all assertions first. A refusal returns before switchTargetDevice_ is touched,
  // so a running switch keeps its course.
  if (held && target != asserted) {
    if (!force) {
      ZRDaemonLog().log("%{public}@ Switch blocked due to assertion", kSwitchRequest);
      if (completion) completion(reg::zrGetPairingError(kZRPairingErrorAssertionHeld));
      return;
    }
    ZRDaemonLog().log("Switch forced- assertions blown away!");
    onAssertionQueue([&] { manager->releaseAllAssertions(); });
  }

  // A repeated request for the target of the running switch is not reported as a new one. The call
  // comes before the assignment below because it also passes on the previous target.
  if (target && !(isSwitchingDevices_ && switchTargetDevice_ == target)) {
    if (auto progress = switchProgress()) {
      progress->receivedUserSwitchRequest(*target, switchTargetDevice_, static_cast<std::uint32_t>(switchType));
    }
  }
  // This assignment is what redirects a running switch. If A to B is under way and C is asked for,
  // the steps for B find C here when they compare, and the chain starts over for C.
  switchTargetDevice_ = target;

  // A forced switch does not wait for a last chance sync, neither a new one nor one that is
  // already running.
  if (force) {
    initiateDeviceSwitch(true, false, false, std::move(completion));
    return;
  }
  if (somatraLastChanceSyncInProgress_) {
    // The running sync starts the switch to the new target; this request is answered
    // with that switch's outcome.
    ZRDaemonLog().log("%{public}@ Somatra last chance sync in progress; switch target now %{public}@", kSwitchRequest,
                      text(target));
    if (completion) lastChanceWaiters_.push_back(std::move(completion));
    return;
  }
  if (!target) {
    ZRDaemonLog().log("%{public}@ Skipping Somatra last chance sync, nil switch target device", kSwitchRequest);
    initiateDeviceSwitch(false, false, false, std::move(completion));
    return;
  }

  auto defaultDevice = classDDefaultPairedDevice();
  std::optional<Uuid> defaultPairingID =
      defaultDevice ? d->pairingIDForBluetoothID(defaultDevice->bluetoothID) : std::nullopt;
  // The sync is worth waiting for if the messaging side's default device is the active device and
  // is connected. activeID is tested first because two empty optionals compare equal; once it has
  // a value, equality also proves that defaultDevice is set and may be dereferenced.
  if (lastChanceSync_ && activeID && defaultPairingID == activeID && defaultDevice->isConnected) {
    // Set before the sync is started, so that requests arriving meanwhile join lastChanceWaiters_
    // rather than start a second sync.
    somatraLastChanceSyncInProgress_ = true;
    ZRDaemonLog().log("%{public}@ Starting Somatra last chance sync with %{public}@", kSwitchRequest, text(activeID));
    std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();
    auto queue = queue_;
    // Held through a shared pointer, so that copies of the callback refer to one completion and
    // the last step can move it out although its lambda is not mutable.
    auto pending = std::make_shared<ZRSwitchCompletion>(std::move(completion));
    lastChanceSync_->waitForLastChanceSync(
        *activeID, kZRLastChanceSyncTimeoutSeconds,
        [weak, queue, force, pending](bool synced, const std::optional<Error>& error) {
          queue->async([weak, force, pending, synced, error] {
            auto self = weak.lock();
            if (!self) {
              if (*pending) (*pending)(reg::zrGetPairingError(kPairingErrorInternal));
              return;
            }
            ZRDaemonLog().log("Somatra last chance sync finished: synced=%@ error=%@ switchTargetDevice=%{public}@",
                              synced, error, text(self->switchTargetDevice_));
            // A sync that failed or timed out does not stop the switch; its outcome is just
            // logged.
            self->lastChanceSyncEnded(force, std::move(*pending));
          });
        });
    return;
  }
  ZRDaemonLog().log("%{public}@ Skipping Somatra last chance sync, no connectivity", kSwitchRequest);
  initiateDeviceSwitch(false, false, false, std::move(completion));
}

// Gathers the request that started the sync and those that came during it into one answer, the
// first request in front. If B is asked for and then C while the sync runs, a single switch to C
// starts and both completions get its outcome.
void ZRDeviceSwitcher::lastChanceSyncEnded(bool force, ZRSwitchCompletion completion) {
  // Cleared first, so that a request made from one of the calls below is not parked behind a sync
  // that has ended.
  somatraLastChanceSyncInProgress_ = false;
  std::vector<ZRSwitchCompletion> all;
  all.push_back(std::move(completion));
  for (auto& waiter : std::exchange(lastChanceWaiters_, {})) all.push_back(std::move(waiter));
  auto answer = answerAll(std::move(all));
  auto d = delegate();
  if (!d) return;
  // Unpairing may have begun while the sync ran. The switch is then given up and all waiting
  // requests are answered with the busy error.
  if (isRecoveryActive()) {
    ZRDaemonLog().log("Somatra last chance sync completed, but we're unpairing now. Ignoring previous switch request.");
    if (answer) answer(reg::zrGetPairingError(kPairingErrorBusy));
    return;
  }
  initiateDeviceSwitch(force, false, false, std::move(answer));
}

// ---- Starting a switch -------------------------------------------------------------------

void ZRDeviceSwitcher::initiateDeviceSwitch(bool force, bool restart, bool rvxRestart, ZRSwitchCompletion completion) {
  ZRDaemonLog().log("switchTargetDevice=%{public}@ restart=%@", text(switchTargetDevice_), restart);
  // A switch is already under way and has its target in switchTargetDevice_, so the request just
  // queues its completion. It is answered when the running chain ends, whichever target that chain
  // ends on.
  if (isSwitchingDevices_ && !restart) {
    addSwitchCompletionBlock(std::move(completion));
    return;
  }
  std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();
  // Touches only the switcher's queues, so it may run on the switch-completion queue.
  auto body = [weak, force, rvxRestart, completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self) {
      if (completion) completion(reg::zrGetPairingError(kPairingErrorInternal));
      return;
    }
    self->addSwitchCompletionBlock(std::move(completion));
    self->queue_->async([weak, force, rvxRestart] {
      if (auto self = weak.lock()) self->messagingStep(force, rvxRestart);
    });
  };
  // A restart belongs to a switch that is already counted as running: its vote, transaction and
  // earlier completions stay as they are, so the chain begins again without a second suspend.
  if (restart) {
    body();
    return;
  }
  // Set at once and not in the queued block, so that a request arriving before that block has run
  // joins this switch instead of starting another.
  isSwitchingDevices_ = true;
  // The vote reports the switching status and the transaction covers the work; both stay in
  // members across restarts until endAfterDaemons() takes them.
  if (auto context = context_.lock()) {
    if (context->election) {
      switchingStatusCodeVote_ = context->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeSwitching);
    }
    switchingTransaction_ = platform::launch::createTransaction(kZRSwitchingTransactionName);
    notifyStateChanged();
  }
  // Suspended from inside, so completions queued before this point still run first.
  completionQueue_->async([weak, body = std::move(body)]() mutable {
    if (auto self = weak.lock()) self->suspendCompletionQueueFromInside();
    body();
  });
}

void ZRDeviceSwitcher::messagingStep(bool force, bool rvxRestart) {
  // A restart caused by an RVX failure keeps the remaining count. Refilling it there too would let
  // a lasting failure restart the switch without end.
  if (!rvxRestart) rvxSwitchRetryCounter_ = kZRRVXSwitchRetries;
  auto d = delegate();
  if (!d) return;
  // The target is read here and carried through the following steps by value, so that each later
  // comparison can tell whether a newer request has changed the member.
  auto target = switchTargetDevice_;
  std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();
  auto queue = queue_;
  auto next = [weak, target, force] {
    if (auto self = weak.lock()) self->messagingStepAfterDaemonsDisabled(target, force);
  };
  // With no target the daemons are left alone here; endDeviceSwitch() sets them according to the
  // device it lands on.
  if (!target) {
    queue->async(std::move(next));
    return;
  }
  // A failure to disable the daemons is logged and the switch goes on.
  enableVeskDaemonsWithBool(false, [queue, next](const std::optional<Error>& error) {
    if (error) ZRDaemonLog().error("Disabling the companion daemons failed: %@", *error);
    queue->async(next);
  });
}

void ZRDeviceSwitcher::messagingStepAfterDaemonsDisabled(const std::optional<Uuid>& target, bool force) {
  auto d = delegate();
  if (!d) return;
  std::optional<Uuid> bluetoothID;
  if (auto collection = target ? deviceCollection() : nullptr) {
    if (auto record = (*collection)[*target]) {
      bluetoothID = record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
    }
  }
  // Also the way for a switch to no device, which has no Bluetooth ID either. RVX is left out and
  // just the state machine is exchanged, so the step that marks the device inactive and the kill
  // at the end are skipped too.
  if (!bluetoothID || !rvx_) {
    ZRDaemonLog().log("Desired switch-to device %{public}@ doesn't have a bluetooth ID, can't switch RVX", text(target));
    endDeviceSwitch(target, force, std::nullopt, true);
    return;
  }
  if (auto progress = switchProgress()) progress->calledRVXSwitchWithDeviceID(*target);
  std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();
  auto queue = queue_;
  rvx_->switchActivePairedDevice(*bluetoothID, [weak, queue, target, force](const std::optional<Error>& error) {
    // The completion may arrive on another queue, so its work moves to queue_ before it reads the
    // retry counter or the target.
    queue->async([weak, target, force, error] {
      auto self = weak.lock();
      if (!self) return;
      if (auto progress = self->switchProgress()) progress->receivedRVXSwitchCompletion();
      // With a count of 2, the first two failures restart the switch and leave 1 and then 0; the
      // third goes on to the tests below. Forced and unforced switches are retried alike. The
      // restart reads switchTargetDevice_ afresh, so it goes to the newest target.
      if (error && self->rvxSwitchRetryCounter_ > 0) {
        --self->rvxSwitchRetryCounter_;
        ZRDaemonLog().log("restarting switch to %{public}@ (failure %{public}@ detected during RVX switch)",
                          text(target), error->description());
        self->queue_->async([weak, force] {
          // No completion is passed, as the ones for this switch are already waiting on the
          // completion queue. The last true marks an RVX retry and preserves the counter.
          if (auto self = weak.lock()) self->initiateDeviceSwitch(force, true, true, nullptr);
        });
        return;
      }
      if (error && !force) {
        // A newer target came meanwhile: the refusal of this one is no answer to it.
        if (self->switchTargetDevice_ != target) {
          ZRDaemonLog().log("restarting switch switchTargetDevice=%{public}@", text(self->switchTargetDevice_));
          // This restart is for another device, so it passes false for the RVX retry and the new
          // target gets the full count.
          self->initiateDeviceSwitch(force, true, false, nullptr);
          return;
        }
        // The messaging service still routes to the device it had: a client's switch that
        // it refused is answered with its error and leaves everything on the device whose
        // slot is installed. The daemon's own (forced) switches need the target's slot
        // whatever the messaging service says, and go on.
        auto stay = self->activeMachineDeviceID();
        ZRDaemonLog().error("The messaging service refused the switch to %{public}@ (%{public}@); staying on %{public}@",
                            text(target), error->description(), text(stay));
        // The target moves back to the installed device before the switch is ended. If it stayed
        // on the refused one, the comparison in endDeviceSwitch() would see a difference and
        // restart the switch that was just refused.
        self->switchTargetDevice_ = stay;
        self->endDeviceSwitch(stay, force, error, true);
        return;
      }
      // Reached on success, and also by a forced switch whose retries are used up. In that case
      // the error travels along and reaches the completions even though the target's state machine
      // gets loaded.
      self->endDeviceSwitch(target, force, error, false);
    });
  });
}

// ---- Ending a switch ---------------------------------------------------------------------

void ZRDeviceSwitcher::endDeviceSwitch(const std::optional<Uuid>& deviceID, bool force,
                                       const std::optional<Error>& error, bool justLoadStateMachine) {
  ZRDaemonLog().log("deviceID=%{public}@", text(deviceID));
  auto d = delegate();
  if (!d) return;
  // In a full switch no device is marked active from here until endAfterDaemons() marks the one it
  // landed on. A load alone skips this, because it does not change what the messaging service
  // routes to.
  if (!justLoadStateMachine) setIsActive(false, std::nullopt);
  std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();
  auto queue = queue_;
  d->switchStateMachine(deviceID, [weak, queue, deviceID, force, error, justLoadStateMachine](bool success) {
    queue->async([weak, deviceID, force, error, justLoadStateMachine, success] {
      auto self = weak.lock();
      if (!self) return;
      // A newer request may have come while the state machine was loaded. The end is dropped
      // before it answers anyone, and the waiting completions stay queued for the restarted
      // switch.
      if (deviceID != self->switchTargetDevice_) {
        ZRDaemonLog().log("restarting switch switchTargetDevice=%{public}@", text(self->switchTargetDevice_));
        self->queue_->async([weak, force] {
          if (auto self = weak.lock()) self->initiateDeviceSwitch(force, true, false, nullptr);
        });
        return;
      }
      auto d = self->delegate();
      if (!d) return;
      // Switching from A to B with B's load failing gives the switching failure error and landed =
      // A. If the load succeeds, landed is B and an error from the RVX step, if there was one, is
      // passed on unchanged.
      std::optional<Error> finalError = success ? error : std::optional<Error>(ZRSwitchingFailureError());
      // A failed load leaves the outgoing slot installed; that device stays the active one.
      std::optional<Uuid> landed = success ? deviceID : self->activeMachineDeviceID();
      if (!success) {
        ZRDaemonLog().error("The slot of %{public}@ could not be loaded; %{public}@ stays installed", text(deviceID),
                            text(landed));
      }
      auto queue = self->queue_;
      // The daemons are enabled when some device is installed at the end, be it the target or the
      // one that stayed, and disabled when there is none. A failure here is logged and does not
      // hold up the end of the switch.
      self->enableVeskDaemonsWithBool(
          landed.has_value(),
          [weak, queue, deviceID, landed, force, finalError, justLoadStateMachine](const std::optional<Error>& e) {
            if (e) ZRDaemonLog().error("Changing the companion daemons failed: %@", *e);
            queue->async([weak, deviceID, landed, force, finalError, justLoadStateMachine] {
              if (auto self = weak.lock()) self->endAfterDaemons(deviceID, landed, force, finalError, justLoadStateMachine);
            });
          });
    });
  });
}

void ZRDeviceSwitcher::endAfterDaemons(const std::optional<Uuid>& deviceID, const std::optional<Uuid>& landed,
                                       bool force, const std::optional<Error>& finalError, bool justLoadStateMachine) {
  auto d = delegate();
  if (!d) return;
  // Done before the comparison below, so messages are redelivered to the installed device even
  // when the switch is about to start over.
  if (landed) redeliverMessages();
  // The last point at which a newer target restarts the chain. The comparison uses the requested
  // device and not landed: after a failed load the two differ, and comparing landed would repeat
  // the failing switch over and over.
  if (deviceID != switchTargetDevice_) {
    ZRDaemonLog().log("restarting switch switchTargetDevice=%{public}@", text(switchTargetDevice_));
    initiateDeviceSwitch(force, true, false, nullptr);
    return;
  }
  if (!justLoadStateMachine) d->killProcessNamed(kZRSwitchKilledProcessName);

  // Cleared before the calls below, so that a request coming out of one of them starts a switch of
  // its own instead of joining one that is ending. The old value is kept because a mere reload has
  // no suspended queue to resume.
  bool wasSwitching = std::exchange(isSwitchingDevices_, false);
  // Taken now: a switch started from one of the calls below gets a vote and transaction
  // of its own, which this end must not drop.
  auto vote = std::move(switchingStatusCodeVote_);
  auto transaction = std::move(switchingTransaction_);
  switchingStatusCodeVote_.reset();
  switchingTransaction_.reset();

  // Uses the device that is really installed: after a failed switch from A to B it is A that is
  // marked active again. With none installed, the peer links are disconnected in the next call.
  setIsActive(true, landed);
  setPeerLinksDisconnected(!landed.has_value());
  setCloudDisconnected(false);
  // When the messaging side's default device already is the target, the progress steps for its
  // change, and for its connection if it is connected, are recorded here from its current state.
  if (auto defaultDevice = classDDefaultPairedDevice()) {
    auto pairingID = d->pairingIDForBluetoothID(defaultDevice->bluetoothID);
    if (pairingID && pairingID == switchTargetDevice_) {
      ZRDaemonLog().log("RVX Early Connection (may have been a null switch");
      if (auto progress = switchProgress()) {
        progress->receivedRVXDevicesChangedNotification(*pairingID);
        if (defaultDevice->isConnected) progress->receivedRVXConnectedNotification(*pairingID);
      }
    }
  }
  d->enableStateMachine();
  // The vote is withdrawn before the state change is announced, so the notice goes out when this
  // switch no longer votes for the switching status.
  if (vote) vote->invalidate();
  vote.reset();
  notifyStateChanged();

  // Has to be set before the completion queue is resumed, since the waiting completions read it
  // from this member. An empty value clears what an earlier switch left.
  switchCompletionBlockError_ = finalError;
  std::uint64_t generation = ++switchCompletionErrorGeneration_;
  // Reload requests join the completion queue now that their outcome is stored. exchange() empties
  // the member first, so each of them is answered once.
  for (auto& completion : std::exchange(reloadCompletions_, {})) addSwitchCompletionBlock(std::move(completion));
  // A reload that ran by itself suspended nothing and must not resume; the call would be counted
  // as an early resume and cancel the suspend of the next switch. The transaction is let go after
  // the queue has been set free.
  if (wasSwitching) {
    resumeCompletionQueue();
    transaction.reset();
  }
  // Behind every completion handed this error, so it is cleared after the last of them.
  std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();
  auto queue = queue_;
  // Takes the same two hops as a completion does, which is what puts the reset behind them.
  completionQueue_->async([weak, queue, generation] {
    queue->async([weak, generation] {
      auto self = weak.lock();
      // If switch 4 ends and switch 5 ends before this block has run, the generation is 5 and the
      // block of 4 does nothing. Without the test it would erase the outcome that completions of
      // switch 5 have yet to read.
      if (self && self->switchCompletionErrorGeneration_ == generation) self->switchCompletionBlockError_.reset();
    });
  });
}

// ---- Completions -------------------------------------------------------------------------

void ZRDeviceSwitcher::addSwitchCompletionBlock(ZRSwitchCompletion completion) {
  // Waits in two stages: first on the completion queue, which holds the block back while a switch
  // runs, then on queue_, where the completion is called. An empty completion queues nothing.
  if (!completion) return;
  std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();
  auto queue = queue_;
  completionQueue_->async([weak, queue, completion = std::move(completion)]() mutable {
    queue->async([weak, completion = std::move(completion)] {
      auto self = weak.lock();
      // The outcome is read at this point and not when the completion was added, because a request
      // that joined a running switch could not know it then.
      completion(self ? self->switchCompletionBlockError_ : reg::zrGetPairingError(kPairingErrorInternal));
    });
  });
}

void ZRDeviceSwitcher::suspendCompletionQueueFromInside() {
  // The suspend runs on the completion queue and the resume on queue_, so the two counters they
  // share need the lock.
  std::lock_guard lock(completionQueueMutex_);
  if (earlyResumes_ > 0) {
    // The switch already ended: its completions must not wait any more.
    --earlyResumes_;
    return;
  }
  ++completionQueueSuspensions_;
  completionQueue_->suspend();
}

void ZRDeviceSwitcher::resumeCompletionQueue() {
  std::lock_guard lock(completionQueueMutex_);
  // The block that suspends may still be waiting on the completion queue when the switch ends. The
  // resume is then remembered: earlyResumes_ goes from 0 to 1, and the late suspend takes it back
  // to 0 and leaves the queue running. Otherwise that suspend would have no resume to end it.
  if (completionQueueSuspensions_ == 0) {
    ++earlyResumes_;
    return;
  }
  --completionQueueSuspensions_;
  completionQueue_->resume();
}

// ---- Client requests ---------------------------------------------------------------------

bool ZRDeviceSwitcher::hopvaneDenialReason(const char** reason) const {
  // Returns true for a denial and writes the reason just then, so a caller may read it after true
  // alone. The checks on the active device come before those on the whole collection, and the
  // first that fails gives the reason.
  auto d = delegate();
  auto collection = d ? deviceCollection() : nullptr;
  auto active = collection ? collection->activeDevice() : nullptr;
  if (!active) {
    *reason = "No active device";
    return true;
  }
  if (active->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(0) !=
      reg::ZRCompatibilityStateNormal) {
    *reason = "Active device not in Normal compatibility state";
    return true;
  }
  if (active->property(reg::ZRDevicePropertyRemoteUnpairingStarted).valueOrNull().boolValue(false)) {
    *reason = "Active device has started remote unpairing";
    return true;
  }
  // Parsed once and dereferenced unchecked, so kZRHopvaneCapability has to remain a valid UUID
  // string.
  static const Uuid capability = *Uuid::parse(kZRHopvaneCapability);
  std::size_t paired = 0;
  bool lacking = false;
  for (const auto& pairingID : *collection) {
    auto record = (*collection)[pairingID];
    // Records that are missing or not paired neither count towards the two devices needed nor need
    // the capability.
    if (!record || !record->isPaired()) continue;
    ++paired;
    if (!record->supportsCapability(capability)) {
      lacking = true;
      break;
    }
  }
  if (paired < 2) {
    *reason = "Less then two paired devices";
    return true;
  }
  if (lacking) {
    *reason = "Not all paired watches have capability";
    return true;
  }
  return false;
}

void ZRDeviceSwitcher::hlnSwitchActiveDeviceWithDeviceIDIsHopvane(const std::optional<Uuid>& pairingID,
                                                                  bool isHopvane, ZRSwitchCompletion completion) {
  queue_->assertCurrent();
  const char* reason = nullptr;
  // The conditions apply to Hopvane requests; any other request goes straight to the switch.
  if (isHopvane && hopvaneDenialReason(&reason)) {
    ZRDaemonLog().log("Denying Hopvane for reason: (%s)", reason);
    if (completion) completion(reg::zrGetPairingError(kZRPairingErrorHopvaneRefused));
    return;
  }
  switchActiveDevice(pairingID, false, ZRSwitchTypeClientRequest, std::move(completion));
}

void ZRDeviceSwitcher::hlnSwitchActiveDeviceWithDeviceIDRequestorPID(
    const std::optional<Uuid>& pairingID, std::int64_t requestorPID,
    std::function<void(const std::optional<Error>&, const std::optional<std::string>&)> handler) {
  queue_->assertCurrent();
  auto d = delegate();
  auto manager = d ? assertionManager() : nullptr;
  if (!d || !manager) {
    handler(reg::zrGetPairingError(kPairingErrorInternal), std::nullopt);
    return;
  }
  if (auto keeper = peers_.compatibilityKeeper.lock()) {
    keeper->logIfVersionsAreOverridden();
  }
  // The assertion is taken before the switch starts. From then on no other device can be asserted,
  // and the switch to this pairing ID passes the assertion check in switchRequest() because it
  // matches what is asserted.
  std::optional<std::string> identifier;
  onAssertionQueue([&] {
    identifier = manager->takeAssertion(pairingID, requestorPID, ZRProcessNameForPID(requestorPID));
  });
  if (!identifier) {
    std::optional<Uuid> existing;
    onAssertionQueue([&] { existing = manager->assertedPairingID(); });
    ZRDaemonLog().log("Denying switching assertion request for pairingID: (%@); Existing assertion: (%@)",
                      text(pairingID), text(existing));
    handler(reg::zrGetPairingError(kZRPairingErrorAssertionHeld), std::nullopt);
    return;
  }
  auto collection = deviceCollection();
  std::optional<Uuid> activeID = collection ? collection->activeDeviceID() : std::nullopt;
  // Already on the device and nothing running: the assertion alone is the answer. While a switch
  // runs the active device may be about to change, so the request goes through
  // switchActiveDevice() even if the IDs match.
  if (!isSwitchingDevices_ && pairingID == activeID) {
    handler(std::nullopt, identifier);
    return;
  }
  std::weak_ptr<ZRDaemonContext> weakContext = context_;
  // This switch type keeps the request out of the branch in which the initial-sync assertion gives
  // way to a client. The completion holds the manager strongly, so it still exists when a late
  // failure has to hand the assertion back.
  switchActiveDevice(pairingID, false, ZRSwitchTypeAssertion,
                     [weakContext, manager, identifier, handler](const std::optional<Error>& error) {
                       if (!error) {
                         handler(std::nullopt, identifier);
                         return;
                       }
                       ZRDaemonLog().log("Switching failed; Cancelling assertion: (%{public}@)", *identifier);
                       // Released before the handler is called, and the handler gets no
                       // identifier, so a client whose switch failed has nothing left to
                       // invalidate.
                       auto release = [&] { manager->releaseAssertionWithIdentifier(*identifier); };
                       if (auto context = weakContext.lock()) context->onAssertionQueue(release);
                       handler(error, std::nullopt);
                     });
}

void ZRDeviceSwitcher::hlnInvalidateSwitchAssertionWithIdentifier(const std::string& identifier) {
  queue_->assertCurrent();
  ZRDaemonLog().log("Invalidating switch assertion: (%{public}@)", identifier);
  auto d = delegate();
  auto manager = d ? assertionManager() : nullptr;
  if (manager) onAssertionQueue([&] { manager->releaseAssertionWithIdentifier(identifier); });
}

void ZRDeviceSwitcher::registerRequests(ZRServiceTable& table) {
  using P = reg::ZRPublicService;
  // The handlers put into the table hold the switcher weakly, so the table does not keep it alive.
  // Each copies its request where the answer comes later.
  std::weak_ptr<ZRDeviceSwitcher> weak = weak_from_this();

  table.on(P::kSwitchActiveDevice, [weak](const ZRRequestFor<P::kSwitchActiveDevice>& request,
                                          std::optional<Uuid> pairingID, bool isHopvane) {
    auto self = weak.lock();
    if (!self) return request.unavailable();
    self->hlnSwitchActiveDeviceWithDeviceIDIsHopvane(
        pairingID, isHopvane, [request](const std::optional<Error>& error) { request.replyError(error); });
  });

  // The requestor's process ID comes from the connection, not the client; the assertion
  // taken is the caller's until it releases it or goes away.
  table.on(P::kSwitchActiveDeviceWithAssertion,
           [weak](const ZRRequestFor<P::kSwitchActiveDeviceWithAssertion>& request, std::optional<Uuid> pairingID) {
             auto self = weak.lock();
             if (!self) return request.unavailable();
             self->hlnSwitchActiveDeviceWithDeviceIDRequestorPID(
                 pairingID, request.context().processIdentifier(),
                 [request](const std::optional<Error>& error, const std::optional<std::string>& identifier) {
                   // Noted on the connection before the reply goes out, so that the client can
                   // invalidate the identifier as soon as it receives it. Nothing is noted for a
                   // failed switch, whose assertion has been released already.
                   if (!error && identifier) request.context().addActiveDeviceAssertion(*identifier);
                   request.replyError(error, identifier);
                 });
           });

  // One way: nothing is answered. Only the caller's own assertions are released.
  table.on(P::kInvalidateSwitchAssertion,
           [weak](const ZRRequestFor<P::kInvalidateSwitchAssertion>& request, std::string identifier) {
             // The connection's own list decides: an identifier granted to another client is not
             // found there, gets logged, and never reaches the manager. Removing it also means
             // that a second request with the same identifier ends here.
             if (!request.context().removeActiveDeviceAssertion(identifier)) {
               ZRDaemonLog().error("%{public}@ unknown assertionID %{public}@", request.context().appPath(), identifier);
               return;
             }
             if (auto self = weak.lock()) self->hlnInvalidateSwitchAssertionWithIdentifier(identifier);
           });

  table.on(P::kSwitchIndex, [weak](const ZRRequestFor<P::kSwitchIndex>& request) {
    auto self = weak.lock();
    auto history = self ? self->history() : nullptr;
    // Without a switcher or a history the index is answered as 0, not as unavailable.
    request.reply(history ? history->switchIndex() : std::uint64_t{0});
  });

  table.on(P::kDeviceIDAtSwitchIndex, [weak](const ZRRequestFor<P::kDeviceIDAtSwitchIndex>& request, reg::ZRCount index) {
    auto self = weak.lock();
    if (!self) return request.unavailable();
    auto history = self->history();
    platform::Date date{};
    auto pairingID = history ? history->deviceIDAtSwitchIndex(index.value, &date) : std::nullopt;
    // The date is meaningful only if a device was found at the index, so it is sent along with a
    // pairing ID or left out with it.
    request.reply(pairingID, pairingID ? std::optional<platform::Date>(date) : std::nullopt);
  });

  table.on(P::kActiveDeviceAssertions, [weak](const ZRRequestFor<P::kActiveDeviceAssertions>& request) {
    auto self = weak.lock();
    auto d = self ? self->delegate() : nullptr;
    auto manager = d ? self->assertionManager() : nullptr;
    std::optional<Uuid> asserted;
    std::vector<std::string> identifiers;
    if (manager) {
      self->onAssertionQueue([&] {
        asserted = manager->assertedPairingID();
        // Assertions held for no pairing ID are not listed: asserted is empty then, and the reply
        // is the same as when nothing is held.
        if (asserted) {
          for (auto& identifier : manager->activeAssertions()) identifiers.emplace_back(std::move(identifier));
        }
      });
    }
    // Both parts are present or absent together, so a client never sees a list without the device
    // it belongs to.
    request.reply(asserted, asserted ? std::optional<std::vector<std::string>>(std::move(identifiers)) : std::nullopt);
  });
}

}  // namespace quellind
